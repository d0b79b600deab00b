// The page's one "transfer-progress" listener, in a component of its own that draws nothing:
// whether it listens depends on the copies and runs under way, which change at each run's
// start and end, and only this component is drawn again for that.

import { useSyncExternalStore } from 'react';
import { useStoreRunning, type TransferStore } from '../../lib/progressBatch';
import type { TransferProgress } from '../../lib/types';
import { useTransferProgress } from '../../lib/useTransferProgress';

/** A count its readers subscribe to. */
export interface Counter {
  value(): number;
  add(n: number): void;
  subscribe(listener: () => void): () => void;
}

export function createCounter(): Counter {
  let value = 0;
  const listeners = new Set<() => void>();
  return {
    value: () => value,
    add(n) {
      value += n;
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

export interface Feed {
  liveConnected: boolean;
  live: boolean;
  /** The dock's rows: the listener stays while a row is in flight. */
  dock: TransferStore;
  /** The sync runs sent and not yet answered: their events are heard too. */
  openRuns: Counter;
  onProgress: (p: TransferProgress) => void;
  relist: () => void;
}

/** Listens while live-connected, and after that while copies or runs started before still run. */
export function TransferFeed({ feed }: { feed: Feed }) {
  const running = useStoreRunning(feed.dock);
  const open = useSyncExternalStore(feed.openRuns.subscribe, feed.openRuns.value);
  useTransferProgress(feed.liveConnected || (feed.live && (running || open > 0)), feed.onProgress, feed.relist);
  return null;
}
