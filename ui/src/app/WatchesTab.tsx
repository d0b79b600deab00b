// The Watches tab: the watch list and the files of the selected watch (`WatchesView`), given
// what it shows of the watches topic and what the root knows of the providers and shares each
// watch needs. It stays mounted while hidden, so the selection and the scans' results survive
// a visit to the Browser.

import { WatchesView, type WatchesViewProps } from '../features/watches/WatchesView';
import { unreachableOf, type Reach } from '../features/watches/watchLogic';

export interface WatchesTabProps extends Omit<WatchesViewProps, 'unreachable' | 'onSyncNow'> {
  live: boolean;
  /** The providers signed in and the active Frame.io share. */
  reach: Reach;
  onSyncNow: (watchId: string) => void;
}

export function WatchesTab({ live, reach, onSyncNow, ...view }: WatchesTabProps) {
  return <WatchesView {...view} unreachable={(watch) => unreachableOf(watch, reach)} onSyncNow={live ? onSyncNow : undefined} />;
}
