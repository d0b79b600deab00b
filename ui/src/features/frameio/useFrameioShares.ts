// The Frame.io share links and the active one. The "frameio" account entry stands for the
// active share; adding, picking and removing keep it in step. What follows a change in the
// other topics (showing the share's root, listing the Frame.io folder again) is the root's:
// each action takes it as `then` and runs it in the same step as the change it follows, as
// the accounts' sign-in does. Picking and removing reject with the core's reason, for the
// dialog to show. In preview mode the core is never asked: the shares live in this topic's
// own state (a link is taken as it is, named after its last segment) and nothing is saved.

import { useRef, useState } from 'react';
import { frameioAddShare, frameioLoad, frameioRemoveShare, frameioSetActive } from '../../lib/core';
import type { AccountInfo, FrameioShare, FrameioState } from '../../lib/types';
import { lastSegment } from '../../lib/paths';
import type { Accounts } from '../../lib/providers';

/** The "frameio" account entry standing for the active share. */
function shareAccount(shares: readonly FrameioShare[], link: string): AccountInfo {
  const name = shares.find((s) => s.link === link)?.name ?? 'Frame.io share';
  return { account_id: link, email: name, display_name: name, root_namespace_id: null };
}

const sharesOf = (state: FrameioState) => (Array.isArray(state?.shares) ? state.shares : []);
const activeOf = (state: FrameioState) => (typeof state?.active === 'string' ? state.active : null);

/** The share commands as preview mode answers them, over the list held by the page. */
export function previewShareCommands(list: () => readonly FrameioShare[], active: () => string | null) {
  return {
    add: (link: string): Promise<FrameioShare> => {
      const listed = list().find((s) => s.link === link);
      return Promise.resolve(listed ?? { link, name: lastSegment(link) ?? link });
    },
    setActive: (link: string): Promise<AccountInfo> => Promise.resolve(shareAccount(list(), link)),
    // As the core does: removing the active share makes the first remaining one active.
    remove: (link: string): Promise<FrameioState> => {
      const shares = list().filter((s) => s.link !== link);
      const now = active();
      return Promise.resolve({ shares, active: now === link || now === null ? (shares[0]?.link ?? null) : now });
    },
  };
}

export function useFrameioShares(live: boolean, setAccounts: (change: (a: Accounts) => Accounts) => void) {
  const [shares, setShares] = useState<FrameioShare[]>([]);
  const [activeLink, setActiveState] = useState<string | null>(null);
  // Whether the start-up read of the saved shares has answered (or failed).
  const [loaded, setLoaded] = useState(false);
  // The active link and the list as of the last change, for answers that arrive after other changes.
  const activeNow = useRef<string | null>(null);
  const sharesNow = useRef<FrameioShare[]>([]);
  function setActiveLink(link: string | null) {
    activeNow.current = link;
    setActiveState(link);
  }
  // Live: the core's share commands; preview: the page's own list, the core never asked.
  const commands = () =>
    live
      ? { add: frameioAddShare, setActive: frameioSetActive, remove: frameioRemoveShare }
      : previewShareCommands(
          () => sharesNow.current,
          () => activeNow.current,
        );
  function putShares(change: (list: FrameioShare[]) => FrameioShare[]) {
    sharesNow.current = change(sharesNow.current);
    setShares(sharesNow.current);
  }

  function applyState(state: FrameioState) {
    const list = sharesOf(state);
    const active = activeOf(state);
    putShares(() => list);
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
    const share = await commands().add(link);
    putShares((list) => (list.some((s) => s.link === share.link) ? list : [...list, share]));
    setActiveLink(share.link);
    setAccounts((a) => ({
      ...a,
      frameio: { account_id: share.link, email: share.name, display_name: share.name, root_namespace_id: null },
    }));
    then();
  }

  /** Makes a listed share the active one; `then` shows its root and lists it. */
  async function pick(link: string, then: () => void) {
    const account = await commands().setActive(link);
    setActiveLink(link);
    setAccounts((a) => ({ ...a, frameio: account }));
    then();
  }

  /** Removes a share; `then` is told whether another share is active now. */
  async function remove(link: string, then: (shareChanged: boolean) => void) {
    const state = await commands().remove(link);
    const list = sharesOf(state);
    const active = activeOf(state);
    const changed = active !== activeNow.current;
    putShares(() => list);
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
