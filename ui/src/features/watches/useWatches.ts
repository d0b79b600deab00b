// The watch list, the active watch, and the presses and plan of sync runs and the automatic
// loop, which run in the run controller (`runController.ts`, outside React); the scans and
// the pending counts are the scans hook's. Every change of the list is saved (live) through a
// queue: one save in flight, the newest list wins; a ref holds the list as last set, so
// changes in quick succession build on each other. The list is kept as the saved records in
// their places, so a save writes back the records and keys this page cannot read as they
// were. Nothing is saved before the saved list has been read: watches added while it is
// unread are kept in memory and saved after the read, behind the saved ones; a failed read
// can be tried again. A watch runs once at a time (a second request joins the running run),
// and only while it can be reached: its own provider signed in and, for Frame.io, its own
// share active; so do the Browser's folders, with the share their remote folder is of. The
// Browser's folders belong to the root; `showPair` puts a watch's folders there. The dock's
// "Cancel" ends every pass under way, and a run it cut short says so.

import { useEffect, useMemo, useRef, useState } from 'react';
import { loadWatchDirs, saveWatchDirs } from '../../lib/core';
import { readStored, removeStored, writeStored } from '../../lib/storage';
import type { ProviderId } from '../../lib/types';
import { failureText } from '../../lib/failure';
import { absoluteFolderOf } from '../../lib/paths';
import type { Settings } from '../../lib/settings';
import { useStore } from '../../lib/store';
import type { WatchSummary } from '../../lib/transfer';
import type { NewWatch } from './AddWatchDialog';
import { passAccountsOf, type FolderPair } from './syncRuns';
import { pairNameOf, type AutoPlan, type RunController, type RunWorld, type WatchSide } from './runController';
import {
  ACTIVE_WATCH_KEY,
  readWatchList,
  savedValueOf,
  watchedPathsOf,
  watchesOf,
  withShareBound,
  withWatch,
  withoutWatch,
  type SavedRecord,
  type WatchDir,
  type WatchListRead,
} from './watchDirs';
import { useWatchScans } from './useWatchScans';
import {
  createSaveQueue,
  newUuid,
  NO_SCAN,
  unreachableOf,
  watchProviderOf,
  watchStatusLine,
  type Reach,
  type Unreachable,
  type WatchRunStatus,
  type WatchScanState,
} from './watchLogic';
import { pendingOf } from './watchScans';

export interface WatchInputs {
  live: boolean;
  liveConnected: boolean;
  syncMode: NonNullable<WatchDir['mode']>;
  settings: Settings;
  /** The Browser's folder pair, the target of a run without a watch. */
  remotePath: string;
  localFolder: string | null;
  destRoot: string | null;
  provider: ProviderId;
  /** The Frame.io share the Browser's remote folder is of (null for other providers). */
  remoteShare: string | null;
  /** The providers signed in and the active Frame.io share. */
  reach: Reach;
  /** The start-up account check has answered. */
  accountsKnown: boolean;
  /** The start-up read of the Frame.io shares has answered. */
  sharesKnown: boolean;
  /** The Watches tab is shown. */
  watchesShown: boolean;
}

export interface WatchLinks {
  /** Shows a watch's remote folder and destination in the Browser. */
  showPair: (watch: WatchDir) => void;
  chooseDestination: () => void;
  expandDock: () => void;
  showBrowser: () => void;
  showWatches: () => void;
  /** Shows a refused run of the Browser's folders (its remote path and name) with its reason. */
  showRefusedRun: (remotePath: string, name: string, message: string) => void;
  /** The id of a provider's account as of now (null when signed out). */
  accountIdNow: (provider: ProviderId) => string | null;
  /** Why a watch cannot run now, in words. */
  unreachableText: (why: Unreachable) => string;
}

/** The page's sync runs as the watches topic uses them: the controller, and where it reads the topic. */
export interface WatchRunParts {
  watches: RunController;
  attachWatches: (side: WatchSide) => void;
}

/** The watches topic as the root holds it. */
export type Watches = ReturnType<typeof useWatches>;

const failedRunShown = (run: WatchRunStatus, scan: WatchScanState) => {
  const line = watchStatusLine(run, scan);
  return line.kind === 'result' && line.tone === 'danger';
};

const pairOf = (inputs: WatchInputs): FolderPair => ({
  remotePath: inputs.remotePath,
  localFolder: inputs.localFolder,
  provider: inputs.provider,
  ...(inputs.remoteShare !== null ? { shareLink: inputs.remoteShare } : {}),
});

export function useWatches(inputs: WatchInputs, links: WatchLinks, parts: WatchRunParts) {
  const { live, liveConnected, syncMode, settings } = inputs;
  // The saved list's records in their places; the watches are those this page can read.
  const [records, setRecords] = useState<SavedRecord[]>([]);
  const watchDirs = useMemo(() => watchesOf(records), [records]);
  const unreadCount = records.length - watchDirs.length;
  const [activeWatchId, setActiveWatchId] = useState<string | null>(null);
  const recordsRef = useRef<SavedRecord[]>([]);
  const watchesNow = () => watchesOf(recordsRef.current);
  // Preview mode reads no saved list: its list counts as read and is never saved.
  const [listRead, setListRead] = useState<WatchListRead>(live ? { kind: 'reading' } : { kind: 'read' });
  const listIsRead = useRef(!live);
  const saveWatchList = useRef(createSaveQueue<SavedRecord[]>((list) => saveWatchDirs(savedValueOf(list)))).current;
  // The settings and what the page reaches as of the last rendering: a run reads them when it
  // starts, so a pass of a loop started earlier uses the settings of now.
  const current = useRef<RunWorld>({ settings, reach: inputs.reach });
  useEffect(() => {
    current.current = { settings, reach: inputs.reach };
  });
  const unreachableNow = (target: WatchDir | FolderPair) => unreachableOf(target, current.current.reach);
  // Every run of the page's watches and folders (the page's run controller), and their states by watch id.
  const runs = parts.watches;
  const scansRan = useRef<(watchId: string, notCopied: number | null) => void>(() => undefined);
  useEffect(() => {
    parts.attachWatches({ world: () => current.current, watchRan: (id, n) => scansRan.current(id, n) });
  }, [parts]);
  const watchRunStatus = useStore(runs.statuses);

  // A Frame.io watch saved without its share is bound to the share active when the list is
  // first read (once the saved shares are known), and saved so.
  const share = inputs.reach.share;
  const bindsShare = listRead.kind === 'read' && inputs.sharesKnown && share !== null;
  useEffect(() => {
    if (!bindsShare || share === null) return;
    const bound = withShareBound(recordsRef.current, share);
    if (bound !== recordsRef.current) updateRecords(() => bound);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- updateRecords reads the list as last set; a new list or share is what may need binding
  }, [bindsShare, share, records]);
  const unbound = share !== null && watchDirs.some((w) => w.provider === 'frameio' && w.shareLink === undefined);
  // Only Frame.io watches wait for the saved shares before the start-up scan.
  const sharesKnown = inputs.sharesKnown || !watchDirs.some((w) => w.provider === 'frameio');

  const scans = useWatchScans({
    watchDirs,
    activeWatchId,
    shown: inputs.watchesShown,
    reachable: (w) => unreachableOf(w, inputs.reach) === null,
    startupReady: live && listRead.kind === 'read' && inputs.accountsKnown && sharesKnown && !unbound,
    skipMetadata: settings.skipMetadata,
  });

  useEffect(() => {
    scansRan.current = scans.runEnded;
  });

  const activeWatch = watchDirs.find((w) => w.id === activeWatchId) ?? null;
  const summary: WatchSummary = {
    total: watchDirs.length,
    syncing: Object.values(watchRunStatus).filter((r) => r.syncing === true).length,
    // Watches whose line tells a failed run: their newest fact, until a scan after it.
    failed: watchDirs.filter((w) => failedRunShown(watchRunStatus[w.id] ?? {}, scans.scans[w.id] ?? NO_SCAN)).length,
    pending: pendingOf(scans.pending, watchDirs),
    onOpen: links.showWatches,
  };

  // Automatic sync: while connected in "auto" mode, a sync pass, then the change feed of the
  // active watch's folder (or the browsed folder). A loop keeps the watch list, the folders,
  // the provider and the share it started with (a local folder merely opened since is no
  // choice); it reads the settings at each run. A new loop starts only when what it syncs or
  // follows changes: the watch list, the active watch, and the Browser's folders only while
  // they are the feed's folder (no active watch) or the pass's pair (no watches).
  const browsedFeed = activeWatch === null ? `${inputs.provider}\n${inputs.remotePath}\n${inputs.remoteShare ?? ''}` : null;
  const pairRoot = watchDirs.length === 0 ? inputs.destRoot : null;
  const pair = pairOf(inputs);
  const autoPlan: AutoPlan | null =
    liveConnected && syncMode === 'auto'
      ? {
          key: JSON.stringify([activeWatchId, browsedFeed, pairRoot, share]),
          list: watchDirs,
          pair,
          feed: activeWatch
            ? { remotePath: activeWatch.remotePath, recursive: activeWatch.subfolders, provider: watchProviderOf(activeWatch) }
            : { remotePath: pair.remotePath, recursive: true, provider: pair.provider },
        }
      : null;
  useEffect(() => runs.setAuto(autoPlan));

  /**
   * Reads the saved list (at start-up, and again after a failed read). A saved value that is
   * no list fails the read like a rejection: nothing is saved over it. The watches added
   * meanwhile follow the saved records and the whole list is saved; otherwise the stored
   * active watch is loaded when it exists.
   */
  function load() {
    setListRead({ kind: 'reading' });
    const failed = (reason: string) => {
      if (!listIsRead.current) setListRead({ kind: 'failed', reason });
    };
    loadWatchDirs().then(
      (saved) => {
        if (listIsRead.current) return;
        const reading = readWatchList(saved);
        if (!reading.ok) {
          failed(reading.reason);
          return;
        }
        const meanwhile = recordsRef.current;
        const list = [...reading.records, ...meanwhile];
        listIsRead.current = true;
        setListRead({ kind: 'read' });
        recordsRef.current = list;
        setRecords(list);
        if (meanwhile.length > 0) {
          saveWatchList(list);
          return;
        }
        const stored = readStored(ACTIVE_WATCH_KEY);
        const watch = watchesOf(list).find((w) => w.id === stored);
        if (watch) loadWatch(watch);
      },
      (reason: unknown) => failed(failureText(reason, 'Could not read the saved watches')),
    );
  }

  function updateRecords(change: (list: SavedRecord[]) => SavedRecord[]) {
    const next = change(recordsRef.current);
    recordsRef.current = next;
    setRecords(next);
    if (live && listIsRead.current) saveWatchList(next);
  }

  /** Adds a watch (of the dialog's provider) and makes it active. */
  function add(w: NewWatch) {
    const record: WatchDir = {
      id: newUuid(),
      provider: w.provider,
      remotePath: w.remotePath,
      remoteName: w.remoteName,
      dest: w.dest,
      mode: syncMode,
      subfolders: w.subfolders,
      archive: w.archive,
    };
    if (w.provider === 'frameio' && w.shareLink !== null) record.shareLink = w.shareLink;
    updateRecords((list) => withWatch(list, record));
    loadWatch(record);
  }

  function remove(id: string) {
    updateRecords((list) => withoutWatch(list, id));
    scans.removed(id);
    if (id === activeWatchId) {
      setActiveWatchId(null);
      // Preview shares the shell's origin (the `demo` parameter): its watches never reach storage.
      if (live) removeStored(ACTIVE_WATCH_KEY);
    }
  }

  function openInBrowser(id: string) {
    const watch = watchesNow().find((w) => w.id === id);
    if (!watch) return;
    loadWatch(watch);
    links.showBrowser();
  }

  function loadWatch(watch: WatchDir) {
    setActiveWatchId(watch.id);
    if (live) writeStored(ACTIVE_WATCH_KEY, watch.id);
    links.showPair(watch);
  }

  /** A watch by id, else the active watch, else the Browser's pair of now; no folder opens the picker. */
  function syncNow(watchId?: string) {
    const given = watchId === undefined ? undefined : watchesNow().find((w) => w.id === watchId);
    if (watchId !== undefined && given === undefined) return;
    const target: WatchDir | FolderPair = given ?? activeWatch ?? pairOf(inputs);
    const nameOf = (t: WatchDir | FolderPair) => ('id' in t ? t.remoteName : pairNameOf(t));
    const why = unreachableNow(target);
    if (why !== null) {
      links.showRefusedRun(target.remotePath, nameOf(target), links.unreachableText(why));
      return;
    }
    const folder = 'id' in target ? absoluteFolderOf(target.dest) : target.localFolder;
    if (folder === null) {
      links.chooseDestination();
      return;
    }
    links.expandDock();
    void runs.syncTarget(target, (reason) => {
      links.showRefusedRun(target.remotePath, nameOf(target), failureText(reason, 'Sync failed'));
    });
  }

  /**
   * The watches of the press in turn; before each run the pass checks that the watch is
   * unchanged in the list, that its providers' accounts are those of the press and that the
   * dock's "Cancel" has not been pressed since.
   */
  function syncAll() {
    const list = watchesNow();
    if (list.length === 0) return;
    links.expandDock();
    const viewNow = () => ({ list: watchesNow(), accounts: passAccountsOf(list, links.accountIdNow) });
    runs.syncAll(list, viewNow(), viewNow);
  }

  return {
    watchDirs,
    listRead,
    /** The saved records this page cannot read (kept in the file as they are). */
    unreadCount,
    activeWatchId,
    activeWatch,
    watchedPaths: watchedPathsOf(watchDirs),
    runStatus: watchRunStatus,
    summary,
    scans,
    /** Whether "Sync all" has a watch to run: one whose provider (and share) is there. */
    canSyncAll: watchDirs.some((w) => unreachableOf(w, inputs.reach) === null),
    load,
    add,
    remove,
    openInBrowser,
    syncNow,
    syncAll,
  };
}
