// The page's root: holds all shared state as state cells, runs the start-up steps and the
// listing effects, and lays out the frame. Children are functions of their props and report
// actions through callbacks. Lists, sets and maps in state are replaced, never changed.
// Effects drop answers that arrive after their inputs changed (a cancelled flag).

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Icons } from '../components/Icons';
import { ConnectDialog } from '../features/accounts/ConnectDialog';
import { ProviderRail } from '../features/accounts/ProviderRail';
import {
  PROVIDERS,
  accountLabelOf,
  accountOf,
  dialogFor,
  providerClick,
  providerInfoOf,
  railProvidersOf,
  type Accounts,
  type ProviderInfo,
  type RailProvider,
} from '../features/accounts/providers';
import { deviceLabel } from '../features/browser/format';
import { Gutter } from '../features/browser/Gutter';
import { LocalPane } from '../features/browser/LocalPane';
import { absoluteFolderOf, destRootLabel, joinPath, localSubPathFor } from '../features/browser/paths';
import { RemotePane } from '../features/browser/RemotePane';
import { useLocalListing, useRemoteListing } from '../features/browser/listings';
import {
  selectedRowsOf,
  toggleAllIds,
  toggleId,
  totalSize,
  type FileRow,
  type FolderNode,
} from '../features/browser/rows';
import { FileInfoDialog } from '../features/media-check/FileInfoDialog';
import { useIntegrity } from '../features/media-check/useIntegrity';
import {
  LOCAL_SAMPLE,
  REMOTE_SAMPLE,
  SAMPLE_ACCOUNT,
  SAMPLE_LOCAL_PREFIX,
  SAMPLE_ROOT,
  SAMPLE_START_PATH,
  findSampleNode,
  localSampleNode,
  previewLocalSubPath,
} from '../features/preview/sampleTree';
import { SETTINGS_DEFAULTS, type Settings } from '../features/settings/settings';
import { CopyConflictDialog } from '../features/copy/CopyConflictDialog';
import { conflictsOf, launchCopy, planCopy, planIsEmpty } from '../features/copy/copyFlow';
import { FrameioSharesDialog } from '../features/frameio/FrameioSharesDialog';
import { useFrameioShares } from '../features/frameio/useFrameioShares';
import { CopyChangedDialog } from '../features/preview/CopyChangedDialog';
import {
  TICK_MS,
  queueSimulatedTransfers,
  rowsForChoice,
  simulateTick,
  splitPreviewCopy,
  tickSeconds,
  type ArchivePrompt,
  type CopyChoice,
} from '../features/preview/simulation';
import { SettingsDialog } from '../features/settings/SettingsDialog';
import {
  aggregatesOf,
  dropFinished,
  keepDone,
  placeRow,
  rowFromProgress,
  sampleSpeed,
  type SpeedSamples,
  type Transfer,
} from '../features/transfers/transfer';
import { TransferDock, type WatchSummary } from '../features/transfers/TransferDock';
import { useTransferProgress } from '../features/transfers/useTransferProgress';
import { UpdateBanner } from '../features/update/UpdateBanner';
import { useUpdatePrompt } from '../features/update/useUpdatePrompt';
import { AddWatchDialog, type NewWatch } from '../features/watches/AddWatchDialog';
import { autoSyncLoop, createRunRegistry, runErrorText, sleepMs, syncArgsOf, syncSummaryText } from '../features/watches/syncRuns';
import { ACTIVE_WATCH_KEY, sanitizeWatchDirs, watchedPathsOf, type WatchDir } from '../features/watches/watchDirs';
import { WatchesView } from '../features/watches/WatchesView';
import {
  createSaveQueue,
  newUuid,
  remoteNameOf,
  watchProviderOf,
  type WatchRunStatus,
} from '../features/watches/watchLogic';
import {
  cancelTransfers,
  hideWindow,
  loadWatchDirs,
  minimizeWindow,
  pickFolder,
  providerAccount,
  providerConnect,
  providerDisconnect,
  providerLatestCursor,
  providerPollChanges,
  readAppVersion,
  saveWatchDirs,
  startCopy,
  syncDir,
  toggleMaximizeWindow,
  watchStatus,
} from '../lib/core';
import { readStored, removeStored, writeStored } from '../lib/storage';
import type { ProviderId } from '../lib/types';
import { LIVE, isWindowsPlatform } from './runMode';
import { TitleBar, type SyncMode } from './TitleBar';
import { Toolbar, type WorkspaceTab } from './Toolbar';

export type OpenDialog = 'addwatch' | 'settings' | 'connect' | 'frameiolink' | 'archive' | null;

/** The run mode of this page load (preview when false). */
const live = LIVE;

const EMPTY_SELECTION: ReadonlySet<string> = new Set();

export function AppRoot() {
  const [currentRemotePath, setCurrentRemotePath] = useState(live ? '' : SAMPLE_START_PATH);
  const [localSubPath, setLocalSubPath] = useState('');
  const [selection, setSelection] = useState<ReadonlySet<string>>(EMPTY_SELECTION);
  // The transfer dock's rows (`transfers`); the dock reads them.
  const [transfers, setTransfers] = useState<Transfer[]>([]);
  const [syncMode, setSyncMode] = useState<SyncMode>('show');
  const [activeTab, setActiveTab] = useState<WorkspaceTab>('browser');
  const [openDialog, setOpenDialog] = useState<OpenDialog>(null);
  const [dialogProvider, setDialogProvider] = useState<ProviderInfo | null>(null);
  const [currentProvider, setCurrentProvider] = useState<ProviderId>('dropbox');
  const [settings, setSettings] = useState<Settings>(SETTINGS_DEFAULTS);
  const [filterText, setFilterText] = useState('');
  const [accounts, setAccounts] = useState<Accounts>({});
  const [appVersion, setAppVersion] = useState('');
  const [watchDirs, setWatchDirs] = useState<WatchDir[]>([]);
  const [activeWatchId, setActiveWatchId] = useState<string | null>(null);
  const [connecting, setConnecting] = useState(live);
  const [remoteRows, setRemoteRows] = useState<FileRow[] | null>(null);
  const [remoteLoading, setRemoteLoading] = useState(false);
  const [remoteError, setRemoteError] = useState<string | null>(null);
  const [destRoot, setDestRoot] = useState<string | null>(null);
  const [localRows, setLocalRows] = useState<FileRow[] | null>(null);
  // The folder whose listing `localRows` holds (rows stay on screen while the next loads).
  const [localRowsFolder, setLocalRowsFolder] = useState<string | null>(null);
  const [localReloadTick, setLocalReloadTick] = useState(0);
  // Bumped by actions that must list the remote folder again although no input changed.
  const [remoteListTick, setRemoteListTick] = useState(0);
  const startupStarted = useRef(false);
  // Transfer dock, copy flow and preview simulation.
  const [paused, setPaused] = useState(false);
  const [dockExpanded, setDockExpanded] = useState(false);
  const [copyConflicts, setCopyConflicts] = useState<{
    nodes: FileRow[];
    conflicts: FileRow[];
    destLabel: string;
  } | null>(null);
  const [archivePrompt, setArchivePrompt] = useState<ArchivePrompt | null>(null);
  // A copy waiting for the listing of its target folder before its names can be checked.
  const [pendingCopy, setPendingCopy] = useState<{ rows: FileRow[]; folder: string } | null>(null);
  const speedSamples = useRef<SpeedSamples>(new Map());
  const lastTickMs = useRef(0);
  const verifySetting = useRef(settings.verify);
  // Watches: pending counts, the save queue (one save in flight, the newest list wins) and
  // the list as last set, so changes in quick succession build on each other.
  const [pendingCounts, setPendingCounts] = useState<Readonly<Record<string, number>>>({});
  const watchDirsRef = useRef<WatchDir[]>([]);
  const saveWatchList = useRef(createSaveQueue<WatchDir[]>((dirs) => saveWatchDirs(dirs))).current;
  // The start-up quick scan: the list it started with, and whether it is over for good.
  const startupScanDone = useRef<{ list: WatchDir[]; over: boolean } | null>(null);
  // Sync runs and automatic sync: run states by watch id; a watch runs once at a time.
  const [watchRunStatus, setWatchRunStatus] = useState<Readonly<Record<string, WatchRunStatus>>>({});
  const syncRuns = useRef(createRunRegistry()).current;
  const bumpLocalReload = useCallback(() => setLocalReloadTick((t) => t + 1), []);
  const setLocalListing = useCallback((rows: FileRow[] | null, folder: string | null) => {
    setLocalRows(rows);
    setLocalRowsFolder(folder);
  }, []);

  const frameio = useFrameioShares({
    setAccounts,
    showShare: () => {
      showProviderRoot('frameio');
      setRemoteListTick((t) => t + 1);
    },
    relistIfShown: () => {
      if (currentProvider === 'frameio') {
        setRemoteRows([]);
        setRemoteListTick((t) => t + 1);
      }
    },
    closeDialog: () => setOpenDialog(null),
  });

  // Derived at every rendering.
  const isWindows = isWindowsPlatform(typeof navigator === 'undefined' ? undefined : navigator);
  const currentAccount = accountOf(accounts, currentProvider);
  const connected = currentAccount !== null;
  const liveConnected = live && connected;
  const needsConnect = live && !connected && !connecting;
  const accountLabel = live ? accountLabelOf(currentAccount, connecting) : SAMPLE_ACCOUNT;
  const providerInfo = providerInfoOf(currentProvider);
  const railProviders = railProvidersOf(accounts, live);
  const activeWatch = watchDirs.find((w) => w.id === activeWatchId) ?? null;
  const watchedPaths = watchedPathsOf(watchDirs);
  const localFolder = destRoot !== null ? joinPath(destRoot, localSubPath) : null;
  const hasDest = !live || destRoot !== null;

  const remoteNode: FolderNode = live
    ? {
        name: providerInfo.name,
        kind: 'folder',
        mod: '',
        path: connected ? currentRemotePath : '',
        id: `r:${currentRemotePath}`,
        children: connected ? (remoteRows ?? []) : [],
      }
    : { ...sampleFolder(findSampleNode(REMOTE_SAMPLE, currentRemotePath, 'root')) };
  const localNode: FolderNode = live
    ? { name: 'Destination', kind: 'folder', mod: '', path: localSubPath, id: `l:${localSubPath}`, children: localRows ?? [] }
    : sampleFolder(localSampleNode(localSubPath), localSubPath);
  const selectedRows = selectedRowsOf(remoteNode.children, selection);
  const canCopy = selectedRows.length > 0 && hasDest;
  const rootLabelOfDest = live ? destRootLabel(destRoot) : SAMPLE_ROOT;
  const previewNewRows = live ? [] : remoteNode.children.filter((r) => r.kind !== 'folder' && r.state === 'new');
  const previewNewCount = live ? null : previewNewRows.length;
  const agg = useMemo(() => aggregatesOf(transfers, paused), [transfers, paused]);
  const watchSummary: WatchSummary = {
    total: watchDirs.length,
    syncing: Object.values(watchRunStatus).filter((r) => r.syncing === true).length,
    pending: watchDirs.reduce((sum, w) => sum + (pendingCounts[w.id] ?? 0), 0),
    onOpen: () => setActiveTab('watches'),
  };

  // Start-up: each step on its own, answers in any order, every failure swallowed.
  useEffect(() => {
    if (startupStarted.current) return;
    startupStarted.current = true;
    if (live) {
      const asked: ProviderId[] = ['dropbox', 'onedrive'];
      void Promise.all(asked.map((id) => providerAccount(id).catch(() => null))).then((answers) => {
        setAccounts((a) => ({ ...a, dropbox: answers[0] ?? null, onedrive: answers[1] ?? null }));
        setConnecting(false);
      });
      frameio.load();
    }
    readAppVersion().then(setAppVersion, () => undefined);
    if (live) {
      loadWatchDirs().then((saved) => {
        const list = sanitizeWatchDirs(saved);
        watchDirsRef.current = list;
        setWatchDirs(list);
        const stored = readStored(ACTIVE_WATCH_KEY);
        const watch = list.find((w) => w.id === stored);
        if (watch) loadWatch(watch);
      }, () => undefined);
    }
    // Start-up runs once per page load.
  }, []);

  useRemoteListing(
    {
      enabled: live,
      connected,
      path: currentRemotePath,
      provider: currentProvider,
      activeShareLink: frameio.activeLink,
      skipMetadata: settings.skipMetadata,
      tick: remoteListTick,
    },
    { rows: setRemoteRows, loading: setRemoteLoading, error: setRemoteError },
  );
  useLocalListing(live, localFolder, localReloadTick, setLocalListing);

  // A copy waiting for its folder's listing goes on once that listing is held; it is dropped
  // when the local folder changes before (the selection stays for another try).
  useEffect(() => {
    if (pendingCopy === null) return;
    if (localFolder !== pendingCopy.folder) {
      setPendingCopy(null);
      return;
    }
    if (localRowsFolder !== pendingCopy.folder) return;
    setPendingCopy(null);
    askOrCopy(pendingCopy.rows);
  }, [pendingCopy, localFolder, localRowsFolder, localRows]);

  const integrity = useIntegrity(live, { folder: localFolder, rows: localRows, rowsFolder: localRowsFolder });

  // Watches: one quick scan of every watch, one at a time, the first time the page is
  // connected with watches; a change of either stops it for good. Only a second run with the
  // very same inputs (the development mode's double effect) starts it again.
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
  // active watch's folder (or the browsed folder); any input change starts a new loop.
  useEffect(() => {
    if (!liveConnected || syncMode !== 'auto') return;
    let stop = false;
    const stopped = () => stop;
    const list = watchDirs;
    const target = activeWatch;
    const path = target ? target.remotePath : currentRemotePath;
    const recursive = target ? target.subfolders : true;
    const provider = target ? watchProviderOf(target) : currentProvider;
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
  }, [liveConnected, syncMode, activeWatchId, destRoot, currentRemotePath, watchDirs, currentProvider]);

  // Transfer dock: one progress listener while live-connected; each "done" re-lists the
  // local folder 400 ms after the last of a burst.
  useTransferProgress(
    liveConnected,
    (p) => {
      const row = rowFromProgress(p, sampleSpeed(speedSamples.current, p, Date.now()), settings.threads);
      setTransfers((rows) => placeRow(rows, row));
    },
    bumpLocalReload,
  );

  // Preview simulation: a tick every 120 ms while not paused; a resume starts from now.
  useEffect(() => {
    verifySetting.current = settings.verify;
  }, [settings.verify]);
  useEffect(() => {
    if (live || paused) return;
    lastTickMs.current = Date.now();
    const timer = setInterval(() => {
      const now = Date.now();
      const dt = tickSeconds(now, lastTickMs.current);
      lastTickMs.current = now;
      const verify = verifySetting.current;
      setTransfers((rows) => simulateTick(rows, { now, dt, verify, random: Math.random }));
    }, TICK_MS);
    return () => clearInterval(timer);
  }, [paused]);

  const update = useUpdatePrompt(live);

  // Actions.

  function clearSelection() {
    setSelection(EMPTY_SELECTION);
  }

  function navigateRemote(path: string) {
    setCurrentRemotePath(path);
    clearSelection();
  }

  function navigateLocal(path: string) {
    if (!live) {
      setLocalSubPath(previewLocalSubPath(path));
      return;
    }
    if (destRoot === null) return;
    setLocalSubPath(localSubPathFor(destRoot, path));
  }

  function showProviderRoot(id: ProviderId) {
    setCurrentProvider(id);
    setCurrentRemotePath('');
    clearSelection();
    setRemoteRows(null);
  }

  function openProviderDialog(id: ProviderId) {
    setDialogProvider(providerInfoOf(id));
    setOpenDialog(dialogFor(id));
  }

  function selectProvider(entry: RailProvider) {
    const click = providerClick(entry, currentProvider);
    if (click.kind === 'switch') showProviderRoot(click.id);
    else if (click.kind === 'dialog') {
      setDialogProvider(click.provider);
      setOpenDialog(click.dialog);
    }
  }

  async function authorizeProvider(): Promise<{ email: string }> {
    const id = (dialogProvider ?? PROVIDERS[0]).id;
    const account = await providerConnect(id);
    setAccounts((a) => ({ ...a, [id]: account }));
    showProviderRoot(id);
    setRemoteListTick((t) => t + 1);
    return { email: account.email };
  }

  // The Settings dialog's "Disconnect" (live only).
  async function disconnectProvider(id: ProviderId) {
    await providerDisconnect(id).catch(() => undefined);
    setAccounts((a) => ({ ...a, [id]: null }));
    if (id === 'frameio') frameio.forgetActive();
    setDestRoot(null);
    setLocalSubPath('');
    setRemoteRows(null);
    setLocalRows(null);
    clearSelection();
    setTransfers([]);
  }

  // Watches: add, remove, open in the Browser; every change of the list is saved (live).
  function updateWatchDirs(change: (list: WatchDir[]) => WatchDir[]) {
    const next = change(watchDirsRef.current);
    watchDirsRef.current = next;
    setWatchDirs(next);
    if (live) saveWatchList(next);
  }

  function addWatch(w: NewWatch) {
    const record: WatchDir = {
      id: newUuid(),
      provider: currentProvider,
      remotePath: w.remotePath,
      remoteName: w.remoteName,
      dest: w.dest,
      mode: syncMode,
      subfolders: w.subfolders,
      archive: w.archive,
    };
    updateWatchDirs((list) => [...list, record]);
    loadWatch(record);
    setActiveTab('browser');
    setOpenDialog(null);
  }

  function removeWatch(id: string) {
    updateWatchDirs((list) => list.filter((w) => w.id !== id));
    setPendingCounts((p) => Object.fromEntries(Object.entries(p).filter(([k]) => k !== id)));
    if (id === activeWatchId) {
      setActiveWatchId(null);
      // Preview shares the shell's origin (the `demo` parameter): its watches never reach storage.
      if (live) removeStored(ACTIVE_WATCH_KEY);
    }
  }

  function openWatchInBrowser(id: string) {
    const watch = watchDirsRef.current.find((w) => w.id === id);
    if (!watch) return;
    loadWatch(watch);
    setActiveTab('browser');
  }

  function loadWatch(watch: WatchDir) {
    setActiveWatchId(watch.id);
    if (live) writeStored(ACTIVE_WATCH_KEY, watch.id);
    setCurrentRemotePath(watch.remotePath);
    setLocalSubPath('');
    setDestRoot(absoluteFolderOf(watch.dest));
    clearSelection();
  }

  function chooseDestination() {
    pickFolder().then(
      (path) => {
        const folder = absoluteFolderOf(path);
        if (folder !== null) setDestRoot(folder);
      },
      () => undefined,
    );
  }

  function refresh() {
    navigateRemote(currentRemotePath);
    setRemoteListTick((t) => t + 1);
    setLocalReloadTick((t) => t + 1);
  }

  function openAddWatchDialog() {
    setOpenDialog('addwatch');
  }

  // Copy flow: the selection into the local folder shown, after the conflict question. The
  // names are checked only against a listing of that very folder: rows still on screen from
  // the previous folder would hide files the copy would replace.
  function copySelection(rows: FileRow[]) {
    if (rows.length === 0) return;
    if (destRoot === null || localFolder === null) {
      chooseDestination();
      return;
    }
    if (localRowsFolder !== localFolder) {
      setPendingCopy({ rows, folder: localFolder });
      return;
    }
    askOrCopy(rows);
  }

  function askOrCopy(rows: FileRow[]) {
    const conflicts = conflictsOf(rows, localRows);
    if (conflicts.length > 0) {
      const last = localSubPath.split('/').filter((s) => s !== '').pop();
      setCopyConflicts({ nodes: rows, conflicts, destLabel: last ?? rootLabelOfDest });
      return;
    }
    runCopy(rows, false);
  }

  function runCopy(rows: FileRow[], archive: boolean) {
    if (destRoot === null || localFolder === null) {
      chooseDestination();
      return;
    }
    const plan = planCopy(rows, archive, localFolder, settings, currentProvider);
    if (planIsEmpty(plan)) return;
    setDockExpanded(true);
    launchCopy(plan, { startCopy, syncDir, updateTransfers: setTransfers });
    clearSelection();
  }

  /** The copy buttons: the live copy flow, or the simulated copy in preview mode. */
  function copySelectedRows() {
    if (liveConnected) copySelection(selectedRows);
    else if (!live) previewCopy(selectedRows);
  }

  // Preview simulation: a copy of sample rows, asking first when changed files exist locally.
  function previewCopy(rows: FileRow[]) {
    if (rows.length === 0) return;
    const prompt = splitPreviewCopy(rows, currentRemotePath);
    if (prompt.conflicts.length > 0 && settings.archive) {
      setArchivePrompt(prompt);
      setOpenDialog('archive');
      return;
    }
    queueSimulated(rowsForChoice(prompt, 'overwrite'), 'overwrite');
  }

  function queueSimulated(rows: FileRow[], choice: CopyChoice) {
    const q = { choice, threads: settings.threads, verify: settings.verify, now: Date.now(), random: Math.random };
    setTransfers((list) => queueSimulatedTransfers(list, rows, q));
    clearSelection();
    setDockExpanded(true);
    setPaused(false);
  }

  // Transfer dock actions.
  function cancelAll() {
    if (live) cancelTransfers().catch(() => undefined);
    setPaused(false);
    setTransfers(keepDone);
  }

  // Sync runs: one run of a watch (joined while it is running) or of the Browser's pair.
  // Never fails; a watch's run leaves its status and its pending count (the failed files).
  function syncWatch(watch: WatchDir | null): Promise<void> {
    if (watch === null) {
      const args = syncArgsOf({ remotePath: currentRemotePath, localFolder, provider: currentProvider }, settings);
      if (args === null) return Promise.resolve();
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
        const summary = await syncDir(args);
        const failed = typeof summary?.failed === 'number' ? summary.failed : 0;
        setWatchRunStatus((s) => ({
          ...s,
          [id]: { syncing: false, lastResult: syncSummaryText(summary), lastRunMs: Date.now(), outcome: failed > 0 ? 'partial' : 'ok' },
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

  function syncNow(watchId?: string) {
    const given = watchId === undefined ? undefined : watchDirsRef.current.find((w) => w.id === watchId);
    if (watchId !== undefined && given === undefined) return;
    const target = given ?? activeWatch;
    const folder = target !== null ? absoluteFolderOf(target.dest) : localFolder;
    if (folder === null) {
      chooseDestination();
      return;
    }
    setDockExpanded(true);
    void syncWatch(target);
  }

  function syncAll() {
    const list = watchDirsRef.current;
    if (list.length === 0) return;
    setDockExpanded(true);
    void (async () => {
      for (const w of list) await syncWatch(w);
    })();
  }

  const windowAction = (op: () => Promise<void>) => () => void op().catch(() => undefined);

  return (
    <div className={settings.colorblind ? 'app-root colorblind' : 'app-root'}>
      <TitleBar
        isWindows={isWindows}
        appVersion={appVersion}
        provider={providerInfo}
        accountLabel={accountLabel}
        connecting={connecting}
        connected={!live || connected}
        syncMode={syncMode}
        onSyncMode={setSyncMode}
        onMinimize={windowAction(minimizeWindow)}
        onToggleMaximize={windowAction(toggleMaximizeWindow)}
        onHide={windowAction(hideWindow)}
      />
      <Toolbar
        tab={activeTab}
        activeWatch={activeWatch}
        watchCount={watchDirs.length}
        onOpenWatches={() => setActiveTab('watches')}
        onRefresh={refresh}
        previewNewCount={previewNewCount}
        onCopyNew={() => previewCopy(previewNewRows)}
        showSyncNow={liveConnected && syncMode === 'show' && (activeWatch !== null || destRoot !== null)}
        onSyncNow={() => syncNow()}
        showShares={currentProvider === 'frameio'}
        shareCount={frameio.shares.length}
        onShares={() => openProviderDialog('frameio')}
        providerName={providerInfo.name}
        onWatchFolder={openAddWatchDialog}
        selectedCount={selectedRows.length}
        canCopy={canCopy}
        hasDest={hasDest}
        onCopy={copySelectedRows}
        showSyncAll={liveConnected && watchDirs.length > 0}
        onSyncAll={syncAll}
        onAddWatch={() => {
          setActiveTab('browser');
          openAddWatchDialog();
        }}
        filter={filterText}
        onFilter={setFilterText}
      />
      {update.info !== null && (
        <UpdateBanner
          version={update.info.version}
          progress={update.progress}
          error={update.error}
          onLater={update.later}
          onInstall={update.install}
        />
      )}
      <div className="cf-body">
        <ProviderRail
          providers={railProviders}
          current={currentProvider}
          onSelect={selectProvider}
          onSettings={() => setOpenDialog('settings')}
        />
        <main className="cf-workspace">
          <div className="cf-tabs" role="tablist">
            <button
              type="button"
              role="tab"
              aria-selected={activeTab === 'browser'}
              className={activeTab === 'browser' ? 'cf-tab cf-tab-on' : 'cf-tab'}
              onClick={() => setActiveTab('browser')}
            >
              <Icons.folder size={14} />
              Browser
            </button>
            <button
              type="button"
              role="tab"
              aria-selected={activeTab === 'watches'}
              className={activeTab === 'watches' ? 'cf-tab cf-tab-on' : 'cf-tab'}
              onClick={() => setActiveTab('watches')}
            >
              <Icons.eye size={14} />
              Watches
              {watchDirs.length > 0 && <span className="cf-tab-badge">{watchDirs.length}</span>}
            </button>
          </div>
          <WatchesView
            watchDirs={watchDirs}
            status={watchRunStatus}
            activeWatchId={activeWatchId}
            canSync={liveConnected}
            onSelect={openWatchInBrowser}
            onDelete={removeWatch}
            onSyncNow={liveConnected ? (id) => syncNow(id) : undefined}
            onDiff={(id, count) => setPendingCounts((p) => ({ ...p, [id]: count }))}
            onAdd={() => {
              setActiveTab('browser');
              openAddWatchDialog();
            }}
            filter={filterText}
            hidden={activeTab !== 'watches'}
            skipMetadata={settings.skipMetadata}
          />
          {activeTab === 'browser' && (
            <div className="cf-panes">
              <RemotePane
                node={remoteNode}
                path={currentRemotePath}
                onNavigate={navigateRemote}
                selection={selection}
                onToggle={(row) => setSelection((s) => toggleId(s, row.id))}
                onToggleAll={(rows) => setSelection((s) => toggleAllIds(s, rows.map((r) => r.id)))}
                filter={filterText}
                rootLabel={live ? providerInfo.name : SAMPLE_ROOT}
                subLabel={accountLabel}
                loading={live && remoteLoading}
                errorText={live ? remoteError : null}
                needsConnect={needsConnect}
                onConnect={() => openProviderDialog(currentProvider)}
                watchedPaths={watchedPaths}
                preview={!live}
              />
              <Gutter
                count={selectedRows.length}
                size={totalSize(selectedRows)}
                hasDest={hasDest}
                localSubPath={localSubPath}
                localFolder={localFolder}
                onCopy={copySelectedRows}
                onClear={clearSelection}
              />
              <LocalPane
                node={localNode}
                path={localSubPath}
                onNavigate={navigateLocal}
                destPath={live ? (localFolder ?? 'No destination chosen') : SAMPLE_LOCAL_PREFIX + localSubPath}
                filter={filterText}
                rootLabel={rootLabelOfDest}
                hasDest={hasDest}
                onChooseDest={chooseDestination}
                onInfo={integrity.openFileInfo}
                integrity={integrity.integrity}
                deviceLabel={deviceLabel()}
                preview={!live}
              />
            </div>
          )}
          <TransferDock
            transfers={transfers}
            expanded={dockExpanded}
            onToggle={() => setDockExpanded((e) => !e)}
            paused={paused}
            onPause={() => setPaused((p) => !p)}
            onClear={() => setTransfers(dropFinished)}
            onCancel={cancelAll}
            agg={agg}
            watch={watchSummary}
          />
        </main>
      </div>
      {openDialog === 'connect' && dialogProvider !== null && (
        <ConnectDialog
          provider={dialogProvider}
          onClose={() => setOpenDialog(null)}
          onConnect={() => setOpenDialog(null)}
          onAuthorize={authorizeProvider}
        />
      )}
      {openDialog === 'addwatch' && (
        <AddWatchDialog
          source={{ path: currentRemotePath, name: remoteNameOf(currentRemotePath, providerInfo.name) }}
          providerName={providerInfo.name}
          defaultDest={destRoot}
          onClose={() => setOpenDialog(null)}
          onCreate={addWatch}
        />
      )}
      {integrity.fileInfo !== null && <FileInfoDialog {...integrity.fileInfo} onClose={integrity.closeFileInfo} />}
      {openDialog === 'settings' && (
        <SettingsDialog
          settings={settings}
          onChange={setSettings}
          onClose={() => setOpenDialog(null)}
          account={live ? (currentAccount?.email ?? null) : SAMPLE_ACCOUNT}
          onDisconnect={live ? () => void disconnectProvider(currentProvider) : undefined}
          providerName={providerInfo.name}
          providerShort={providerInfo.short}
          providerColor={providerInfo.color}
          appVersion={appVersion}
          onCheckUpdate={live ? update.checkFromSettings : undefined}
        />
      )}
      {openDialog === 'frameiolink' && dialogProvider !== null && (
        <FrameioSharesDialog
          provider={dialogProvider}
          shares={frameio.shares}
          active={frameio.activeLink}
          onClose={() => setOpenDialog(null)}
          onAdd={frameio.add}
          onPick={frameio.pick}
          onRemove={frameio.remove}
        />
      )}
      {copyConflicts !== null && (
        <CopyConflictDialog
          conflicts={copyConflicts.conflicts}
          freshCount={copyConflicts.nodes.length - copyConflicts.conflicts.length}
          destLabel={copyConflicts.destLabel}
          onClose={() => setCopyConflicts(null)}
          onConfirm={(archive) => {
            runCopy(copyConflicts.nodes, archive);
            setCopyConflicts(null);
          }}
        />
      )}
      {openDialog === 'archive' && archivePrompt !== null && (
        <CopyChangedDialog
          prompt={archivePrompt}
          onClose={() => setOpenDialog(null)}
          onConfirm={(choice) => {
            setOpenDialog(null);
            queueSimulated(rowsForChoice(archivePrompt, choice), choice);
          }}
        />
      )}
    </div>
  );
}

/** A pane's folder node from a sample node; a missing node gives an empty folder. */
function sampleFolder(node: ReturnType<typeof findSampleNode>, localSubPath?: string): FolderNode {
  if (node === null) {
    const path = localSubPath === undefined || localSubPath === '' ? SAMPLE_ROOT : `${SAMPLE_ROOT}/${localSubPath}`;
    return { name: LOCAL_SAMPLE.name, kind: 'folder', mod: '', path, id: `l:${path}`, children: [] };
  }
  return { ...node, children: node.children ?? [] };
}

