// The watch list, the active watch, pending counts, sync runs and the automatic loop.
// Every change of the list is saved (live) through a queue: one save in flight, the newest
// list wins; a ref holds the list as last set, so changes in quick succession build on each
// other. Nothing is saved before the saved list has been read: watches added while it is
// unread are kept in memory and saved after the read, behind the saved ones; a failed read
// can be tried again. A watch runs once at a time: a second request joins the running run.
// The Browser's folders belong to the root; `showPair` puts a watch's folders there.

import { useEffect, useRef, useState } from 'react';
import { loadWatchDirs, providerLatestCursor, providerPollChanges, saveWatchDirs, syncDir, watchStatus } from '../../lib/core';
import { readStored, removeStored, writeStored } from '../../lib/storage';
import type { ProviderId } from '../../lib/types';
import { failureText, providerInfoOf } from '../../lib/providers';
import { absoluteFolderOf } from '../../lib/paths';
import type { Settings } from '../../lib/settings';
import type { WatchSummary } from '../../lib/transfer';
import type { NewWatch } from './AddWatchDialog';
import {
  autoSyncLoop,
  createRunRegistry,
  passAccountsOf,
  passStepOf,
  runErrorText,
  sleepMs,
  syncArgsOf,
  syncSummaryText,
  type FolderPair,
} from './syncRuns';
import { ACTIVE_WATCH_KEY, sanitizeWatchDirs, watchedPathsOf, type WatchDir, type WatchListRead } from './watchDirs';
import { createSaveQueue, newUuid, remoteNameOf, watchProviderOf, type WatchRunStatus } from './watchLogic';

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
}

export interface WatchLinks {
  /** Shows a watch's remote folder and destination in the Browser. */
  showPair: (watch: WatchDir) => void;
  chooseDestination: () => void;
  expandDock: () => void;
  /** A sync run is about to be sent to the core. */
  runStarts: () => void;
  showBrowser: () => void;
  showWatches: () => void;
  /** Shows a refused run of the Browser's folders (its remote path and name) with its reason. */
  showRefusedRun: (remotePath: string, name: string, message: string) => void;
  /** The id of a provider's account as of now (null when signed out). */
  accountIdNow: (provider: ProviderId) => string | null;
}

const pairOf = (inputs: WatchInputs): FolderPair => ({
  remotePath: inputs.remotePath,
  localFolder: inputs.localFolder,
  provider: inputs.provider,
});

export function useWatches(inputs: WatchInputs, links: WatchLinks) {
  const { live, liveConnected, syncMode, settings } = inputs;
  const [watchDirs, setWatchDirs] = useState<WatchDir[]>([]);
  const [activeWatchId, setActiveWatchId] = useState<string | null>(null);
  const [pendingCounts, setPendingCounts] = useState<Readonly<Record<string, number>>>({});
  const watchDirsRef = useRef<WatchDir[]>([]);
  // Preview mode reads no saved list: its list counts as read and is never saved.
  const [listRead, setListRead] = useState<WatchListRead>(live ? { kind: 'reading' } : { kind: 'read' });
  const listIsRead = useRef(!live);
  const saveWatchList = useRef(createSaveQueue<WatchDir[]>((dirs) => saveWatchDirs(dirs))).current;
  // The start-up quick scan: the list it started with, and whether it is over for good.
  const startupScanDone = useRef<{ list: WatchDir[]; over: boolean } | null>(null);
  // Run states by watch id.
  const [watchRunStatus, setWatchRunStatus] = useState<Readonly<Record<string, WatchRunStatus>>>({});
  const syncRuns = useRef(createRunRegistry()).current;
  // The settings and the Browser's folder pair as of the last rendering: a run reads them when
  // it starts, so a pass of a loop started earlier uses the values of now.
  const current = useRef({ settings, pair: pairOf(inputs) });
  useEffect(() => {
    current.current = { settings, pair: pairOf(inputs) };
  });

  const activeWatch = watchDirs.find((w) => w.id === activeWatchId) ?? null;
  const summary: WatchSummary = {
    total: watchDirs.length,
    syncing: Object.values(watchRunStatus).filter((r) => r.syncing === true).length,
    pending: watchDirs.reduce((sum, w) => sum + (pendingCounts[w.id] ?? 0), 0),
    onOpen: links.showWatches,
  };

  // One quick scan of every watch, one at a time, the first time the page is connected with
  // watches; a change of either stops it for good. Only a second run with the very same
  // inputs (the development mode's double effect) starts it again.
  useEffect(() => {
    if (listRead.kind !== 'read') return; // the saved watches are not known yet
    const pass = startupScanDone.current;
    if (!liveConnected || watchDirs.length === 0) {
      if (pass !== null) pass.over = true;
      return;
    }
    if (pass !== null && (pass.over || pass.list !== watchDirs)) {
      pass.over = true;
      return;
    }
    startupScanDone.current = { list: watchDirs, over: false };
    let stopped = false;
    const list = watchDirs;
    const skipMetadata = settings.skipMetadata;
    void (async () => {
      for (const w of list) {
        if (stopped) return;
        const dest = absoluteFolderOf(w.dest);
        if (dest === null) continue; // no folder to compare with; its count stays as it was
        try {
          const answer = await watchStatus({
            remotePath: w.remotePath,
            dest,
            subfolders: w.subfolders,
            scanId: newUuid(),
            quick: true,
            skipMetadata,
            provider: watchProviderOf(w),
          });
          if (stopped) return;
          const entries = Array.isArray(answer) ? answer : [];
          const n = entries.filter((e) => e?.state === 'new' || e?.state === 'changed').length;
          setPendingCounts((p) => ({ ...p, [w.id]: n }));
        } catch {
          // The count stays as it was; the next watch follows.
        }
      }
    })();
    return () => {
      stopped = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a scan reads the settings of its start; a settings change starts none
  }, [liveConnected, watchDirs, listRead.kind]);

  // Automatic sync: while connected in "auto" mode, a sync pass, then the change feed of the
  // active watch's folder (or the browsed folder). A new loop starts only when what it syncs
  // or follows changes: the watch list, the active watch, and the Browser's folders only
  // while they are the feed's folder (no active watch) or the pass's pair (no watches).
  const browsedFeed = activeWatch === null ? `${inputs.provider}\n${inputs.remotePath}` : null;
  const pairRoot = watchDirs.length === 0 ? inputs.destRoot : null;
  useEffect(() => {
    if (!liveConnected || syncMode !== 'auto') return;
    let stop = false;
    const stopped = () => stop;
    const list = watchDirs;
    const target = activeWatch;
    const path = target ? target.remotePath : inputs.remotePath;
    const recursive = target ? target.subfolders : true;
    const provider = target ? watchProviderOf(target) : inputs.provider;
    void autoSyncLoop(
      {
        syncPass: async (isStopped) => {
          if (list.length === 0) {
            if (!isStopped()) await syncWatch(null);
            return;
          }
          for (const w of list) {
            if (isStopped()) return;
            await syncWatch(w);
          }
        },
        latestCursor: () => providerLatestCursor(path, recursive, provider),
        poll: (cursor) => providerPollChanges(cursor, provider),
        sleep: sleepMs,
      },
      stopped,
    );
    return () => {
      stop = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new loop starts only when what it syncs or follows changes (see above); syncWatch reads the newest settings itself
  }, [liveConnected, syncMode, activeWatchId, watchDirs, browsedFeed, pairRoot]);

  /**
   * Reads the saved list (at start-up, and again after a failed read). The watches added
   * meanwhile follow the saved ones and the whole list is saved; otherwise the stored active
   * watch is loaded when it exists.
   */
  function load() {
    setListRead({ kind: 'reading' });
    loadWatchDirs().then(
      (saved) => {
        if (listIsRead.current) return;
        const meanwhile = watchDirsRef.current;
        const list = [...sanitizeWatchDirs(saved), ...meanwhile];
        listIsRead.current = true;
        setListRead({ kind: 'read' });
        watchDirsRef.current = list;
        setWatchDirs(list);
        if (meanwhile.length > 0) {
          saveWatchList(list);
          return;
        }
        const stored = readStored(ACTIVE_WATCH_KEY);
        const watch = list.find((w) => w.id === stored);
        if (watch) loadWatch(watch);
      },
      (reason: unknown) => {
        if (!listIsRead.current) setListRead({ kind: 'failed', reason: failureText(reason, 'Could not read the saved watches') });
      },
    );
  }

  function updateWatchDirs(change: (list: WatchDir[]) => WatchDir[]) {
    const next = change(watchDirsRef.current);
    watchDirsRef.current = next;
    setWatchDirs(next);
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
    updateWatchDirs((list) => [...list, record]);
    loadWatch(record);
  }

  function remove(id: string) {
    updateWatchDirs((list) => list.filter((w) => w.id !== id));
    setPendingCounts((p) => Object.fromEntries(Object.entries(p).filter(([k]) => k !== id)));
    if (id === activeWatchId) {
      setActiveWatchId(null);
      // Preview shares the shell's origin (the `demo` parameter): its watches never reach storage.
      if (live) removeStored(ACTIVE_WATCH_KEY);
    }
  }

  function openInBrowser(id: string) {
    const watch = watchDirsRef.current.find((w) => w.id === id);
    if (!watch) return;
    loadWatch(watch);
    links.showBrowser();
  }

  function loadWatch(watch: WatchDir) {
    setActiveWatchId(watch.id);
    if (live) writeStored(ACTIVE_WATCH_KEY, watch.id);
    links.showPair(watch);
  }

  // Sync runs: one run of a watch (joined while it is running) or of the Browser's pair.
  // Never fails; a watch's run leaves its status and its pending count (the failed files), a
  // refused run of the pair goes to `onPairRefused` when given.
  function syncWatch(watch: WatchDir | null, onPairRefused?: (reason: unknown, pair: FolderPair) => void): Promise<void> {
    const { settings, pair } = current.current;
    if (watch === null) {
      const args = syncArgsOf(pair, settings);
      if (args === null) return Promise.resolve();
      links.runStarts();
      return syncDir(args).then(
        () => undefined,
        (reason: unknown) => {
          console.error('sync failed:', reason);
          onPairRefused?.(reason, pair);
        },
      );
    }
    const args = syncArgsOf(watch, settings);
    if (args === null) return Promise.resolve();
    const id = watch.id;
    return syncRuns.run(id, async () => {
      setWatchRunStatus((s) => ({ ...s, [id]: { ...s[id], syncing: true } }));
      try {
        links.runStarts();
        const result = await syncDir(args);
        const failed = typeof result?.failed === 'number' ? result.failed : 0;
        setWatchRunStatus((s) => ({
          ...s,
          [id]: { syncing: false, lastResult: syncSummaryText(result), lastRunMs: Date.now(), outcome: failed > 0 ? 'partial' : 'ok' },
        }));
        setPendingCounts((p) => ({ ...p, [id]: failed }));
      } catch (reason) {
        console.error('sync failed:', reason);
        const text = runErrorText(reason);
        setWatchRunStatus((s) => ({
          ...s,
          [id]: { syncing: false, lastResult: `Sync failed: ${text}`, lastRunMs: Date.now(), outcome: 'failed' },
        }));
      }
    });
  }

  /** A watch by id, else the active watch, else the Browser's pair; no folder opens the picker. */
  function syncNow(watchId?: string) {
    const given = watchId === undefined ? undefined : watchDirsRef.current.find((w) => w.id === watchId);
    if (watchId !== undefined && given === undefined) return;
    const target = given ?? activeWatch;
    const folder = target !== null ? absoluteFolderOf(target.dest) : inputs.localFolder;
    if (folder === null) {
      links.chooseDestination();
      return;
    }
    links.expandDock();
    void syncWatch(target, (reason, pair) => {
      const name = remoteNameOf(pair.remotePath, providerInfoOf(pair.provider).name);
      links.showRefusedRun(pair.remotePath, name, failureText(reason, 'Sync failed'));
    });
  }

  /**
   * The watches of the press in turn; before each run the pass checks that the watch is
   * unchanged in the list and that its providers' accounts are those of the press.
   */
  function syncAll() {
    const list = watchDirsRef.current;
    if (list.length === 0) return;
    links.expandDock();
    const viewNow = () => ({ list: watchDirsRef.current, accounts: passAccountsOf(list, links.accountIdNow) });
    const press = viewNow();
    void (async () => {
      for (const w of list) {
        const step = passStepOf(w, press, viewNow());
        if (step === 'end') return;
        if (step === 'run') await syncWatch(w);
      }
    })();
  }

  return {
    watchDirs,
    listRead,
    activeWatchId,
    activeWatch,
    watchedPaths: watchedPathsOf(watchDirs),
    runStatus: watchRunStatus,
    summary,
    setPendingCount: (id: string, count: number) => setPendingCounts((p) => ({ ...p, [id]: count })),
    load,
    add,
    remove,
    openInBrowser,
    syncNow,
    syncAll,
  };
}
