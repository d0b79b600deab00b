// The Watches view's file panel: the selected watch's files grouped by folder, each with its
// state and the integrity mark of its local copy; only the lines in view are drawn.

import { useCallback, useMemo, useRef, type ReactNode, type RefObject } from 'react';
import { Icons } from '../../components/Icons';
import { VirtualRows, useVirtualRows } from '../../components/VirtualRows';
import { formatSize, kindFromName } from '../../lib/format';
import { MessageRow } from '../../components/TableParts';
import { ROW_HEIGHT } from '../../lib/rows';
import { kindStyle } from '../../components/kinds';
import { ISSUES_TITLE, useMark, type MarkReader } from '../../lib/integrity';
import type { WatchDir } from './watchDirs';
import { countStates, type FileState, type WatchFile, type WatchScanState } from './watchLogic';

const STATE_LABELS: Record<FileState, string> = {
  checking: 'Checking',
  new: 'New',
  changed: 'Changed',
  synced: 'Synced',
  duplicate: 'Not copied',
  refused: 'Not copied',
};

/** Why a line reads "Not copied": a later file of one name, or the reason the run refuses it. */
const DUPLICATE_TITLE = 'Not copied: an earlier file of this folder has the same name';
const notCopiedTitle = (file: Pick<WatchFile, 'state' | 'message'>) =>
  file.state === 'duplicate' ? DUPLICATE_TITLE : file.state === 'refused' ? `Not copied: ${file.message ?? 'the run refuses this file'}` : undefined;

function StateBadge(props: { file: Pick<WatchFile, 'state' | 'message'> }) {
  const { state } = props.file;
  return (
    <span className={`cf-state cf-state-${state}`} title={notCopiedTitle(props.file)}>
      {state === 'checking' && <span className="cf-watch-spin cf-watch-spin-sm" />}
      {STATE_LABELS[state]}
    </span>
  );
}

export function StateCounts(props: { files: readonly { state: string }[]; role?: 'cell' }) {
  const c = countStates(props.files);
  const order: [string, number][] = [['checking', c.checking], ['new', c.new], ['changed', c.changed], ['synced', c.synced], ['not copied', c.notCopied]];
  return (
    <span className="cf-wv-counts" role={props.role}>
      {order
        .filter(([, n]) => n > 0)
        .map(([state, n]) => (
          <span key={state} className={`cf-state cf-state-${state.replace(' ', '')}`}>
            {n} {state}
          </span>
        ))}
    </span>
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
  if (state === 'issues') {
    return (
      <span className="cf-state" style={{ color: 'var(--warning-500)' }} title={ISSUES_TITLE}>
        Issues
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
              <span aria-hidden="true">→ </span>
              {watch.dest}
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
type ListLine = { group: FileGroup; file?: undefined; key: string } | { group?: undefined; file: WatchFile; key: string };

/** Each line's key: a group's folder, a file's path (with its place among the files of that path: two remote files may share one). */
function linesOf(groups: readonly FileGroup[]): ListLine[] {
  const lines: ListLine[] = [];
  const seen = new Map<string, number>();
  for (const group of groups) {
    lines.push({ group, key: `g:${group.folder}` });
    for (const file of group.files) {
      const n = seen.get(file.path) ?? 0;
      seen.set(file.path, n + 1);
      lines.push({ file, key: n === 0 ? `f:${file.path}` : `f:${file.path}#${n}` });
    }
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
    key: useCallback((i: number) => lines[i].key, [lines]),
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
              <span className="cf-name-txt" title={file.name}>
                {file.name}
              </span>
            </div>
            <div className="cf-dim cf-ta-right eg-mono" role="cell">
              {formatSize(file.size)}
            </div>
            <div className="cf-wv-state" role="cell">
              {/* A file not copied has no copy of its own there. */}
              <IntegrityMark marks={props.integrity} path={file.state === 'duplicate' || file.state === 'refused' ? null : (file.destPath ?? null)} />
              <StateBadge file={file} />
            </div>
          </div>
        );
      }}
    />
  );
}
