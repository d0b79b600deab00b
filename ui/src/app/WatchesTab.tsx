// The Watches tab: the watch list and the files of the selected watch (`WatchesView`), drawn
// from the watches topic (`useWatches` with its scans) and what the root knows of the
// providers and shares each watch needs. It stays mounted while hidden, so the selection and
// the scans' results survive a visit to the Browser.

import { WatchesView } from '../features/watches/WatchesView';
import type { Watches } from '../features/watches/useWatches';
import { unreachableOf, type Reach, type Unreachable } from '../features/watches/watchLogic';

export interface WatchesTabProps {
  live: boolean;
  watches: Watches;
  /** The providers signed in and the active Frame.io share. */
  reach: Reach;
  unreachableText: (why: Unreachable) => string;
  shareName: (link: string) => string;
  filter: string;
  hidden: boolean;
  onAdd: () => void;
}

export function WatchesTab(p: WatchesTabProps) {
  const w = p.watches;
  return (
    <WatchesView
      watchDirs={w.watchDirs}
      status={w.runStatus}
      scans={w.scans.scans}
      selectedId={w.scans.selectedId}
      onSelectWatch={w.scans.select}
      integrity={w.scans.integrity}
      onRefresh={w.scans.refresh}
      unreachable={(watch) => unreachableOf(watch, p.reach)}
      unreachableText={p.unreachableText}
      shareName={p.shareName}
      onOpenInBrowser={w.openInBrowser}
      onDelete={w.remove}
      onSyncNow={p.live ? (id) => w.syncNow(id) : undefined}
      onAdd={p.onAdd}
      filter={p.filter}
      hidden={p.hidden}
      listRead={w.listRead}
      onLoadAgain={w.load}
      unreadCount={w.unreadCount}
    />
  );
}
