// The Watches tab: the side list of watches and the file panel of the selected one. It only
// draws: the scans, the selection and the integrity marks come from the scans hook, and a
// watch that cannot be reached now (preview, its provider signed out, another Frame.io share
// active) says why instead of offering to scan or sync.

import { useCallback, useMemo, useRef, type ReactNode, type RefObject } from 'react';
import { Icons } from '../../components/Icons';
import { VirtualRows, useVirtualRows } from '../../components/VirtualRows';
import { formatSize, kindFromName } from '../../lib/format';
import { MessageRow } from '../../components/TableParts';
import { ROW_HEIGHT } from '../../lib/rows';
import { kindStyle } from '../../components/kinds';
import { useMark, type MarkReader } from '../../lib/integrity';
import type { WatchDir, WatchListRead } from './watchDirs';
import {
  NO_SCAN,
  countStates,
  groupFiles,
  watchStatusLine,
  type FileState,
  type Unreachable,
  type WatchFile,
  type WatchRunStatus,
  type WatchScanState,
} from './watchLogic';

export interface WatchesViewProps {
  watchDirs: readonly WatchDir[];
  status: Readonly<Record<string, WatchRunStatus>>;
  /** The file lists of the scans, by watch id. */
  scans: Readonly<Record<string, WatchScanState>>;
  selectedId: string | null;
  onPick: (id: string) => void;
  /** The integrity marks of the selected watch's files, by destination path. */
  integrity: MarkReader;
  onRefresh: (watch: WatchDir) => void;
  /** Why a watch can be neither scanned nor synced now, or null when it can. */
  unreachable: (watch: WatchDir) => Unreachable | null;
  unreachableText: (why: Unreachable) => string;
  /** The name of a Frame.io watch's share. */
  shareName: (link: string) => string;
  onSelect: (id: string) => void;
  onDelete: (id: string) => void;
  /** Given in live mode; offered on each watch that can be reached. */
  onSyncNow?: (id: string) => void;
  onAdd: () => void;
  filter: string;
  hidden: boolean;
  /** Whether the saved list has been read; until then the view says so. */
  listRead: WatchListRead;
  onLoadAgain: () => void;
  /** The saved records the page cannot read, kept in the saved list as they are. */
  unreadCount: number;
}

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
  /** A Frame.io watch's share name. */
  share?: string;
  /** Why the watch cannot be scanned or synced now. */
  waiting?: string;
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
      {props.share !== undefined && (
        <div className="cf-wv-item-share" title={props.share}>
          <Icons.link size={11} />
          <span>{props.share}</span>
        </div>
      )}
      <div className="cf-wv-item-status">
        <StatusLineView run={props.status} scan={props.diff} />
      </div>
      {props.waiting !== undefined && <div className="cf-wv-unread cf-dim">{props.waiting}</div>}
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

/** A file's mark, read from the marks on its own: a mark arriving re-draws this mark alone. */
function IntegrityMark(props: { marks: MarkReader; path: string | null }) {
  const state = useMark(props.marks, props.path);
  if (state === 'bad') {
    return (
      <span className="cf-state" style={{ color: 'var(--danger-500)' }} title="Failed the integrity check — may be corrupt">
        Corrupt
      </span>
    );
  }
  if (state === 'checking') return <span className="cf-watch-spin cf-watch-spin-sm" title="Checking integrity…" />;
  if (state === 'ok') {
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
  /** Why the watch cannot be scanned now, in words, or null when it can. */
  waiting: string | null;
  filter: string;
  onRefresh: () => void;
  integrity: MarkReader;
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
  } else if (props.waiting !== null) {
    message = props.waiting;
  } else if (diff.files !== null && diff.files.length === 0) {
    message = 'This folder is empty.';
  } else if (props.groups.length === 0) {
    message = props.filter !== '' ? 'No files match your search' : 'No files.';
  } else {
    lines = props.groups.reduce((n, g) => n + 1 + g.files.length, 0);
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
          <button type="button" className="cf-mini-btn" disabled={diff.loading || props.waiting !== null} onClick={props.onRefresh}>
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
  integrity: MarkReader;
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
              <IntegrityMark marks={props.integrity} path={file.destPath ?? null} />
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

/** How many saved records the page could not read; they stay in the saved list. */
function UnreadRecords(props: { count: number }) {
  if (props.count === 0) return null;
  const n = props.count;
  return (
    <div className="cf-wv-unread cf-dim" role="note">
      <Icons.alert size={12} style={{ color: 'var(--warning-500)' }} /> {n} saved {n === 1 ? 'watch' : 'watches'} could not be
      read; {n === 1 ? 'it is' : 'they are'} kept as saved.
    </div>
  );
}

export function WatchesView(props: WatchesViewProps) {
  const { watchDirs, hidden } = props;
  const selected = watchDirs.find((w) => w.id === props.selectedId) ?? null;
  const selectedDiff = selected ? (props.scans[selected.id] ?? NO_SCAN) : NO_SCAN;
  const groups = useMemo(
    () => (selected === null ? [] : groupFiles(selectedDiff.files ?? [], selected.remotePath, props.filter)),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the groups depend on the watch's folder, not on the record's identity
    [selectedDiff.files, selected?.remotePath, props.filter],
  );
  const selectedWhy = selected !== null ? props.unreachable(selected) : null;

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
            <UnreadRecords count={props.unreadCount} />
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
            <UnreadRecords count={props.unreadCount} />
            {watchDirs.map((w) => {
              const why = props.unreachable(w);
              return (
                <WatchItem
                  key={w.id}
                  watch={w}
                  selected={w.id === props.selectedId}
                  status={props.status[w.id] ?? {}}
                  diff={props.scans[w.id] ?? NO_SCAN}
                  share={w.provider === 'frameio' && w.shareLink !== undefined ? props.shareName(w.shareLink) : undefined}
                  // Another share active is easy to miss: the item says so, not only the panel.
                  waiting={why?.kind === 'otherShare' ? props.unreachableText(why) : undefined}
                  onSelect={() => props.onPick(w.id)}
                  onOpenBrowser={() => props.onSelect(w.id)}
                  onSyncNow={props.onSyncNow && why === null ? () => props.onSyncNow?.(w.id) : undefined}
                  onDelete={() => props.onDelete(w.id)}
                />
              );
            })}
          </div>
          <div className="cf-wv-files">
            {selected === null ? (
              <div className="cf-empty">Select a watch to see its files.</div>
            ) : (
              <WatchFilesPanel
                watch={selected}
                diff={selectedDiff}
                groups={groups}
                waiting={selectedWhy !== null ? props.unreachableText(selectedWhy) : null}
                filter={props.filter}
                onRefresh={() => props.onRefresh(selected)}
                integrity={props.integrity}
              />
            )}
          </div>
        </>
      )}
    </div>
  );
}
