// The watches topic: the watch list and the active watch (`watchList.ts`), the scans and the
// pending counts (`useWatchScans`, over `scanController.ts`), and the presses and the plan of
// sync runs and the automatic loop (`runController.ts`); all three controllers live outside
// React, made once with the page's runs. A watch runs once at a time (a second request joins
// the running run), and only while it can be reached: its own provider signed in and, for
// Frame.io, its own share active; so do the Browser's folders, with the share their remote
// folder is of. The Browser's folders belong to the root; `showPair` puts a watch's folders
// there. The dock's "Cancel" ends every pass under way, and a run it cut short says so.

import { useEffect, useRef } from 'react';
import type { ProviderId } from '../../lib/types';
import { failureText } from '../../lib/failure';
import { absoluteFolderOf } from '../../lib/paths';
import type { Settings } from '../../lib/settings';
import { useStore } from '../../lib/store';
import type { WatchSummary } from '../../lib/transfer';
import type { NewWatch } from './AddWatchDialog';
import { pairKeyOf, passAccountsOf, type FolderPair } from './syncRuns';
import { pairNameOf, type AutoPlan, type RunController, type RunWorld } from './runController';
import type { ScanController } from './scanController';
import { watchedPathsOf, type WatchDir } from './watchDirs';
import type { SavedWatches } from './savedWatches';
import { useWatchScans } from './useWatchScans';
import {
  lineTellsFailure,
  newUuid,
  NO_SCAN,
  unreachableOf,
  watchProviderOf,
  watchStatusLine,
  type Reach,
  type Unreachable,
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

/** The page's controllers of the watches topic, and where the runs and scans read what a run reads. */
export interface WatchRunParts {
  watches: RunController;
  watchList: SavedWatches;
  scans: ScanController;
  attachWatches: (world: () => RunWorld) => void;
}

/** The watches topic as the root holds it. */
export type Watches = ReturnType<typeof useWatches>;

/** Why a "Sync now" of folders that are syncing waits. */
export const syncingText = (name: string) => `${name} is syncing now: one run of these folders at a time`;

const pairOf = (inputs: WatchInputs): FolderPair => ({
  remotePath: inputs.remotePath,
  localFolder: inputs.localFolder,
  provider: inputs.provider,
  ...(inputs.remoteShare !== null ? { shareLink: inputs.remoteShare } : {}),
});

export function useWatches(inputs: WatchInputs, links: WatchLinks, parts: WatchRunParts) {
  const { live, liveConnected, syncMode, settings } = inputs;
  const { watches: runs, watchList } = parts;
  const { records, watches: watchDirs, read: listRead, activeId: activeWatchId } = useStore(watchList.state);
  const unreadCount = records.length - watchDirs.length;
  // The settings and what the page reaches as of the last rendering: a run reads them when it
  // starts, so a pass of a loop started earlier uses the settings of now.
  const current = useRef<RunWorld>({ settings, reach: inputs.reach });
  useEffect(() => {
    current.current = { settings, reach: inputs.reach };
  });
  useEffect(() => parts.attachWatches(() => current.current), [parts]);
  const unreachableNow = (target: WatchDir | FolderPair) => unreachableOf(target, current.current.reach);
  const watchRunStatus = useStore(runs.statuses);
  const runsUnderWay = useStore(runs.running);
  const loopWaits = useStore(runs.loopWaits);

  // A Frame.io watch saved without its share is bound to the share active when the list is
  // first read (once the saved shares are known), and saved so.
  const share = inputs.reach.share;
  useEffect(() => {
    if (inputs.sharesKnown && share !== null) watchList.bindShare(share);
  }, [watchList, inputs.sharesKnown, share, records, listRead]);
  const unbound = share !== null && watchDirs.some((w) => w.provider === 'frameio' && w.shareLink === undefined);
  // Only Frame.io watches wait for the saved shares before the start-up scan.
  const sharesKnown = inputs.sharesKnown || !watchDirs.some((w) => w.provider === 'frameio');

  const scans = useWatchScans(
    {
      watchDirs,
      activeWatchId,
      shown: inputs.watchesShown,
      reachable: (w) => unreachableOf(w, inputs.reach) === null,
      startupReady: live && listRead.kind === 'read' && inputs.accountsKnown && sharesKnown && !unbound,
    },
    parts.scans,
  );

  const activeWatch = watchDirs.find((w) => w.id === activeWatchId) ?? null;
  const summary: WatchSummary = {
    total: watchDirs.length,
    syncing: Object.values(watchRunStatus).filter((r) => r.syncing === true).length,
    // Watches whose line tells a failure (a failed check or run): their newest fact.
    failed: watchDirs.filter((w) => lineTellsFailure(watchStatusLine(watchRunStatus[w.id] ?? {}, scans.scans[w.id] ?? NO_SCAN))).length,
    pending: pendingOf(scans.pending, watchDirs),
    onOpen: links.showWatches,
  };

  // Automatic sync: while connected in "auto" mode, a loop of the run controller follows the
  // change feed of the active watch's folder (or the browsed folder). A loop keeps the watch
  // list, the folders, the provider and the share it started with (a local folder merely
  // opened since is no choice); it reads the settings at each run. A new loop starts only
  // when what it syncs or follows changes: the watch list, the active watch, and the
  // Browser's folders only while they are the feed's folder (no active watch) or the pass's
  // pair (no watches); the plan is handed over only then.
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
            ? {
                remotePath: activeWatch.remotePath,
                recursive: activeWatch.subfolders,
                provider: watchProviderOf(activeWatch),
                watchId: activeWatch.id,
                name: activeWatch.remoteName,
              }
            : { remotePath: pair.remotePath, recursive: true, provider: pair.provider, watchId: null, name: pairNameOf(pair) },
        }
      : null;
  const autoKey = autoPlan?.key ?? null;
  useEffect(
    () => runs.setAuto(autoPlan),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the plan of a loop is handed over when what it syncs or follows changes (its key and list), not when a folder merely opened since changes
    [runs, autoKey, watchDirs],
  );

  /** Reads the saved list (at start-up, and again after a failed read); the stored active watch is then loaded. */
  function load() {
    void watchList.load().then((stored) => {
      if (stored !== null) loadWatch(stored);
    });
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
    watchList.add(record);
    loadWatch(record);
  }

  function remove(id: string) {
    watchList.remove(id);
    scans.removed(id);
  }

  function openInBrowser(id: string) {
    const watch = watchList.watchesNow().find((w) => w.id === id);
    if (!watch) return;
    loadWatch(watch);
    links.showBrowser();
  }

  function loadWatch(watch: WatchDir) {
    watchList.setActive(watch);
    links.showPair(watch);
  }

  /** A watch by id, else the active watch, else the Browser's pair of now; no folder opens the picker. */
  function syncNow(watchId?: string) {
    const given = watchId === undefined ? undefined : watchList.watchesNow().find((w) => w.id === watchId);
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
    const list = watchList.watchesNow();
    if (list.length === 0) return;
    links.expandDock();
    const viewNow = () => ({ list: watchList.watchesNow(), accounts: passAccountsOf(list, links.accountIdNow) });
    runs.syncAll(list, viewNow(), viewNow);
  }

  // The toolbar's "Sync now" runs the active watch, else the Browser's pair: one run at a time.
  const toolbarTarget: WatchDir | FolderPair = activeWatch ?? pair;
  const toolbarBusy = 'id' in toolbarTarget ? watchRunStatus[toolbarTarget.id]?.syncing === true : runsUnderWay.has(pairKeyOf(toolbarTarget));

  return {
    watchDirs,
    listRead,
    /** Why the toolbar's "Sync now" waits: its folders are syncing now; null when it does not. */
    syncNowBusy: toolbarBusy ? syncingText('id' in toolbarTarget ? toolbarTarget.remoteName : pairNameOf(toolbarTarget)) : null,
    /** What the automatic loop waits on after a failure of its feed, or null. */
    loopWaits,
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
