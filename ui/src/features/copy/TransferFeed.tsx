// The page's one "transfer-progress" listener, in a component of its own that draws nothing:
// whether it listens depends on the copies and runs under way, which change at each run's
// start and end, and only this component is drawn again for that.

import { useStoreRunning, type TransferStore } from '../../lib/progressBatch';
import type { TransferProgress } from '../../lib/types';
import { useStore, type ReadStore } from '../../lib/store';
import { useTransferProgress } from '../../lib/useTransferProgress';

export interface Feed {
  liveConnected: boolean;
  live: boolean;
  /** The dock's rows: the listener stays while a row is in flight. */
  dock: TransferStore;
  /** The sync runs sent and not yet answered: their events are heard too. */
  openRuns: ReadStore<number>;
  onProgress: (p: TransferProgress) => void;
  relist: () => void;
}

/** Listens while live-connected, and after that while copies or runs started before still run. */
export function TransferFeed({ feed }: { feed: Feed }) {
  const running = useStoreRunning(feed.dock);
  const open = useStore(feed.openRuns);
  useTransferProgress(feed.liveConnected || (feed.live && (running || open > 0)), feed.onProgress, feed.relist);
  return null;
}
