// The Frame.io share links and the active one. The "frameio" account entry stands for the
// active share; adding, picking and removing keep it in step and list the remote folder
// again through the root, which owns the Browser's folders. Each of them may change the share
// the core serves, so the root is told before it is asked. Picking and removing reject with
// the core's reason, for the dialog to show.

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

export interface FrameioShareLinks {
  /** The core is about to be asked to add, choose or remove a share. */
  beforeChange: () => void;
  setAccounts: (change: (a: Accounts) => Accounts) => void;
  /** Shows the active share's root and lists it again. */
  showShare: () => void;
  /** After a removal: lists the Frame.io folder again when it is the one shown; `shareChanged` when another share is active now. */
  relistIfShown: (shareChanged: boolean) => void;
  closeDialog: () => void;
}

export function useFrameioShares(links: FrameioShareLinks) {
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
    if (active !== null) links.setAccounts((a) => ({ ...a, frameio: shareAccount(list, active) }));
  }

  /** The start-up read of the saved shares; a failure is ignored. */
  function load() {
    frameioLoad()
      .then(applyState, () => undefined)
      .finally(() => setLoaded(true));
  }

  async function add(link: string) {
    links.beforeChange();
    const share = await frameioAddShare(link);
    setShares((list) => (list.some((s) => s.link === share.link) ? list : [...list, share]));
    setActiveLink(share.link);
    links.setAccounts((a) => ({
      ...a,
      frameio: { account_id: share.link, email: share.name, display_name: share.name, root_namespace_id: null },
    }));
    links.showShare();
  }

  async function pick(link: string) {
    links.beforeChange();
    const account = await frameioSetActive(link);
    setActiveLink(link);
    links.setAccounts((a) => ({ ...a, frameio: account }));
    links.showShare();
    links.closeDialog();
  }

  async function remove(link: string) {
    links.beforeChange();
    const state = await frameioRemoveShare(link);
    const list = sharesOf(state);
    const active = activeOf(state);
    const changed = active !== activeNow.current;
    setShares(list);
    setActiveLink(active);
    links.setAccounts((a) => ({ ...a, frameio: active !== null ? shareAccount(list, active) : null }));
    links.relistIfShown(changed);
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
