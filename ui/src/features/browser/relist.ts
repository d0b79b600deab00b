// Re-listing of the local folder after copies: every finished file restarts one 400 ms
// timer, so a burst of completions gives one listing after the last of them.

import type { TransferProgress } from '../../lib/types';

export const RELIST_DELAY_MS = 400;

export interface RelistScheduler {
  onProgress: (p: TransferProgress) => void;
  /** Cancels a pending re-list (the listener is going away). */
  stop: () => void;
}

export function createRelistScheduler(relist: () => void): RelistScheduler {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    onProgress(p) {
      if (p.status !== 'done') return;
      cancel();
      timer = setTimeout(() => {
        timer = null;
        relist();
      }, RELIST_DELAY_MS);
    },
    stop: cancel,
  };
}
