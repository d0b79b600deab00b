// The remote pane: one folder of the current provider, with selection, sorting and filter.

import { useMemo, type MouseEvent, type ReactNode } from 'react';
import { Icons } from '../../components/Icons';
import { VirtualRows } from '../../components/VirtualRows';
import { formatSize } from '../../lib/format';
import { FileHeadings, MessageRow, NameCell, PaneTitle, RemoteBreadcrumb } from '../../components/TableParts';
import { allSelected, type FileRow, type FolderNode } from '../../lib/rows';
import { useShownRows, useSortState } from '../../lib/sortState';
import { usePaneRows } from './usePaneRows';

export interface RemotePaneProps {
  node: FolderNode;
  path: string;
  onNavigate: (path: string) => void;
  selection: ReadonlySet<string>;
  onToggle: (row: FileRow) => void;
  onToggleAll: (rows: FileRow[]) => void;
  filter: string;
  rootLabel: string;
  subLabel: string;
  loading: boolean;
  /** False while the rows shown are the previous folder's (the next is loading). */
  selectable: boolean;
  errorText: string | null;
  /** Why the folder shown is not listed (it is of a Frame.io share that is not the active one), or null. */
  notice?: string | null;
  needsConnect: boolean;
  /** Why the provider's last sign-out was refused (shown with the connect prompt), or null. */
  signOutFailure?: string | null;
  onConnect: () => void;
  watchedPaths: ReadonlySet<string>;
  /** Preview mode: rows carry sample states and item counts. */
  preview?: boolean;
}

export function RemotePane(props: RemotePaneProps) {
  const [sort, onSort] = useSortState();
  const rows = props.node.children;
  const { shown, sorted } = useShownRows(rows, props.filter, sort);
  const allOn = allSelected(shown, props.selection);
  const toCopy = useMemo(
    () => (props.preview ? rows.filter((r) => r.state === 'new' || r.state === 'changed').length : 0),
    [rows, props.preview],
  );
  const { body, drawn, openFolder } = usePaneRows(sorted, !props.needsConnect, props.onNavigate);

  let message: ReactNode = null;
  if (props.needsConnect) {
    message = (
      <>
        <Icons.cloud size={26} style={{ color: 'var(--fg-4)' }} />
        <p>Connect your {props.rootLabel} to browse and copy files.</p>
        {props.signOutFailure != null && (
          <p className="cf-signout-failure" style={{ color: 'var(--danger-500)', overflowWrap: 'anywhere' }}>
            <Icons.alert size={13} /> {props.signOutFailure}
          </p>
        )}
        <button type="button" className="cf-btn cf-btn-primary" onClick={props.onConnect}>
          <Icons.link size={14} />
          Connect {props.rootLabel}
        </button>
      </>
    );
  } else if (props.notice != null) {
    message = props.notice;
  } else if (props.loading && shown.length === 0) {
    message = 'Loading…';
  } else if (props.errorText !== null) {
    message = props.errorText;
  } else if (shown.length === 0) {
    message = props.filter !== '' ? 'No files match your search' : 'Empty folder';
  }
  // Table positions: the heading row is 1, then the message row, if any, then the file rows.
  const firstRow = message !== null ? 3 : 2;

  return (
    <section className="cf-pane" aria-label="Remote">
      <div className="cf-pane-head">
        <PaneTitle side="remote" name={props.rootLabel} sub={props.subLabel} />
        {!props.needsConnect && (
          <div className="cf-pane-meta">
            {props.preview && toCopy > 0 && <span className="cf-chip cf-chip-blue">{toCopy} to copy</span>}
            <span className="cf-chip">{shown.length} items</span>
          </div>
        )}
      </div>
      <div className="cf-pane-crumbs">
        <RemoteBreadcrumb path={props.path} rootLabel={props.rootLabel} onNavigate={props.onNavigate} />
      </div>
      <div
        className="cf-table cf-table-remote"
        role="table"
        aria-label="Remote files"
        aria-rowcount={firstRow - 1 + drawn.count}
      >
        <div className="cf-thead" role="row" aria-rowindex={1}>
          <div className="cf-th-check" role="columnheader">
            <Checkbox on={allOn} title="Select all" disabled={!props.selectable} onClick={() => props.onToggleAll(shown)} />
          </div>
          <FileHeadings sort={sort} onSort={onSort} last="State" />
        </div>
        <div
          className="cf-tbody"
          ref={body}
          role="rowgroup"
          tabIndex={0}
          aria-label="Remote file list"
          aria-busy={!props.selectable}
        >
          {message !== null && <MessageRow>{message}</MessageRow>}
          <VirtualRows
            rows={drawn}
            row={(index) => {
              const row = sorted[index];
              const folder = row.kind === 'folder';
              const selected = props.selection.has(row.id);
              const watched = folder && props.watchedPaths.has(row.path);
              const cls = ['cf-row'];
              if (folder) cls.push('cf-row-folder');
              if (selected) cls.push('cf-row-sel');
              if (watched) cls.push('cf-row-watched');
              return (
                <div
                  key={row.id}
                  className={cls.join(' ')}
                  role="row"
                  aria-rowindex={firstRow + index}
                  data-row={row.name}
                  data-key={row.id}
                  data-index={index}
                  onClick={() => {
                    if (folder) props.onNavigate(row.path);
                    else if (props.selectable) props.onToggle(row);
                  }}
                >
                  <div className="cf-th-check" role="cell">
                    <Checkbox
                      on={selected}
                      title={folder ? 'Select folder (copies the whole tree)' : 'Select file'}
                      label={`Select ${row.name}`}
                      disabled={!props.selectable}
                      onClick={(e) => {
                        e.stopPropagation();
                        props.onToggle(row);
                      }}
                    />
                  </div>
                  <NameCell
                    row={row}
                    watched={watched}
                    open={folder ? { label: `Open ${row.name}`, onOpen: () => openFolder(row.path) } : undefined}
                  />
                  <div className="cf-dim cf-ta-right" role="cell" title={folder ? undefined : formatSize(row.size)}>
                    {folder ? '—' : formatSize(row.size)}
                  </div>
                  <div className="cf-dim" role="cell" title={row.mod || undefined}>
                    {row.mod}
                  </div>
                  <ChecksumCell sha={row.sha} />
                  <div role="cell">
                    {watched ? (
                      <span className="cf-state cf-state-watch" title="This folder is watched">
                        <Icons.eye size={11} />
                        Watch
                      </span>
                    ) : (
                      props.preview && <RemoteStateChip state={row.state} />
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

/**
 * A check box; `label` names it for assistive technology when the title alone does not say
 * which row. A disabled one keeps its focus and ignores clicks.
 */
export function Checkbox(props: {
  on: boolean;
  title: string;
  label?: string;
  disabled?: boolean;
  onClick: (e: MouseEvent) => void;
}) {
  return (
    <button
      type="button"
      role="checkbox"
      aria-checked={props.on}
      aria-label={props.label}
      className={props.on ? 'cf-checkbox cf-checkbox-on' : 'cf-checkbox'}
      title={props.title}
      aria-disabled={props.disabled || undefined}
      onClick={(e) => {
        if (props.disabled) e.stopPropagation();
        else props.onClick(e);
      }}
    >
      {props.on && <Icons.check size={12} sw={2.5} />}
    </button>
  );
}

export function ChecksumCell(props: { sha?: string }) {
  if (props.sha === undefined) {
    return (
      <div className="cf-dim" role="cell">
        —
      </div>
    );
  }
  return (
    <div className="cf-sha" role="cell" title={`sha256: ${props.sha}`}>
      <Icons.shield size={11} />
      <span className="cf-sha-val">{props.sha}</span>
    </div>
  );
}

/** The sample state of a preview row. */
export function RemoteStateChip(props: { state?: string }) {
  if (props.state === 'new') {
    return (
      <span className="cf-state cf-state-new" title="New">
        <Icons.download size={11} />
        New
      </span>
    );
  }
  if (props.state === 'changed') {
    return (
      <span className="cf-state cf-state-changed" title="Changed">
        <Icons.refresh size={11} />
        Changed
      </span>
    );
  }
  return (
    <span className="cf-state cf-state-synced" title="Synced">
      <Icons.check size={11} />
      Synced
    </span>
  );
}
