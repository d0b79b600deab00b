// The watch list, the active watch, pending counts, sync runs and the automatic loop.
// Every change of the list is saved (live) through a queue: one save in flight, the newest
// list wins; a ref holds the list as last set, so changes in quick succession build on each
// other. A watch runs once at a time: a second request joins the running run. The Browser's
// folders belong to the root; `showPair` puts a watch's folders there.

import { useEffect, useRef, useState } from 'react';
import { loadWatchDirs, providerLatestCursor, providerPollChanges, saveWatchDirs, syncDir, watchStatus } from '../../lib/core';
import { readStored, removeStored, writeStored } from '../../lib/storage';
import type { ProviderId } from '../../lib/types';
import { absoluteFolderOf } from '../browser/paths';
import type { Settings } from '../settings/settings';
import type { WatchSummary } from '../transfers/TransferDock';
import type { NewWatch } from './AddWatchDialog';
import {
  autoSyncLoop,
  createRunRegistry,
  runErrorText,
  sleepMs,
  syncArgsOf,
  syncSummaryText,
  type FolderPair,
} from './syncRuns';
import { ACTIVE_WATCH_KEY, sanitizeWatchDirs, watchedPathsOf, type WatchDir } from './watchDirs';
import { createSaveQueue, newUuid, watchProviderOf, type WatchRunStatus } from './watchLogic';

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
  }, [liveConnected, watchDirs]);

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
  }, [liveConnected, syncMode, activeWatchId, watchDirs, browsedFeed, pairRoot]);

  /** The start-up read of the saved list; the stored active watch is loaded when it exists. */
  function load() {
    loadWatchDirs().then((saved) => {
      const list = sanitizeWatchDirs(saved);
      watchDirsRef.current = list;
      setWatchDirs(list);
      const stored = readStored(ACTIVE_WATCH_KEY);
      const watch = list.find((w) => w.id === stored);
      if (watch) loadWatch(watch);
    }, () => undefined);
  }

  function updateWatchDirs(change: (list: WatchDir[]) => WatchDir[]) {
    const next = change(watchDirsRef.current);
    watchDirsRef.current = next;
    setWatchDirs(next);
    if (live) saveWatchList(next);
  }

  /** Adds a watch of the given provider and makes it active. */
  function add(w: NewWatch, provider: ProviderId) {
    const record: WatchDir = {
      id: newUuid(),
      provider,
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
  // Never fails; a watch's run leaves its status and its pending count (the failed files).
  function syncWatch(watch: WatchDir | null): Promise<void> {
    const { settings, pair } = current.current;
    if (watch === null) {
      const args = syncArgsOf(pair, settings);
      if (args === null) return Promise.resolve();
      links.runStarts();
      return syncDir(args).then(
        () => undefined,
        (reason: unknown) => console.error('sync failed:', reason),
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
    void syncWatch(target);
  }

  function syncAll() {
    const list = watchDirsRef.current;
    if (list.length === 0) return;
    links.expandDock();
    void (async () => {
      for (const w of list) await syncWatch(w);
    })();
  }

  return {
    watchDirs,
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
