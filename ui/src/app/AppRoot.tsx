// The page's root: composes one hook per topic (accounts, Frame.io shares, the Browser's
// folders, integrity marks, copy flow and dock, watches and sync runs, update prompt), holds
// only what crosses topics (tab, open dialog, settings, sync mode, filter, version), runs the
// start-up steps in their order and lays out the frame. The hooks are called in the order
// their values are needed, and each is linked only to those before it; an action that spans
// topics is composed here. Children are functions of their props and report actions through
// callbacks: the title bar, the toolbar, the rail, the two tabs (`BrowserWorkspace`,
// `WatchesTab`), the dock and the dialogs (`Dialogs`).

import { useEffect, useRef, useState } from 'react';
import { Icons } from '../components/Icons';
import { LiveRegion } from '../components/LiveRegion';
import { ProviderRail } from '../features/accounts/ProviderRail';
import { useAccounts } from '../features/accounts/useAccounts';
import { PROVIDERS, dialogFor, providerClick, providerInfoOf, type ProviderInfo, type RailProvider } from '../lib/providers';
import { useBrowsing } from '../features/browser/useBrowsing';
import { useIntegrity } from '../features/media-check/useIntegrity';
import { SAMPLE_ACCOUNT } from '../lib/sampleTree';
import { SETTINGS_DEFAULTS, type Settings } from '../lib/settings';
import { useCopyFlow } from '../features/copy/useCopyFlow';
import { TransferFeed } from '../features/copy/TransferFeed';
import { useFrameioShares } from '../features/frameio/useFrameioShares';
import { TransferDockOf } from '../features/transfers/TransferDock';
import { UpdateBanner } from '../features/update/UpdateBanner';
import { useUpdatePrompt } from '../features/update/useUpdatePrompt';
import type { NewWatch, WatchSource } from '../features/watches/AddWatchDialog';
import { useWatches } from '../features/watches/useWatches';
import { remoteNameOf, unreachableText, watchProviderOf, type Unreachable } from '../features/watches/watchLogic';
import {
  cancelTransfers,
  hideWindow,
  listenWatchScan,
  loadWatchDirs,
  minimizeWindow,
  probeMedia,
  providerLatestCursor,
  providerPollChanges,
  readAppVersion,
  saveWatchDirs,
  startCopy,
  syncDir,
  toggleMaximizeWindow,
  watchStatus,
} from '../lib/core';
import { sleepMs } from '../features/watches/syncRuns';
import type { ProviderId } from '../lib/types';
import { BrowserWorkspace } from './BrowserWorkspace';
import { Dialogs, type OpenDialog } from './Dialogs';
import { createPageRuns } from './pageRuns';
import { LIVE, isWindowsPlatform } from './runMode';
import { TitleBar, type SyncMode } from './TitleBar';
import { Toolbar, type WorkspaceTab } from './Toolbar';
import { WatchesTab } from './WatchesTab';

/** The workspace's tabs, in order. */
const WORKSPACE_TABS: readonly { tab: WorkspaceTab; label: string; Icon: (typeof Icons)['folder'] }[] = [
  { tab: 'browser', label: 'Browser', Icon: Icons.folder },
  { tab: 'watches', label: 'Watches', Icon: Icons.eye },
];

/** The run mode of this page load (preview when false). */
const live = LIVE;

/** The page's runs over the core's commands. */
const newPageRuns = () =>
  createPageRuns(live, {
    copies: { startCopy, syncDir, cancelTransfers, now: Date.now },
    runs: { syncDir, latestCursor: providerLatestCursor, poll: providerPollChanges, sleep: sleepMs, now: Date.now, log: console.error },
    watchList: { load: loadWatchDirs, save: saveWatchDirs },
    scans: { watchStatus, listenWatchScan, probe: probeMedia },
  });

export function AppRoot() {
  const [syncMode, setSyncMode] = useState<SyncMode>('show');
  const [activeTab, setActiveTab] = useState<WorkspaceTab>('browser');
  const [openDialog, setOpenDialog] = useState<OpenDialog>(null);
  const [dialogProvider, setDialogProvider] = useState<ProviderInfo | null>(null);
  const [settings, setSettings] = useState<Settings>(SETTINGS_DEFAULTS);
  const [filterText, setFilterText] = useState('');
  const [appVersion, setAppVersion] = useState('');
  // The add-watch dialog's source: the folder and provider shown when it opened.
  const [addWatchSource, setAddWatchSource] = useState<WatchSource | null>(null);
  const startupStarted = useRef(false);
  // Every run the page starts, Cancel and their announcement: made once, outside the tree.
  const [runs] = useState(newPageRuns);
  useEffect(() => () => runs.stop(), [runs]);

  const accounts = useAccounts(live);
  const { currentProvider, connected, liveConnected, providerInfo } = accounts;
  // The provider shown as of the last change, for actions that run from earlier renderings'
  // closures (answers of start-up steps).
  const shownProvider = useRef(currentProvider);
  useEffect(() => {
    shownProvider.current = currentProvider;
  });

  const frameio = useFrameioShares(live, accounts.setAccounts);

  const browsing = useBrowsing({
    live,
    connected,
    provider: currentProvider,
    providerName: providerInfo.name,
    activeShareLink: frameio.activeLink,
    skipMetadata: settings.skipMetadata,
  });
  const { currentRemotePath, localSubPath, selectedRows, destRoot, localFolder, hasDest } = browsing;

  const integrity = useIntegrity(live, { folder: localFolder, rows: browsing.localRows, rowsFolder: browsing.localRowsFolder });

  const copy = useCopyFlow(
    {
      live,
      liveConnected,
      settings,
      provider: currentProvider,
      activeShareLink: frameio.activeLink,
      remotePath: currentRemotePath,
      destRoot,
      localFolder,
      localSubPath,
      localRows: browsing.localRows,
      localRowsFolder: browsing.localRowsFolder,
      localListFailure: browsing.localListFailure,
      rootLabel: browsing.rootLabel,
    },
    {
      chooseDestination: browsing.chooseDestination,
      clearSelection: browsing.clearSelection,
      relistLocal: browsing.relistLocal,
      openArchiveDialog: () => setOpenDialog('archive'),
    },
    runs,
  );

  /** Shows a provider's root: no rows, no selection. */
  function showProviderRoot(id: ProviderId) {
    accounts.setCurrentProvider(id);
    shownProvider.current = id;
    browsing.showRoot();
  }

  // What the watches can reach: each runs only while its own provider (and share) is there.
  const watchReach = {
    live,
    signedIn: new Set(accounts.railProviders.filter((p) => p.connected).map((p) => p.id)),
    share: frameio.activeLink,
  };
  const whyText = (why: Unreachable) => unreachableText(why, (id) => providerInfoOf(id).name, frameio.shareName);
  const watches = useWatches(
    {
      live,
      liveConnected,
      syncMode,
      settings,
      remotePath: currentRemotePath,
      localFolder,
      destRoot,
      provider: currentProvider,
      remoteShare: browsing.remoteShare,
      reach: watchReach,
      accountsKnown: !accounts.connecting,
      sharesKnown: frameio.loaded,
      watchesShown: activeTab === 'watches',
    },
    {
      // A watch is shown at its own provider, so its folder is never listed at another.
      showPair: (watch) => {
        const id = watchProviderOf(watch);
        if (id !== shownProvider.current) showProviderRoot(id);
        browsing.showPair(watch.remotePath, watch.dest, id === 'frameio' ? (watch.shareLink ?? null) : null);
      },
      chooseDestination: browsing.chooseDestination,
      expandDock: copy.expandDock,
      showRefusedRun: copy.showRefusedRun,
      showBrowser: () => setActiveTab('browser'),
      showWatches: () => setActiveTab('watches'),
      accountIdNow: accounts.accountIdNow,
      unreachableText: whyText,
    },
    runs,
  );

  const update = useUpdatePrompt(live, runs.announcer.say);

  const isWindows = isWindowsPlatform(typeof navigator === 'undefined' ? undefined : navigator);

  // Start-up: each step on its own, answers in any order, every failure swallowed. The
  // topics' own effects send nothing before it on the first rendering.
  useEffect(() => {
    if (startupStarted.current) return;
    startupStarted.current = true;
    if (live) {
      accounts.checkAtStartup();
      frameio.load();
    }
    readAppVersion().then(setAppVersion, () => undefined);
    if (live) watches.load();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- start-up runs once per page load
  }, []);

  // Actions that span topics.

  // Rows still shown from the previous folder while the next loads are not copied.
  const canCopy = selectedRows.length > 0 && hasDest && browsing.remoteSettled;
  const copySelected = () => {
    if (browsing.remoteSettled) copy.copySelected(selectedRows);
  };
  const previewNewRows = live ? [] : browsing.remoteNode.children.filter((r) => r.kind !== 'folder' && r.state === 'new');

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
    const account = await accounts.connect(id, () => {
      showProviderRoot(id);
      browsing.relistRemote();
    });
    return { email: account.email };
  }

  // The Settings dialog's "Disconnect" (live only).
  async function disconnectProvider(id: ProviderId) {
    await accounts.disconnect(id, () => {
      if (id === 'frameio') frameio.forgetActive();
      browsing.reset();
      copy.clearEndedTransfers();
    });
  }

  // The Frame.io shares dialog's actions. Each may change the share the core serves, so a
  // Frame.io copy still waiting for its question or listing is dropped before the core is asked.
  function showActiveShare() {
    showProviderRoot('frameio');
    browsing.relistRemote();
  }

  function addShare(link: string) {
    copy.dropWaitingFrameio();
    return frameio.add(link, showActiveShare);
  }

  function pickShare(link: string) {
    copy.dropWaitingFrameio();
    return frameio.pick(link, () => {
      showActiveShare();
      setOpenDialog(null);
    });
  }

  // The Frame.io folder shown is listed again; another share active now also clears the selection.
  function removeShare(link: string) {
    copy.dropWaitingFrameio();
    return frameio.remove(link, (shareChanged) => {
      if (currentProvider !== 'frameio') return;
      browsing.emptyRemote();
      browsing.relistRemote();
      if (shareChanged) browsing.clearSelection();
    });
  }

  function addWatch(w: NewWatch) {
    watches.add(w);
    setActiveTab('browser');
    setOpenDialog(null);
  }

  function openAddWatchDialog() {
    setAddWatchSource({
      provider: currentProvider,
      path: currentRemotePath,
      name: remoteNameOf(currentRemotePath, providerInfo.name),
      share: browsing.remoteShare,
    });
    setOpenDialog('addwatch');
  }

  function addWatchFromBrowser() {
    setActiveTab('browser');
    openAddWatchDialog();
  }

  const windowAction = (op: () => Promise<void>) => () => void op().catch(() => undefined);
  const closeDialog = () => setOpenDialog(null);

  return (
    <div className={settings.colorblind ? 'app-root colorblind' : 'app-root'}>
      <TitleBar
        isWindows={isWindows}
        appVersion={appVersion}
        provider={providerInfo}
        accountLabel={accounts.accountLabel}
        connecting={accounts.connecting}
        connected={!live || connected}
        syncMode={syncMode}
        onSyncMode={setSyncMode}
        onMinimize={windowAction(minimizeWindow)}
        onToggleMaximize={windowAction(toggleMaximizeWindow)}
        onHide={windowAction(hideWindow)}
      />
      <Toolbar
        tab={activeTab}
        activeWatch={watches.activeWatch}
        watchCount={watches.watchDirs.length}
        watchListRead={watches.listRead.kind}
        onOpenWatches={() => setActiveTab('watches')}
        onRefresh={browsing.refresh}
        previewNewCount={live ? null : previewNewRows.length}
        onCopyNew={() => copy.previewCopy(previewNewRows)}
        showSyncNow={liveConnected && syncMode === 'show' && (watches.activeWatch !== null || destRoot !== null)}
        syncNowBusy={watches.syncNowBusy}
        onSyncNow={() => watches.syncNow()}
        autoWaits={syncMode === 'auto' ? watches.loopWaits : null}
        showShares={currentProvider === 'frameio'}
        shareCount={frameio.shares.length}
        onShares={() => openProviderDialog('frameio')}
        providerName={providerInfo.name}
        onWatchFolder={openAddWatchDialog}
        selectedCount={selectedRows.length}
        canCopy={canCopy}
        hasDest={hasDest}
        onCopy={copySelected}
        showSyncAll={watches.canSyncAll}
        onSyncAll={watches.syncAll}
        onAddWatch={addWatchFromBrowser}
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
          providers={accounts.railProviders}
          current={currentProvider}
          onSelect={selectProvider}
          onSettings={() => setOpenDialog('settings')}
        />
        <main className="cf-workspace">
          <div className="cf-tabs" role="tablist">
            {WORKSPACE_TABS.map(({ tab, label, Icon }) => (
              <button
                key={tab}
                type="button"
                role="tab"
                aria-selected={activeTab === tab}
                className={activeTab === tab ? 'cf-tab cf-tab-on' : 'cf-tab'}
                onClick={() => setActiveTab(tab)}
              >
                <Icon size={14} />
                {label}
                {tab === 'watches' && watches.watchDirs.length > 0 && <span className="cf-tab-badge">{watches.watchDirs.length}</span>}
              </button>
            ))}
          </div>
          <WatchesTab
            live={live}
            watchDirs={watches.watchDirs}
            status={watches.runStatus}
            scans={watches.scans.scans}
            selectedId={watches.scans.selectedId}
            onSelectWatch={watches.scans.select}
            integrity={watches.scans.integrity}
            onRefresh={watches.scans.refresh}
            onOpenInBrowser={watches.openInBrowser}
            onDelete={watches.remove}
            onSyncNow={watches.syncNow}
            listRead={watches.listRead}
            onLoadAgain={watches.load}
            unreadCount={watches.unreadCount}
            reach={watchReach}
            unreachableText={whyText}
            shareName={frameio.shareName}
            filter={filterText}
            hidden={activeTab !== 'watches'}
            onAdd={addWatchFromBrowser}
          />
          {activeTab === 'browser' && (
            <BrowserWorkspace
              live={live}
              folders={browsing}
              filter={filterText}
              providerName={providerInfo.name}
              accountLabel={accounts.accountLabel}
              needsConnect={accounts.needsConnect}
              signOutFailure={accounts.signOutFailure}
              onConnect={() => openProviderDialog(currentProvider)}
              notice={browsing.otherShare !== null ? whyText({ kind: 'otherShare', link: browsing.otherShare }) : null}
              watchedPaths={watches.watchedPaths}
              onCopy={copySelected}
              marks={integrity.integrity}
              onInfo={integrity.openFileInfo}
            />
          )}
          <TransferDockOf
            queue={runs.dock}
            expanded={copy.dockExpanded}
            onToggle={copy.toggleDock}
            paused={copy.paused}
            onPause={live ? undefined : copy.togglePause}
            onClear={copy.clearFinished}
            onCancel={runs.cancel}
            watch={watches.summary}
          />
          {/* The live region: the ends of runs and failed files as they happen. */}
          <LiveRegion announcer={runs.announcer} />
          <TransferFeed feed={copy.feed} />
        </main>
      </div>
      <Dialogs
        open={openDialog}
        onClose={closeDialog}
        provider={dialogProvider}
        onAuthorize={authorizeProvider}
        addWatch={{ source: addWatchSource, defaultDest: destRoot, onCreate: addWatch }}
        settings={{
          settings,
          onChange: setSettings,
          account: live ? (accounts.currentAccount?.email ?? null) : SAMPLE_ACCOUNT,
          onDisconnect: live ? () => void disconnectProvider(currentProvider) : undefined,
          accountError: accounts.signOutFailure,
          providerName: providerInfo.name,
          providerShort: providerInfo.short,
          providerColor: providerInfo.color,
          appVersion,
          onCheckUpdate: live ? update.checkFromSettings : undefined,
        }}
        shares={{ shares: frameio.shares, active: frameio.activeLink, onAdd: addShare, onPick: pickShare, onRemove: removeShare }}
        fileInfo={integrity.fileInfo}
        onCloseFileInfo={integrity.closeFileInfo}
        conflicts={copy.question}
        onCloseConflicts={copy.closeConflicts}
        onConfirmConflicts={copy.confirmConflicts}
        archivePrompt={copy.archivePrompt}
        onArchiveChoice={copy.queueChoice}
      />
    </div>
  );
}
