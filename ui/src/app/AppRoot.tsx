// The page's root: composes one hook per topic (accounts, Frame.io shares, the Browser's
// folders, integrity marks, watches and sync runs, copy flow and dock, update prompt), holds
// only what crosses topics (tab, open dialog, settings, sync mode, filter, version), runs the
// start-up steps in their order and lays out the frame. Children are functions of their
// props and report actions through callbacks; actions that span topics are composed here.

import { useEffect, useRef, useState } from 'react';
import { Icons } from '../components/Icons';
import { LiveRegion, useAnnouncer } from '../components/LiveRegion';
import { ConnectDialog } from '../features/accounts/ConnectDialog';
import { ProviderRail } from '../features/accounts/ProviderRail';
import { useAccounts } from '../features/accounts/useAccounts';
import {
  PROVIDERS,
  dialogFor,
  providerClick,
  providerInfoOf,
  type ProviderInfo,
  type RailProvider,
} from '../lib/providers';
import { deviceLabel } from '../lib/format';
import { Gutter } from '../features/browser/Gutter';
import { LocalPane } from '../features/browser/LocalPane';
import { RemotePane } from '../features/browser/RemotePane';
import { useBrowsing } from '../features/browser/useBrowsing';
import { totalSize } from '../lib/rows';
import { FileInfoDialog } from '../features/media-check/FileInfoDialog';
import { useIntegrity } from '../features/media-check/useIntegrity';
import { SAMPLE_ACCOUNT, SAMPLE_LOCAL_PREFIX, SAMPLE_ROOT } from '../lib/sampleTree';
import { SETTINGS_DEFAULTS, type Settings } from '../lib/settings';
import { CopyConflictDialog } from '../features/copy/CopyConflictDialog';
import { useCopyFlow } from '../features/copy/useCopyFlow';
import { FrameioSharesDialog } from '../features/frameio/FrameioSharesDialog';
import { useFrameioShares } from '../features/frameio/useFrameioShares';
import { CopyChangedDialog } from '../features/preview/CopyChangedDialog';
import { SettingsDialog } from '../features/settings/SettingsDialog';
import { TransferDockOf } from '../features/transfers/TransferDock';
import { useRunNews } from '../lib/progressBatch';
import { UpdateBanner } from '../features/update/UpdateBanner';
import { useUpdatePrompt } from '../features/update/useUpdatePrompt';
import { AddWatchDialog, type NewWatch, type WatchSource } from '../features/watches/AddWatchDialog';
import { WatchesView } from '../features/watches/WatchesView';
import { useWatches } from '../features/watches/useWatches';
import { remoteNameOf, unreachableOf, unreachableText, watchProviderOf, type Unreachable } from '../features/watches/watchLogic';
import { hideWindow, minimizeWindow, readAppVersion, toggleMaximizeWindow } from '../lib/core';
import type { ProviderId } from '../lib/types';
import { LIVE, isWindowsPlatform } from './runMode';
import { TitleBar, type SyncMode } from './TitleBar';
import { Toolbar, type WorkspaceTab } from './Toolbar';
import { useWatchRunNews } from './watchRunNews';

export type OpenDialog = 'addwatch' | 'settings' | 'connect' | 'frameiolink' | 'archive' | null;

/** The run mode of this page load (preview when false). */
const live = LIVE;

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

  // The topics, in the order their values are needed. The links between them are closures
  // that run from handlers and answers only, after every hook of the rendering has run.
  const accounts = useAccounts(live);
  const { currentProvider, connected, liveConnected, providerInfo } = accounts;
  // The provider shown as of the last change, for actions that run from earlier renderings'
  // closures (answers of start-up steps).
  const shownProvider = useRef(currentProvider);
  useEffect(() => {
    shownProvider.current = currentProvider;
  });
  const frameio = useFrameioShares({
    beforeChange: () => copy.dropWaitingFrameio(),
    setAccounts: accounts.setAccounts,
    showShare: () => {
      showProviderRoot('frameio');
      browsing.relistRemote();
    },
    relistIfShown: (shareChanged) => {
      if (currentProvider === 'frameio') {
        browsing.emptyRemote();
        browsing.relistRemote();
        if (shareChanged) browsing.clearSelection();
      }
    },
    closeDialog: () => setOpenDialog(null),
  });

  const browsing = useBrowsing({
    live,
    connected,
    provider: currentProvider,
    providerName: providerInfo.name,
    activeShareLink: frameio.activeLink,
    skipMetadata: settings.skipMetadata,
  });
  const { currentRemotePath, localSubPath, selectedRows, destRoot, localFolder, hasDest } = browsing;
  // Rows still shown from the previous folder while the next loads are not copied.
  const canCopy = selectedRows.length > 0 && hasDest && browsing.remoteSettled;
  const copySelected = () => {
    if (browsing.remoteSettled) copy.copySelected(selectedRows);
  };
  const previewNewRows = live ? [] : browsing.remoteNode.children.filter((r) => r.kind !== 'folder' && r.state === 'new');
  const previewNewCount = live ? null : previewNewRows.length;

  const integrity = useIntegrity(live, { folder: localFolder, rows: browsing.localRows, rowsFolder: browsing.localRowsFolder });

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
      expandDock: () => copy.expandDock(),
      showRefusedRun: (path, name, message) => copy.showRefusedRun(path, name, message),
      runStarts: (run) => copy.runStarts(run),
      showBrowser: () => setActiveTab('browser'),
      showWatches: () => setActiveTab('watches'),
      accountIdNow: accounts.accountIdNow,
      unreachableText: whyText,
    },
  );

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
  );

  const update = useUpdatePrompt(live);

  // The live region: the ends of runs, failed files and refused actions as they happen.
  const announcer = useAnnouncer();
  useRunNews(copy.queue, announcer.say);
  useWatchRunNews(watches.runStatus, watches.watchDirs, announcer.say);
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

  function showProviderRoot(id: ProviderId) {
    accounts.setCurrentProvider(id);
    shownProvider.current = id;
    browsing.showRoot();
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

  const windowAction = (op: () => Promise<void>) => () => void op().catch(() => undefined);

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
        previewNewCount={previewNewCount}
        onCopyNew={() => copy.previewCopy(previewNewRows)}
        showSyncNow={liveConnected && syncMode === 'show' && (watches.activeWatch !== null || destRoot !== null)}
        onSyncNow={() => watches.syncNow()}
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
          providers={accounts.railProviders}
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
              {watches.watchDirs.length > 0 && <span className="cf-tab-badge">{watches.watchDirs.length}</span>}
            </button>
          </div>
          <WatchesView
            watchDirs={watches.watchDirs}
            status={watches.runStatus}
            scans={watches.scans.scans}
            selectedId={watches.scans.selectedId}
            onSelectWatch={watches.scans.select}
            integrity={watches.scans.integrity}
            onRefresh={watches.scans.refresh}
            unreachable={(w) => unreachableOf(w, watchReach)}
            unreachableText={whyText}
            shareName={frameio.shareName}
            onOpenInBrowser={watches.openInBrowser}
            onDelete={watches.remove}
            onSyncNow={live ? (id) => watches.syncNow(id) : undefined}
            onAdd={() => {
              setActiveTab('browser');
              openAddWatchDialog();
            }}
            filter={filterText}
            hidden={activeTab !== 'watches'}
            listRead={watches.listRead}
            onLoadAgain={watches.load}
            unreadCount={watches.unreadCount}
          />
          {activeTab === 'browser' && (
            <div className="cf-panes">
              <RemotePane
                node={browsing.remoteNode}
                path={currentRemotePath}
                onNavigate={browsing.navigateRemote}
                selection={browsing.selection}
                onToggle={browsing.toggleRow}
                onToggleAll={browsing.toggleAll}
                filter={filterText}
                rootLabel={live ? providerInfo.name : SAMPLE_ROOT}
                subLabel={accounts.accountLabel}
                loading={live && browsing.remoteLoading}
                selectable={browsing.remoteSettled}
                errorText={live ? browsing.remoteError : null}
                notice={browsing.otherShare !== null ? whyText({ kind: 'otherShare', link: browsing.otherShare }) : null}
                needsConnect={accounts.needsConnect}
                signOutFailure={accounts.signOutFailure}
                onConnect={() => openProviderDialog(currentProvider)}
                watchedPaths={watches.watchedPaths}
                preview={!live}
              />
              <Gutter
                count={selectedRows.length}
                size={totalSize(selectedRows)}
                hasDest={hasDest}
                ready={browsing.remoteSettled}
                localSubPath={localSubPath}
                localFolder={localFolder}
                onCopy={copySelected}
                onClear={browsing.clearSelection}
              />
              <LocalPane
                node={browsing.localNode}
                path={localSubPath}
                onNavigate={browsing.navigateLocal}
                destPath={live ? (localFolder ?? 'No destination chosen') : SAMPLE_LOCAL_PREFIX + localSubPath}
                filter={filterText}
                rootLabel={browsing.rootLabel}
                hasDest={hasDest}
                onChooseDest={browsing.chooseDestination}
                onInfo={integrity.openFileInfo}
                integrity={integrity.integrity}
                deviceLabel={deviceLabel()}
                errorText={browsing.pickRefusal}
                preview={!live}
              />
            </div>
          )}
          <TransferDockOf
            queue={copy.queue}
            expanded={copy.dockExpanded}
            onToggle={copy.toggleDock}
            paused={copy.paused}
            onPause={live ? undefined : copy.togglePause}
            onClear={copy.clearFinished}
            onCancel={() => {
              watches.cancelRuns();
              copy.cancelAll();
            }}
            watch={watches.summary}
          />
          <LiveRegion announcer={announcer} />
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
      {openDialog === 'addwatch' && addWatchSource !== null && (
        <AddWatchDialog
          source={addWatchSource}
          providerName={providerInfoOf(addWatchSource.provider).name}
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
          account={live ? (accounts.currentAccount?.email ?? null) : SAMPLE_ACCOUNT}
          onDisconnect={live ? () => void disconnectProvider(currentProvider) : undefined}
          accountError={accounts.signOutFailure}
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
      {copy.copyConflicts !== null && (
        <CopyConflictDialog
          conflicts={copy.copyConflicts.conflicts}
          freshCount={copy.copyConflicts.request.rows.length - copy.copyConflicts.conflicts.length}
          destLabel={copy.copyConflicts.request.destLabel}
          onClose={copy.closeConflicts}
          onConfirm={copy.confirmConflicts}
        />
      )}
      {openDialog === 'archive' && copy.archivePrompt !== null && (
        <CopyChangedDialog
          prompt={copy.archivePrompt}
          onClose={() => setOpenDialog(null)}
          onConfirm={(choice) => {
            setOpenDialog(null);
            copy.queueChoice(choice);
          }}
        />
      )}
    </div>
  );
}
