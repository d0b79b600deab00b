// The Watches tab: the side list of watches and the file panel of the selected one. The
// view owns its scans: one current scan (by random id) whose "watch-scan" messages and
// answer it takes; every other scan's messages, answers and failures change nothing. A
// watch is scanned and synced only in live mode while its own provider is signed in,
// whichever provider is shown; a watch not scanned keeps no file list.

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { Icons } from '../../components/Icons';
import { VirtualRows, useVirtualRows } from '../../components/VirtualRows';
import { listenWatchScan, watchStatus, type StopListening } from '../../lib/core';
import type { ProviderId, WatchEntry, WatchScanMessage } from '../../lib/types';
import { providerInfoOf } from '../../lib/providers';
import { formatSize, kindFromName } from '../../lib/format';
import { MessageRow } from '../../components/TableParts';
import { absoluteFolderOf } from '../../lib/paths';
import { ROW_HEIGHT } from '../../lib/rows';
import { kindStyle } from '../../components/kinds';
import { checkIntegrity, type IntegrityMap } from '../../lib/integrity';
import { createBatcher, type Batcher } from '../../lib/progressBatch';
import type { WatchDir, WatchListRead } from './watchDirs';
import {
  NO_SCAN,
  applyScanMessages,
  countStates,
  groupFiles,
  newUuid,
  watchProviderOf,
  watchStatusLine,
  type FileState,
  type WatchFile,
  type WatchRunStatus,
  type WatchScanState,
} from './watchLogic';

export interface WatchesViewProps {
  watchDirs: readonly WatchDir[];
  status: Readonly<Record<string, WatchRunStatus>>;
  activeWatchId: string | null;
  /** Live mode (preview scans and syncs nothing). */
  live: boolean;
  /** The providers signed in now; a watch works only while its own is. */
  signedIn: readonly ProviderId[];
  onSelect: (id: string) => void;
  onDelete: (id: string) => void;
  /** Given in live mode; offered on each watch whose provider is signed in. */
  onSyncNow?: (id: string) => void;
  onDiff: (id: string, count: number) => void;
  onAdd: () => void;
  filter: string;
  hidden: boolean;
  skipMetadata: boolean;
  /** Whether the saved list has been read; until then the view says so. */
  listRead: WatchListRead;
  onLoadAgain: () => void;
}

const NO_DEST = 'No destination chosen';

const STATE_LABELS: Record<FileState, string> = { checking: 'Checking', new: 'New', changed: 'Changed', synced: 'Synced' };

function StateBadge(props: { state: FileState; children?: ReactNode }) {
  return (
    <span className={`cf-state cf-state-${props.state}`}>
      {props.state === 'checking' && <span className="cf-watch-spin cf-watch-spin-sm" />}
      {props.children ?? STATE_LABELS[props.state]}
    </span>
  );
}

export function StateCounts(props: { files: readonly { state: string }[]; role?: 'cell' }) {
  const c = countStates(props.files);
  const order: [FileState, number][] = [['checking', c.checking], ['new', c.new], ['changed', c.changed], ['synced', c.synced]];
  return (
    <span className="cf-wv-counts" role={props.role}>
      {order
        .filter(([, n]) => n > 0)
        .map(([state, n]) => (
          <span key={state} className={`cf-state cf-state-${state}`}>
            {n} {state}
          </span>
        ))}
    </span>
  );
}

function StatusLineView(props: { run: WatchRunStatus; scan: WatchScanState }) {
  const line = watchStatusLine(props.run, props.scan);
  switch (line.kind) {
    case 'syncing':
    case 'checking':
      return (
        <>
          <span className="cf-watch-spin cf-watch-spin-sm" />
          {line.text}
        </>
      );
    case 'failed':
      return (
        <span title={line.title}>
          <Icons.alert size={11} style={{ color: 'var(--danger-500)' }} /> {line.text}
        </span>
      );
    case 'uptodate':
      return (
        <>
          <Icons.check size={11} style={{ color: 'var(--success-500)' }} /> {line.text}
        </>
      );
    case 'pending':
      return (
        <>
          <Icons.alert size={11} style={{ color: 'var(--warning-500)' }} /> {line.text}
        </>
      );
    case 'result': {
      const Icon = line.tone === 'success' ? Icons.check : Icons.alert;
      return (
        <>
          <Icon size={11} style={{ color: `var(--${line.tone}-500)` }} /> {line.text}
          {line.when !== null && <span className="cf-dim"> · {line.when}</span>}
        </>
      );
    }
    default:
      return (
        <>
          <Icons.clock size={11} /> {line.text}
        </>
      );
  }
}

export function WatchItem(props: {
  watch: WatchDir;
  selected: boolean;
  status: WatchRunStatus;
  diff: WatchScanState;
  canSync: boolean;
  onSelect: () => void;
  onOpenBrowser: () => void;
  onSyncNow?: () => void;
  onDelete: () => void;
}) {
  const { watch } = props;
  return (
    <div
      className={props.selected ? 'cf-wv-item cf-wv-item-on' : 'cf-wv-item'}
      data-watch={watch.id}
      onClick={props.onSelect}
    >
      <div className="cf-wv-item-top">
        {/* The keyboard's way to select the item, which a click anywhere on it also does. */}
        <button
          type="button"
          className="cf-wv-item-pick"
          aria-pressed={props.selected}
          onClick={(e) => {
            e.stopPropagation();
            props.onSelect();
          }}
        >
          <span className="cf-wv-item-name" title={watch.remoteName}>
            {watch.remoteName}
          </span>
        </button>
        {watch.archive && (
          <span className="cf-arch-tag" title="Previous versions archived on change">
            <Icons.archive size={11} />
            Archive
          </span>
        )}
      </div>
      <div className="cf-wv-item-dest eg-mono cf-dim" title={watch.dest}>
        <Icons.arrowRight size={11} />
        {watch.dest}
      </div>
      <div className="cf-wv-item-status">
        <StatusLineView run={props.status} scan={props.diff} />
      </div>
      <div className="cf-wv-item-foot" onClick={(e) => e.stopPropagation()}>
        {props.onSyncNow && (
          <button
            type="button"
            className="cf-mini-btn"
            title="Copy new/changed files now — runs regardless of Show/Auto mode"
            disabled={props.status.syncing === true}
            onClick={props.onSyncNow}
          >
            <Icons.refresh size={12} />
            Sync now
          </button>
        )}
        <span style={{ flex: 1 }} />
        <button type="button" className="cf-map-iconbtn" title="Load this watch into the Browser" aria-label="Load this watch into the Browser" onClick={props.onOpenBrowser}>
          <Icons.folderOpen size={13} />
        </button>
        <button type="button" className="cf-map-iconbtn" title="Remove watch" aria-label="Remove watch" onClick={props.onDelete}>
          <Icons.x size={13} />
        </button>
      </div>
    </div>
  );
}

function IntegrityMark(props: { state: string | undefined }) {
  if (props.state === 'bad') {
    return (
      <span className="cf-state" style={{ color: 'var(--danger-500)' }} title="Failed the integrity check — may be corrupt">
        Corrupt
      </span>
    );
  }
  if (props.state === 'checking') return <span className="cf-watch-spin cf-watch-spin-sm" title="Checking integrity…" />;
  if (props.state === 'ok') {
    return (
      <span title="Integrity check passed" style={{ color: 'var(--success-500)', display: 'inline-flex' }}>
        <Icons.checkCircle size={12} />
      </span>
    );
  }
  return null;
}

export function WatchFilesPanel(props: {
  watch: WatchDir;
  diff: WatchScanState;
  groups: { folder: string; files: WatchFile[] }[];
  /** The watch can be scanned: live mode with its provider signed in. */
  live: boolean;
  preview: boolean;
  filter: string;
  onRefresh: () => void;
  integrity: IntegrityMap;
}) {
  const { watch, diff } = props;
  const tbody = useRef<HTMLDivElement>(null);
  let message: ReactNode = null;
  let lines = 0; // the table's rows below its heading
  if (diff.loading && diff.files === null) {
    message = (
      <>
        <span className="cf-watch-spin" /> Listing files…
      </>
    );
  } else if (diff.error !== null) {
    message = diff.error;
  } else if (props.live) {
    if (diff.files !== null && diff.files.length === 0) message = 'This folder is empty.';
    else if (props.groups.length === 0) message = props.filter !== '' ? 'No files match your search' : 'No files.';
    else lines = props.groups.reduce((n, g) => n + 1 + g.files.length, 0);
  } else if (props.preview) {
    message = 'File-level status is available in the desktop app.';
  } else {
    message = `Connect your ${providerInfoOf(watchProviderOf(watch)).name} to check this watch.`;
  }
  return (
    <>
      <div className="cf-pane-head">
        <div className="cf-pane-title">
          <div className="cf-pane-ico">
            <Icons.eye size={15} />
          </div>
          <div>
            <div className="cf-pane-name" title={watch.remoteName}>
              {watch.remoteName}
            </div>
            <div className="cf-pane-sub eg-mono" title={watch.dest}>
              → {watch.dest}
            </div>
          </div>
        </div>
        <div className="cf-pane-meta">
          {diff.files !== null && diff.files.length > 0 && <StateCounts files={diff.files} />}
          <button type="button" className="cf-mini-btn" disabled={diff.loading || !props.live} onClick={props.onRefresh}>
            <Icons.refresh size={12} />
            Refresh
          </button>
        </div>
      </div>
      <div className="cf-table cf-table-watch" role="table" aria-label="Watch files" aria-rowcount={1 + (message !== null ? 1 : lines)}>
        <div className="cf-thead" role="row" aria-rowindex={1}>
          <div role="columnheader">Name</div>
          <div className="cf-ta-right" role="columnheader">
            Size
          </div>
          <div role="columnheader">State</div>
        </div>
        <div className="cf-tbody" ref={tbody} role="rowgroup" tabIndex={0} aria-label="Watch file list">
          {message !== null ? (
            <MessageRow>{message}</MessageRow>
          ) : (
            <GroupedFiles watch={watch} groups={props.groups} integrity={props.integrity} scrollRef={tbody} />
          )}
        </div>
      </div>
    </>
  );
}

type FileGroup = { folder: string; files: WatchFile[] };

/** The lines of the grouped list: each group's heading, then its files. */
type ListLine = { group: FileGroup; file?: undefined } | { group?: undefined; file: WatchFile };

function linesOf(groups: readonly FileGroup[]): ListLine[] {
  const lines: ListLine[] = [];
  for (const group of groups) {
    lines.push({ group });
    for (const file of group.files) lines.push({ file });
  }
  return lines;
}

// A group heading's usual height (a file line is a `cf-row`); every drawn line is measured.
const GROUP_LINE = 33;

/** The groups of the file panel; only the lines in view are drawn. */
function GroupedFiles(props: {
  watch: WatchDir;
  groups: readonly FileGroup[];
  integrity: IntegrityMap;
  scrollRef: RefObject<HTMLDivElement | null>;
}) {
  const lines = useMemo(() => linesOf(props.groups), [props.groups]);
  const drawn = useVirtualRows({
    count: lines.length,
    scrollRef: props.scrollRef,
    size: useCallback((i: number) => (lines[i].group ? GROUP_LINE : ROW_HEIGHT), [lines]),
    measured: true,
    key: useCallback((i: number) => {
      const line = lines[i];
      return line.group ? `g:${line.group.folder}` : `f:${line.file.path}`;
    }, [lines]),
  });
  return (
    <VirtualRows
      rows={drawn}
      row={(index, key) => {
        const { group, file } = lines[index];
        if (group) {
          return (
            <div
              key={key}
              className="cf-wv-grouprow"
              role="row"
              aria-rowindex={index + 2}
              data-key={key}
              data-index={index}
              ref={drawn.measureRef}
            >
              <Icons.folder size={13} />
              <span className="cf-wv-grouprow-name" role="rowheader" title={group.folder === '' ? props.watch.remoteName : group.folder}>
                {group.folder === '' ? props.watch.remoteName : group.folder}
              </span>
              <StateCounts files={group.files} role="cell" />
            </div>
          );
        }
        const style = kindStyle(kindFromName(file.name));
        const KindIcon = Icons[style.icon];
        return (
          <div
            key={key}
            className="cf-row"
            role="row"
            aria-rowindex={index + 2}
            data-file={file.name}
            data-key={key}
            data-index={index}
            ref={drawn.measureRef}
          >
            <div className="cf-name" role="cell">
              <span className="cf-name-ico" style={{ color: style.tint }}>
                <KindIcon size={16} />
              </span>
              <span className="cf-name-txt">{file.name}</span>
            </div>
            <div className="cf-dim cf-ta-right eg-mono" role="cell">
              {formatSize(file.size)}
            </div>
            <div className="cf-wv-state" role="cell">
              <IntegrityMark state={file.destPath !== undefined ? props.integrity.get(file.destPath) : undefined} />
              <StateBadge state={file.state} />
            </div>
          </div>
        );
      }}
    />
  );
}

/** What the view says while the saved list is unread: reading, or its failure and a retry. */
function UnreadList(props: { listRead: WatchListRead; onLoadAgain: () => void }) {
  if (props.listRead.kind === 'read') return null;
  if (props.listRead.kind === 'reading') {
    return (
      <div className="cf-watch-empty">
        <span className="cf-watch-spin" />
        <div>Reading the saved watches…</div>
      </div>
    );
  }
  return (
    <div className="cf-watch-empty">
      <div role="alert">
        <Icons.alert size={22} style={{ color: 'var(--danger-500)' }} />
        <div>The saved watches could not be read.</div>
        <div className="cf-dim" style={{ overflowWrap: 'anywhere' }}>
          {props.listRead.reason}
        </div>
      </div>
      <div className="cf-dim">Changes are not saved until the list is read.</div>
      <button type="button" className="cf-btn cf-btn-primary" onClick={props.onLoadAgain}>
        <Icons.refresh size={14} />
        Load again
      </button>
    </div>
  );
}

function filesOfAnswer(answer: unknown): WatchFile[] {
  const list = Array.isArray(answer) ? (answer as WatchEntry[]) : [];
  return list.map((e) => ({ path: e.path, name: e.name, size: e.size, state: e.state, destPath: e.dest_path }));
}

export function WatchesView(props: WatchesViewProps) {
  const { watchDirs, activeWatchId, hidden } = props;
  const canSyncWatch = (w: WatchDir, p: WatchesViewProps = props) => p.live && p.signedIn.includes(watchProviderOf(w));
  const [selectedWatchId, setSelectedWatchId] = useState<string | null>(null);
  const [scanStates, setScanStates] = useState<Readonly<Record<string, WatchScanState>>>({});
  const [watchIntegrity, setWatchIntegrity] = useState<IntegrityMap>(new Map());
  const currentScan = useRef<{ id: string; watchId: string } | null>(null);
  const stopScanEvents = useRef<StopListening | null>(null);
  // The current scan's messages, one per file, applied once per frame.
  const scanMessages = useRef<Batcher<WatchScanMessage> | null>(null);
  const integrityStarted = useRef<Set<string>>(new Set());
  // The latest props for the scan's callbacks, which outlive the rendering that started them.
  const latest = useRef(props);
  // eslint-disable-next-line react-hooks/refs -- the scan's callbacks outlive the rendering that started them
  latest.current = props;
  const scanStatesRef = useRef(scanStates);
  // eslint-disable-next-line react-hooks/refs -- read by the scans started from effects
  scanStatesRef.current = scanStates;

  const setScan = (watchId: string, change: (s: WatchScanState) => WatchScanState) =>
    setScanStates((all) => ({ ...all, [watchId]: change(all[watchId] ?? NO_SCAN) }));

  function scanWatch(watch: WatchDir) {
    scanMessages.current?.flush(); // what the previous scan received still applies to its watch
    if (!canSyncWatch(watch, latest.current)) return;
    const scan = { id: newUuid(), watchId: watch.id };
    const isCurrent = () => currentScan.current === scan;
    currentScan.current = scan;
    const dest = absoluteFolderOf(watch.dest);
    if (dest === null) {
      // A saved record without a usable folder is never compared against the working folder.
      stopScanEvents.current?.();
      stopScanEvents.current = null;
      setScan(watch.id, () => ({ loading: false, error: NO_DEST, files: null }));
      return;
    }
    setScan(watch.id, () => ({ loading: true, error: null, files: null }));
    setWatchIntegrity(new Map());
    const started = new Set<string>();
    integrityStarted.current = started;
    stopScanEvents.current?.();
    stopScanEvents.current = null;
    const messages = createBatcher<WatchScanMessage>((batch) => setScan(scan.watchId, (s) => applyScanMessages(s, batch)));
    scanMessages.current = messages;
    listenWatchScan((msg) => {
      if (!isCurrent() || msg?.scanId !== scan.id) return;
      messages.push(msg);
    }).then(
      (stop) => {
        if (isCurrent()) stopScanEvents.current = stop;
        else stop();
      },
      () => undefined,
    );
    const finish = () => {
      if (!isCurrent()) return;
      stopScanEvents.current?.();
      stopScanEvents.current = null;
    };
    watchStatus({
      remotePath: watch.remotePath,
      dest,
      subfolders: watch.subfolders,
      scanId: scan.id,
      quick: false,
      skipMetadata: latest.current.skipMetadata,
      provider: watchProviderOf(watch),
    }).then(
      (answer) => {
        if (!isCurrent()) return;
        messages.cancel(); // the answer replaces whatever they would change
        const files = filesOfAnswer(answer);
        setScan(watch.id, () => ({ loading: false, error: null, files }));
        latest.current.onDiff(watch.id, countStates(files).pending);
        const paths = files
          .filter((f) => (f.state === 'synced' || f.state === 'changed') && f.destPath)
          .map((f) => f.destPath as string);
        void checkIntegrity(paths, { update: setWatchIntegrity, started }, isCurrent);
        finish();
      },
      (reason: unknown) => {
        if (!isCurrent()) return;
        messages.cancel();
        const error = typeof reason === 'string' ? reason : 'Could not read this watch';
        setScan(watch.id, () => ({ loading: false, error, files: null }));
        finish();
      },
    );
  }

  // Selection follows the list: kept while its watch exists, else the active one, else the first.
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the selection follows a list that changes from outside the view
    setSelectedWatchId((sel) => {
      if (watchDirs.length === 0) return null;
      if (sel !== null && watchDirs.some((w) => w.id === sel)) return sel;
      if (activeWatchId !== null && watchDirs.some((w) => w.id === activeWatchId)) return activeWatchId;
      return watchDirs[0].id;
    });
  }, [watchDirs, activeWatchId]);

  // The view scans by itself when shown with a watch that has no files yet, also when the
  // watch's provider signs in.
  const selectedWatch = watchDirs.find((w) => w.id === selectedWatchId);
  const selectedCanSync = selectedWatch !== undefined && canSyncWatch(selectedWatch);
  useEffect(() => {
    if (hidden || selectedWatchId === null) return;
    const watch = latest.current.watchDirs.find((w) => w.id === selectedWatchId);
    if (!watch) return;
    const s = scanStatesRef.current[selectedWatchId];
    if (s === undefined || (s.files === null && !s.loading && s.error === null)) scanWatch(watch);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- scans on a new selection, on showing and on sign-in only, not when scanWatch is remade
  }, [selectedWatchId, hidden, selectedCanSync]);

  // A sync run of the selected watch that ends while the view is shown scans it again. Only the
  // same watch's flag going from true to false counts: moving the selection away from a
  // syncing watch is no run's end.
  const selectedSyncing = selectedWatchId !== null && props.status[selectedWatchId]?.syncing === true;
  const wasSyncing = useRef<{ watchId: string | null; syncing: boolean }>({ watchId: null, syncing: false });
  useEffect(() => {
    const was = wasSyncing.current;
    wasSyncing.current = { watchId: selectedWatchId, syncing: selectedSyncing };
    if (was.watchId !== selectedWatchId || !was.syncing || selectedSyncing || hidden) return;
    const watch = latest.current.watchDirs.find((w) => w.id === selectedWatchId);
    if (watch) scanWatch(watch);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a run's end counts; hiding or showing the view is no run's end
  }, [selectedWatchId, selectedSyncing]);

  // The listener of the current scan and its collected messages end with the view.
  useEffect(
    () => () => {
      stopScanEvents.current?.();
      scanMessages.current?.cancel();
    },
    [],
  );

  const selected = selectedWatch ?? null;
  const selectedDiff = selected ? (scanStates[selected.id] ?? NO_SCAN) : NO_SCAN;
  const groups = useMemo(
    () => (selected === null ? [] : groupFiles(selectedDiff.files ?? [], selected.remotePath, props.filter)),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the groups depend on the watch's folder, not on the record's identity
    [selectedDiff.files, selected?.remotePath, props.filter],
  );

  return (
    <div className="cf-wv-split" hidden={hidden}>
      {watchDirs.length === 0 && props.listRead.kind !== 'read' ? (
        <div className="cf-wv-empty-full">
          <UnreadList listRead={props.listRead} onLoadAgain={props.onLoadAgain} />
        </div>
      ) : watchDirs.length === 0 ? (
        <div className="cf-wv-empty-full">
          <div className="cf-watch-empty">
            <Icons.eye size={22} />
            <div>No watches yet.</div>
            <div className="cf-dim">Browse to a cloud folder and choose “Add watch”, or use the button above.</div>
            <button type="button" className="cf-btn cf-btn-primary" onClick={props.onAdd}>
              <Icons.folderPlus size={14} />
              Add watch
            </button>
          </div>
        </div>
      ) : (
        <>
          <div className="cf-wv-side">
            <UnreadList listRead={props.listRead} onLoadAgain={props.onLoadAgain} />
            {watchDirs.map((w) => (
              <WatchItem
                key={w.id}
                watch={w}
                selected={w.id === selectedWatchId}
                status={props.status[w.id] ?? {}}
                diff={scanStates[w.id] ?? NO_SCAN}
                canSync={canSyncWatch(w)}
                onSelect={() => setSelectedWatchId(w.id)}
                onOpenBrowser={() => props.onSelect(w.id)}
                onSyncNow={props.onSyncNow && canSyncWatch(w) ? () => props.onSyncNow?.(w.id) : undefined}
                onDelete={() => props.onDelete(w.id)}
              />
            ))}
          </div>
          <div className="cf-wv-files">
            {selected === null ? (
              <div className="cf-empty">Select a watch to see its files.</div>
            ) : (
              <WatchFilesPanel
                watch={selected}
                diff={selectedDiff}
                groups={groups}
                live={canSyncWatch(selected)}
                preview={!props.live}
                filter={props.filter}
                onRefresh={() => scanWatch(selected)}
                integrity={watchIntegrity}
              />
            )}
          </div>
        </>
      )}
    </div>
  );
}
