// The scans of watches as one pure state: each watch's file list, the one current scan of
// the Watches view (by random id; every other scan's messages, answers and failures change
// nothing) and the pending counts that the dock sums up. A scan replaced by a newer one while
// it runs is never taken, so its watch goes back to what it showed before that scan began (no
// watch reads "Checking" for a check whose result will never count). The counts have this one writer:
// a full scan's answer, a quick scan's count and a sync run's failed files all land here.
// The state lives in a small store that applies each action at once, so the scans' callbacks
// ask it which scan is current as of now; it is the only record of that.

import type { WatchStatusArgs } from '../../lib/core';
import { createStore, type ReadStore } from '../../lib/store';
import { absoluteFolderOf } from '../../lib/paths';
import type { WatchEntry, WatchScanMessage } from '../../lib/types';
import type { WatchDir } from './watchDirs';
import { NO_SCAN, applyScanMessages, countStates, watchProviderOf, type WatchFile, type WatchScanState } from './watchLogic';

export interface ScansState {
  scans: Readonly<Record<string, WatchScanState>>;
  /**
   * The view's current scan, whose messages and answer are taken; while it runs, `before` is
   * its watch's state before it began, shown again when a newer scan replaces it.
   */
  current: { id: string; watchId: string; before?: WatchScanState } | null;
  /** Watch id to the files last counted as new or changed, or left uncopied by a sync run. */
  pending: Readonly<Record<string, number>>;
}

export const NO_SCANS: ScansState = { scans: {}, current: null, pending: {} };

export type ScanAction =
  /** A full scan of the view starts; it supersedes every earlier one. */
  | { type: 'started'; scanId: string; watchId: string }
  /** A scan that cannot be sent (no usable folder); it too supersedes earlier ones. */
  | { type: 'refused'; watchId: string; error: string }
  | { type: 'messages'; scanId: string; messages: readonly WatchScanMessage[] }
  | { type: 'answered'; scanId: string; files: WatchFile[] }
  | { type: 'failed'; scanId: string; error: string }
  /** The start-up quick scan's count of one watch. */
  | { type: 'counted'; watchId: string; count: number }
  /**
   * A sync run ended with `notCopied` files it should have copied and did not (null: not
   * known, the count stays); its watch's settled scan is older than the run from now.
   */
  | { type: 'runEnded'; watchId: string; notCopied: number | null }
  | { type: 'removed'; watchId: string };

const withScan = (state: ScansState, watchId: string, scan: WatchScanState): ScansState => ({
  ...state,
  scans: { ...state.scans, [watchId]: scan },
});

const withPending = (state: ScansState, watchId: string, count: number): ScansState => ({
  ...state,
  pending: { ...state.pending, [watchId]: count },
});

/** The state as the current scan leaves it when a newer one replaces it: a running scan's watch as it was before. */
function withoutRunning(state: ScansState): ScansState {
  const current = state.current;
  return current?.before === undefined ? state : withScan(state, current.watchId, current.before);
}

/** A run ended after the watch's last settled scan: the scan is older (a scan still under way stays newer). */
function withRunAfterScan(state: ScansState, watchId: string): ScansState {
  const older = (scan: WatchScanState | undefined) => (scan === undefined || scan.loading ? scan : { ...scan, older: true as const });
  const scan = older(state.scans[watchId]);
  const next = scan === undefined || scan === state.scans[watchId] ? state : withScan(state, watchId, scan);
  const current = next.current;
  if (current?.watchId !== watchId || current.before === undefined) return next;
  return { ...next, current: { ...current, before: older(current.before) } };
}

export function scansReducer(state: ScansState, action: ScanAction): ScansState {
  switch (action.type) {
    case 'started': {
      const settled = withoutRunning(state);
      const before = settled.scans[action.watchId] ?? NO_SCAN;
      return withScan({ ...settled, current: { id: action.scanId, watchId: action.watchId, before } }, action.watchId, {
        loading: true,
        error: null,
        files: null,
      });
    }
    case 'refused':
      return withScan({ ...withoutRunning(state), current: null }, action.watchId, { loading: false, error: action.error, files: null });
    case 'counted':
      return withPending(state, action.watchId, action.count);
    case 'runEnded': {
      const ran = withRunAfterScan(state, action.watchId);
      return action.notCopied === null ? ran : withPending(ran, action.watchId, action.notCopied);
    }
    case 'removed': {
      if (!(action.watchId in state.pending)) return state;
      const { [action.watchId]: _dropped, ...pending } = state.pending;
      return { ...state, pending };
    }
  }
  const current = state.current;
  if (current === null || current.id !== action.scanId) return state;
  const scan = state.scans[current.watchId] ?? NO_SCAN;
  // An answer or a failure ends the scan: it stays current (its integrity checks go on) with nothing to restore.
  const ended = { ...state, current: { id: current.id, watchId: current.watchId } };
  switch (action.type) {
    case 'messages': {
      const next = applyScanMessages(scan, action.messages);
      return next === scan ? state : withScan(state, current.watchId, next);
    }
    case 'answered':
      return withPending(
        withScan(ended, current.watchId, { loading: false, error: null, files: action.files }),
        current.watchId,
        countStates(action.files).pending,
      );
    case 'failed':
      return withScan(ended, current.watchId, { loading: false, error: action.error, files: null });
  }
}

/** The pending files of the watches in the list (counts of removed watches are not summed). */
export function pendingOf(pending: ScansState['pending'], watches: readonly WatchDir[]): number {
  return watches.reduce((sum, w) => sum + (pending[w.id] ?? 0), 0);
}

/** The `watch_status` arguments of a watch, or null when it has no usable (absolute) folder. */
export function scanArgsOf(
  watch: WatchDir,
  scan: { scanId: string; quick: boolean; skipMetadata: boolean },
): WatchStatusArgs | null {
  const dest = absoluteFolderOf(watch.dest);
  if (dest === null) return null;
  return {
    remotePath: watch.remotePath,
    dest,
    subfolders: watch.subfolders,
    scanId: scan.scanId,
    quick: scan.quick,
    skipMetadata: scan.skipMetadata,
    provider: watchProviderOf(watch),
  };
}

/** A scan's answer as the panel's files; anything but a list gives none. */
export function filesOfAnswer(answer: unknown): WatchFile[] {
  const list = Array.isArray(answer) ? (answer as WatchEntry[]) : [];
  return list.map((e) => {
    const file: WatchFile = { path: e.path, name: e.name, size: e.size, state: e.state, destPath: e.dest_path };
    if (e.state === 'refused' && typeof e.message === 'string') file.message = e.message;
    return file;
  });
}

/** The number of entries of a quick scan's answer that are new or changed. */
export function pendingOfAnswer(answer: unknown): number {
  const list = Array.isArray(answer) ? (answer as Partial<WatchEntry>[]) : [];
  return list.filter((e) => e?.state === 'new' || e?.state === 'changed').length;
}

/** The scans' state with its writer: an action applies at once and tells the readers. */
export interface ScansStore extends ReadStore<ScansState> {
  dispatch(action: ScanAction): void;
}

export function createScansStore(): ScansStore {
  const store = createStore(NO_SCANS);
  return {
    get: store.get,
    subscribe: store.subscribe,
    dispatch: (action) => store.set(scansReducer(store.get(), action)),
  };
}
