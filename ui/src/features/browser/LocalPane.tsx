// The local pane: one folder under the destination root, with an integrity mark per file.

import type { ReactNode } from 'react';
import { Icons } from '../../components/Icons';
import { VirtualRows } from '../../components/VirtualRows';
import { ISSUES_TITLE, useMark, type MarkReader } from '../../lib/integrity';
import { formatSize } from '../../lib/format';
import { FileHeadings, LocalBreadcrumb, MessageRow, NameCell, PaneTitle } from '../../components/TableParts';
import { ChecksumCell } from './RemotePane';
import type { FileRow, FolderNode } from '../../lib/rows';
import { useShownRows, useSortState } from '../../lib/sortState';
import { usePaneRows } from './usePaneRows';

export interface LocalPaneProps {
  node: FolderNode;
  path: string;
  onNavigate: (path: string) => void;
  destPath: string;
  filter: string;
  rootLabel: string;
  hasDest: boolean;
  onChooseDest: () => void;
  onInfo: (row: FileRow) => void;
  /** The integrity marks of the folder's files. */
  integrity: MarkReader;
  deviceLabel: string;
  /** A refusal of the destination folder picker, shown above the table. */
  errorText?: string | null;
  /** Preview mode: sample checksums, archive marks, a "Reveal" button that does nothing. */
  preview?: boolean;
}

export function LocalPane(props: LocalPaneProps) {
  const [sort, onSort] = useSortState();
  const { shown, sorted } = useShownRows(props.node.children, props.filter, sort);
  const { body, drawn, openFolder } = usePaneRows(sorted, props.hasDest, props.onNavigate);

  let message: ReactNode = null;
  if (!props.hasDest) {
    message = (
      <>
        <Icons.laptop size={26} style={{ color: 'var(--fg-4)' }} />
        <p>Choose a local destination folder to copy into.</p>
        <button type="button" className="cf-btn cf-btn-primary" onClick={props.onChooseDest}>
          <Icons.folderOpen size={14} />
          Choose destination…
        </button>
      </>
    );
  } else if (shown.length === 0) {
    message = props.filter !== '' ? 'No files match your search' : 'Empty folder';
  }
  // Table positions: the heading row is 1, then the message row, if any, then the file rows.
  const firstRow = message !== null ? 3 : 2;

  return (
    <section className="cf-pane" aria-label="Local">
      <div className="cf-pane-head">
        <PaneTitle side="local" name={props.deviceLabel} sub={props.destPath} />
        <div className="cf-pane-meta">
          <button type="button" className="cf-mini-btn" onClick={props.preview ? undefined : props.onChooseDest}>
            <Icons.folderOpen size={13} />
            {props.preview ? 'Reveal' : 'Change…'}
          </button>
        </div>
      </div>
      <div className="cf-pane-crumbs">
        <LocalBreadcrumb path={props.path} rootLabel={props.rootLabel} onNavigate={props.onNavigate} />
      </div>
      {props.errorText != null && (
        <p role="alert" style={REFUSAL_STYLE}>
          <Icons.alert size={14} /> {props.errorText}
        </p>
      )}
      <div className="cf-table cf-table-local" role="table" aria-label="Local files" aria-rowcount={firstRow - 1 + drawn.count}>
        <div className="cf-thead" role="row" aria-rowindex={1}>
          <FileHeadings sort={sort} onSort={onSort} last="Local" />
        </div>
        <div className="cf-tbody" ref={body} role="rowgroup" tabIndex={0} aria-label="Local file list">
          {message !== null && <MessageRow>{message}</MessageRow>}
          <VirtualRows
            rows={drawn}
            row={(index) => {
              const row = sorted[index];
              const folder = row.kind === 'folder';
              const opensInfo = !folder && !props.preview;
              return (
                <div
                  key={row.id}
                  className={folder ? 'cf-row cf-row-folder' : 'cf-row'}
                  role="row"
                  aria-rowindex={firstRow + index}
                  data-row={row.name}
                  data-key={row.id}
                  data-index={index}
                  title={opensInfo ? INFO_TITLE : undefined}
                  style={opensInfo ? { cursor: 'pointer' } : undefined}
                  onClick={() => {
                    if (folder) props.onNavigate(row.path);
                    else if (opensInfo) props.onInfo(row);
                  }}
                >
                  <NameCell
                    row={row}
                    open={
                      folder
                        ? { label: `Open ${row.name}`, onOpen: () => openFolder(row.path) }
                        : opensInfo
                          ? { title: INFO_TITLE, onOpen: () => props.onInfo(row) }
                          : undefined
                    }
                  />
                  <div className="cf-dim cf-ta-right" role="cell" title={folder ? undefined : formatSize(row.size)}>
                    {folder ? '—' : formatSize(row.size)}
                  </div>
                  <div className="cf-dim" role="cell" title={row.mod || undefined}>
                    {row.mod}
                  </div>
                  <ChecksumCell sha={props.preview ? row.sha : undefined} />
                  <div role="cell">
                    {props.preview ? (
                      <SampleLocalCell row={row} />
                    ) : (
                      <IntegrityCell marks={props.integrity} path={folder ? null : row.path} />
                    )}
                  </div>
                </div>
              );
            }}
          />
        </div>
      </div>
    </section>
  );
}

const INFO_TITLE = 'Show file info & integrity';

const REFUSAL_STYLE = {
  flex: 'none',
  margin: 0,
  padding: '8px 12px',
  fontSize: 12,
  color: 'var(--danger-500)',
  overflowWrap: 'anywhere',
  borderBottom: '1px solid hsl(var(--border))',
} as const;

function OnDisk() {
  return (
    <span className="cf-state cf-state-synced" title="On disk">
      <Icons.check size={11} />
      On disk
    </span>
  );
}

/** A file's mark, read from the marks on its own: a mark arriving re-draws this cell alone. */
function IntegrityCell(props: { marks: MarkReader; path: string | null }) {
  switch (useMark(props.marks, props.path)) {
    case 'bad':
      return (
        <span className="cf-state" style={{ color: 'var(--danger-500)' }} title="Failed the integrity check — may be corrupt">
          <Icons.alert size={11} />
          Corrupt
        </span>
      );
    case 'issues':
      return (
        <span className="cf-state" style={{ color: 'var(--warning-500)' }} title={ISSUES_TITLE}>
          <Icons.alert size={11} />
          Issues
        </span>
      );
    case 'checking':
      return (
        <span className="cf-state cf-dim" title="Checking integrity…">
          <span className="cf-spinner" />
          Checking
        </span>
      );
    case 'ok':
      return (
        <span className="cf-state cf-state-synced" title="Intact: passed the integrity check">
          <Icons.checkCircle size={11} />
          Intact
        </span>
      );
    default:
      return <OnDisk />;
  }
}

function SampleLocalCell(props: { row: FileRow }) {
  if (props.row.archiveFolder) {
    return (
      <span className="cf-state cf-state-arch" title="Archive">
        <Icons.archive size={11} />
        Archive
      </span>
    );
  }
  const n = props.row.archived;
  if (n !== undefined && n > 0) {
    return (
      <span className="cf-state cf-state-synced" title={`${n} old: ${n} archived version(s)`}>
        <Icons.clock size={11} />
        {n} old
      </span>
    );
  }
  return <OnDisk />;
}
