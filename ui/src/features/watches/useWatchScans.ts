// The Watches view's side of the scans (`scanController.ts`): its selection, which follows the
// watch list, the scans it starts by itself (a watch selected while the view is shown with no
// files yet, or files older than its last run, also once that watch becomes reachable), and
// the start-up quick scan, started once the start-up facts are known.

import { useEffect, useState } from 'react';
import { useStore } from '../../lib/store';
import type { ScanController } from './scanController';
import type { WatchDir } from './watchDirs';

export interface ScanInputs {
  watchDirs: readonly WatchDir[];
  activeWatchId: string | null;
  /** The Watches tab is shown. */
  shown: boolean;
  /** Whether a watch can be scanned now: live, its provider signed in, its share active. */
  reachable: (watch: WatchDir) => boolean;
  /** What the start-up quick scan waits for: the list read, the accounts and shares known. */
  startupReady: boolean;
}

export function useWatchScans(inputs: ScanInputs, scans: ScanController) {
  const { watchDirs, activeWatchId, shown, startupReady } = inputs;
  const state = useStore(scans.state);
  const [selectedId, setSelectedId] = useState<string | null>(null);

  // Selection follows the list: kept while its watch exists, else the active one, else the first.
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the selection follows a list that changes from outside the view
    setSelectedId((sel) => {
      if (watchDirs.length === 0) return null;
      if (sel !== null && watchDirs.some((w) => w.id === sel)) return sel;
      if (activeWatchId !== null && watchDirs.some((w) => w.id === activeWatchId)) return activeWatchId;
      return watchDirs[0].id;
    });
  }, [watchDirs, activeWatchId]);

  const selected = watchDirs.find((w) => w.id === selectedId);
  const selectedReachable = selected !== undefined && inputs.reachable(selected);
  useEffect(() => {
    if (!shown || selected === undefined) return;
    const s = scans.state.get().scans[selected.id];
    if (s === undefined || s.older === true || (s.files === null && !s.loading && s.error === null)) scans.scan(selected);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- scans on a new selection, on showing and when the watch becomes reachable only, not when the list is remade
  }, [selectedId, shown, selectedReachable]);

  // A run of the watch shown that ends scans it again.
  useEffect(() => scans.showing(shown ? (selected ?? null) : null), [scans, shown, selected]);

  useEffect(() => {
    if (startupReady) scans.startup(watchDirs);
  }, [scans, startupReady, watchDirs]);

  return {
    scans: state.scans,
    pending: state.pending,
    selectedId,
    select: setSelectedId,
    integrity: scans.integrity,
    /** "Refresh" of the file panel. */
    refresh: scans.scan,
    removed: scans.removed,
  };
}
