// Re-listing of the local folder after copies: one listing 400 ms after the last finished
// file of a burst. Each completion only notes its time; the one timer, when it fires early,
// waits out the rest (a burst of thousands of completions sets a handful of timers).

import type { TransferProgress } from './types';

export const RELIST_DELAY_MS = 400;

export interface RelistScheduler {
  onProgress: (p: TransferProgress) => void;
  /** Cancels a pending re-list (the listener is going away). */
  stop: () => void;
}

export function createRelistScheduler(relist: () => void, now: () => number = () => Date.now()): RelistScheduler {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let lastDone = 0;
  const wait = (ms: number) => {
    timer = setTimeout(() => {
      const left = lastDone + RELIST_DELAY_MS - now();
      if (left > 0) {
        wait(left);
        return;
      }
      timer = null;
      relist();
    }, ms);
  };
  return {
    onProgress(p) {
      if (p.status !== 'done') return;
      lastDone = now();
      if (timer === null) wait(RELIST_DELAY_MS);
    },
    stop() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}
