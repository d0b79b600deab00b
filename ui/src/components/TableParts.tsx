// Small pieces shared by both panes: the pane's title, sortable headings, the name cell, the
// message row of an empty table and the breadcrumbs.

import { Fragment, type ReactNode } from 'react';
import { Icons } from './Icons';
import { kindStyle } from './kinds';
import { localCrumbs, remoteCrumbs, type Crumb } from '../lib/paths';
import type { FileRow, SortKey } from '../lib/rows';
import type { SortState } from '../lib/sortState';

/** A pane's badge, name and the line under it; each text whole in its title when cut. */
export function PaneTitle(props: { side: 'remote' | 'local'; name: string; sub: string }) {
  const Icon = props.side === 'remote' ? Icons.cloud : Icons.laptop;
  return (
    <div className="cf-pane-title">
      <div className={`cf-pane-ico cf-pane-ico-${props.side}`}>
        <Icon size={15} />
      </div>
      <div>
        <div className="cf-pane-name" title={props.name}>
          {props.name}
        </div>
        <div className="cf-pane-sub eg-mono" title={props.sub}>
          {props.sub}
        </div>
      </div>
    </div>
  );
}

export function SortHeader(props: {
  label: string;
  sortKey: SortKey;
  sort: SortState;
  onSort: (key: SortKey) => void;
  right?: boolean;
}) {
  const current = props.sort.key === props.sortKey;
  const Arrow = props.sort.dir === 'asc' ? Icons.chevronUp : Icons.chevronDown;
  return (
    <div role="columnheader" aria-sort={current ? (props.sort.dir === 'asc' ? 'ascending' : 'descending') : undefined}>
      <button
        type="button"
        className={props.right ? 'cf-th-sort cf-th-sort-right' : 'cf-th-sort'}
        title={`Sort by ${props.label}`}
        onClick={() => props.onSort(props.sortKey)}
      >
        <span className="cf-th-label">{props.label}</span>
        {current && <Arrow size={11} />}
      </button>
    </div>
  );
}

/** The headings of a pane's file columns: name, size and time (sortable), checksum, and `last`. */
export function FileHeadings(props: { sort: SortState; onSort: (key: SortKey) => void; last: string }) {
  return (
    <>
      <SortHeader label="Name" sortKey="name" sort={props.sort} onSort={props.onSort} />
      <SortHeader label="Size" sortKey="size" sort={props.sort} onSort={props.onSort} right />
      <SortHeader label="Modified" sortKey="modified" sort={props.sort} onSort={props.onSort} />
      <div role="columnheader" title="Checksum">
        Checksum
      </div>
      <div role="columnheader" title={props.last}>
        {props.last}
      </div>
    </>
  );
}

/** A table's message in place of rows ("Empty folder", an error): one row of one cell. */
export function MessageRow(props: { children: ReactNode }) {
  return (
    <div role="row" aria-rowindex={2}>
      <div role="cell" className="cf-empty">
        {props.children}
      </div>
    </div>
  );
}

/**
 * The icon and name of a row. With `open`, the name is a button that does what a click on the
 * row does (open the folder, show the file's information), so the keyboard reaches it.
 */
export function NameCell(props: { row: FileRow; watched?: boolean; open?: { label?: string; title?: string; onOpen: () => void } }) {
  const style = kindStyle(props.row.kind);
  const KindIcon = Icons[style.icon];
  const name = (
    <span className="cf-name-txt" title={props.row.name}>
      {props.row.name}
    </span>
  );
  const open = props.open;
  return (
    <div className="cf-name" role="cell">
      {props.watched ? (
        <span className="cf-name-ico cf-name-ico-watched" title="Watched folder">
          <Icons.folder size={16} />
        </span>
      ) : (
        <span className="cf-name-ico" style={{ color: style.tint }}>
          <KindIcon size={16} />
        </span>
      )}
      {open ? (
        <button
          type="button"
          className="cf-name-open"
          aria-label={open.label}
          title={open.title}
          onClick={(e) => {
            e.stopPropagation();
            open.onOpen();
          }}
        >
          {name}
        </button>
      ) : (
        name
      )}
      {props.row.count !== undefined && <span className="cf-name-count">{props.row.count}</span>}
    </div>
  );
}

function Crumbs(props: { crumbs: Crumb[]; label: string; onNavigate: (path: string) => void }) {
  return (
    <nav className="cf-breadcrumb" aria-label={props.label}>
      {props.crumbs.map((c, i) => (
        <Fragment key={i}>
          {i > 0 && <Icons.chevronRight size={13} style={{ color: 'var(--fg-4)' }} />}
          <button
            type="button"
            className={c.last ? 'cf-crumb cf-crumb-last' : 'cf-crumb'}
            disabled={c.last}
            title={c.label}
            onClick={() => props.onNavigate(c.path)}
          >
            {c.label}
          </button>
        </Fragment>
      ))}
    </nav>
  );
}

export function RemoteBreadcrumb(props: { path: string; rootLabel: string; onNavigate: (path: string) => void }) {
  return <Crumbs crumbs={remoteCrumbs(props.path, props.rootLabel)} label="Remote folder path" onNavigate={props.onNavigate} />;
}

export function LocalBreadcrumb(props: { path: string; rootLabel: string; onNavigate: (path: string) => void }) {
  return <Crumbs crumbs={localCrumbs(props.path, props.rootLabel)} label="Local folder path" onNavigate={props.onNavigate} />;
}
