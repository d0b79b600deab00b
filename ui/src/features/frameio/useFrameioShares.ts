// The Frame.io share links and the active one. The "frameio" account entry stands for the
// active share; adding, picking and removing keep it in step and list the remote folder
// again through the root, which owns the Browser's folders.

import { useState } from 'react';
import { frameioAddShare, frameioLoad, frameioRemoveShare, frameioSetActive } from '../../lib/core';
import type { AccountInfo, FrameioShare, FrameioState } from '../../lib/types';
import type { Accounts } from '../accounts/providers';

/** The "frameio" account entry standing for the active share. */
function shareAccount(shares: readonly FrameioShare[], link: string): AccountInfo {
  const name = shares.find((s) => s.link === link)?.name ?? 'Frame.io share';
  return { account_id: link, email: name, display_name: name, root_namespace_id: null };
}

const sharesOf = (state: FrameioState) => (Array.isArray(state?.shares) ? state.shares : []);
const activeOf = (state: FrameioState) => (typeof state?.active === 'string' ? state.active : null);

export interface FrameioShareLinks {
  setAccounts: (change: (a: Accounts) => Accounts) => void;
  /** Shows the active share's root and lists it again. */
  showShare: () => void;
  /** After a removal: lists the Frame.io folder again when it is the one shown. */
  relistIfShown: () => void;
  closeDialog: () => void;
}

export function useFrameioShares(links: FrameioShareLinks) {
  const [shares, setShares] = useState<FrameioShare[]>([]);
  const [activeLink, setActiveLink] = useState<string | null>(null);

  function applyState(state: FrameioState) {
    const list = sharesOf(state);
    const active = activeOf(state);
    setShares(list);
    setActiveLink(active);
    if (active !== null) links.setAccounts((a) => ({ ...a, frameio: shareAccount(list, active) }));
  }

  /** The start-up read of the saved shares; a failure is ignored. */
  function load() {
    frameioLoad().then(applyState, () => undefined);
  }

  async function add(link: string) {
    const share = await frameioAddShare(link);
    setShares((list) => (list.some((s) => s.link === share.link) ? list : [...list, share]));
    setActiveLink(share.link);
    links.setAccounts((a) => ({
      ...a,
      frameio: { account_id: share.link, email: share.name, display_name: share.name, root_namespace_id: null },
    }));
    links.showShare();
  }

  function pick(link: string) {
    frameioSetActive(link).then(
      (account) => {
        setActiveLink(link);
        links.setAccounts((a) => ({ ...a, frameio: account }));
        links.showShare();
        links.closeDialog();
      },
      () => undefined,
    );
  }

  function remove(link: string) {
    frameioRemoveShare(link).then(
      (state) => {
        const list = sharesOf(state);
        const active = activeOf(state);
        setShares(list);
        setActiveLink(active);
        links.setAccounts((a) => ({ ...a, frameio: active !== null ? shareAccount(list, active) : null }));
        links.relistIfShown();
      },
      () => undefined,
    );
  }

  return { shares, activeLink, load, add, pick, remove, forgetActive: () => setActiveLink(null) };
}
