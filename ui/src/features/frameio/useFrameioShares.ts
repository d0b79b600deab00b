// The Frame.io share links and the active one. The "frameio" account entry stands for the
// active share; adding, picking and removing keep it in step. What follows a change in the
// other topics (showing the share's root, listing the Frame.io folder again) is the root's:
// each action takes it as `then` and runs it in the same step as the change it follows, as
// the accounts' sign-in does. Picking and removing reject with the core's reason, for the
// dialog to show.

import { useRef, useState } from 'react';
import { frameioAddShare, frameioLoad, frameioRemoveShare, frameioSetActive } from '../../lib/core';
import type { AccountInfo, FrameioShare, FrameioState } from '../../lib/types';
import type { Accounts } from '../../lib/providers';

/** The "frameio" account entry standing for the active share. */
function shareAccount(shares: readonly FrameioShare[], link: string): AccountInfo {
  const name = shares.find((s) => s.link === link)?.name ?? 'Frame.io share';
  return { account_id: link, email: name, display_name: name, root_namespace_id: null };
}

const sharesOf = (state: FrameioState) => (Array.isArray(state?.shares) ? state.shares : []);
const activeOf = (state: FrameioState) => (typeof state?.active === 'string' ? state.active : null);

export function useFrameioShares(setAccounts: (change: (a: Accounts) => Accounts) => void) {
  const [shares, setShares] = useState<FrameioShare[]>([]);
  const [activeLink, setActiveState] = useState<string | null>(null);
  // Whether the start-up read of the saved shares has answered (or failed).
  const [loaded, setLoaded] = useState(false);
  // The active link as of the last change, for answers that arrive after other changes.
  const activeNow = useRef<string | null>(null);
  function setActiveLink(link: string | null) {
    activeNow.current = link;
    setActiveState(link);
  }

  function applyState(state: FrameioState) {
    const list = sharesOf(state);
    const active = activeOf(state);
    setShares(list);
    setActiveLink(active);
    if (active !== null) setAccounts((a) => ({ ...a, frameio: shareAccount(list, active) }));
  }

  /** The start-up read of the saved shares; a failure is ignored. */
  function load() {
    frameioLoad()
      .then(applyState, () => undefined)
      .finally(() => setLoaded(true));
  }

  /** Adds a share and makes it active; `then` shows its root and lists it. */
  async function add(link: string, then: () => void) {
    const share = await frameioAddShare(link);
    setShares((list) => (list.some((s) => s.link === share.link) ? list : [...list, share]));
    setActiveLink(share.link);
    setAccounts((a) => ({
      ...a,
      frameio: { account_id: share.link, email: share.name, display_name: share.name, root_namespace_id: null },
    }));
    then();
  }

  /** Makes a listed share the active one; `then` shows its root and lists it. */
  async function pick(link: string, then: () => void) {
    const account = await frameioSetActive(link);
    setActiveLink(link);
    setAccounts((a) => ({ ...a, frameio: account }));
    then();
  }

  /** Removes a share; `then` is told whether another share is active now. */
  async function remove(link: string, then: (shareChanged: boolean) => void) {
    const state = await frameioRemoveShare(link);
    const list = sharesOf(state);
    const active = activeOf(state);
    const changed = active !== activeNow.current;
    setShares(list);
    setActiveLink(active);
    setAccounts((a) => ({ ...a, frameio: active !== null ? shareAccount(list, active) : null }));
    then(changed);
  }

  return {
    shares,
    activeLink,
    loaded,
    /** A share's name by its link; the link itself for a share no longer listed. */
    shareName: (link: string) => shares.find((s) => s.link === link)?.name ?? link,
    load,
    add,
    pick,
    remove,
    forgetActive: () => setActiveLink(null),
  };
}
