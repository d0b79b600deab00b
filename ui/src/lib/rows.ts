// FileRow, the row of either Browser listing, with its mapping from the core's entries and
// the filter, sort and selection rules. All functions build new values; none mutate.

import type { LocalEntry, RemoteEntry } from './types';
import { formatLocalTime, kindFromName, type FileKind } from './format';

export type SampleState = 'new' | 'changed' | 'synced';

export interface FileRow {
  name: string;
  kind: FileKind;
  size?: number;
  mod: string;
  path: string;
  /** The row's identity: its selection key and its key in lists. */
  id: string;
  rid?: string;
  sha?: string;
  // Sample rows of the preview mode only.
  state?: SampleState;
  count?: number;
  archived?: number;
  archiveFolder?: boolean;
  shaPrev?: string;
}

/** The height of one `cf-row` in pixels (the style sheet's `.cf-row` height). */
export const ROW_HEIGHT = 38;

/** A pane's folder: a folder row with the rows of its listing. */
export interface FolderNode extends FileRow {
  children: FolderNode[] | FileRow[];
}

/**
 * A remote row holds its entry's identity: the asset id where the provider gives one, else
 * its path. Frame.io lists two files of one name in a folder with one path and two asset
 * ids, and each must be a row of its own (its selection, its key). Paths begin with "/", so
 * the two kinds never meet.
 */
export function remoteEntryToRow(e: RemoteEntry): FileRow {
  const row: FileRow = {
    name: e.name,
    kind: e.kind === 'folder' ? 'folder' : kindFromName(e.name),
    mod: e.modified === null ? '' : e.modified.replace('T', ' ').slice(0, 16),
    path: e.path,
    id: `r:${e.id ?? e.path}`,
  };
  if (e.size !== null) row.size = e.size;
  if (e.id !== null) row.rid = e.id;
  if (e.content_hash !== null) row.sha = e.content_hash;
  return row;
}

export function localEntryToRow(e: LocalEntry): FileRow {
  const row: FileRow = {
    name: e.name,
    kind: e.kind === 'folder' ? 'folder' : kindFromName(e.name),
    mod: e.modified === null || e.modified === 0 ? '' : formatLocalTime(e.modified),
    path: e.path,
    id: `l:${e.path}`,
  };
  if (e.size !== null) row.size = e.size;
  return row;
}

/** Rows whose lower-cased name contains the lower-cased filter (all with an empty filter). */
export function filterRows<T extends FileRow>(rows: readonly T[], filter: string): T[] {
  if (filter === '') return [...rows];
  const needle = filter.toLowerCase();
  return rows.filter((r) => r.name.toLowerCase().includes(needle));
}

export type SortKey = 'name' | 'size' | 'modified';
export type SortDir = 'asc' | 'desc';

const nameCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
// One collator for every comparison: `localeCompare` would build one per call.
const textCollator = new Intl.Collator();

/** A sorted copy: folders first in both directions, then by key; ties keep listing order. */
export function sortRows<T extends FileRow>(rows: readonly T[], key: SortKey, dir: SortDir): T[] {
  const sign = dir === 'asc' ? 1 : -1;
  const byKey = (a: T, b: T): number => {
    switch (key) {
      case 'size':
        return (a.size ?? 0) - (b.size ?? 0);
      case 'modified':
        return textCollator.compare(a.mod, b.mod);
      case 'name':
        return nameCollator.compare(a.name, b.name);
    }
  };
  return [...rows].sort((a, b) => {
    const folderFirst = Number(b.kind === 'folder') - Number(a.kind === 'folder');
    return folderFirst !== 0 ? folderFirst : sign * byKey(a, b);
  });
}

/** Adds the id to the selection, or removes it when present. */
export function toggleId(selection: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(selection);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

/** Whether there are rows and every one of them is selected. */
export function allSelected(rows: readonly FileRow[], selection: ReadonlySet<string>): boolean {
  return rows.length > 0 && rows.every((r) => selection.has(r.id));
}

/** Removes all ids when every one is selected (and there are some); otherwise adds them all. */
export function toggleAllIds(selection: ReadonlySet<string>, ids: readonly string[]): Set<string> {
  const next = new Set(selection);
  const allOn = ids.length > 0 && ids.every((id) => next.has(id));
  for (const id of ids) {
    if (allOn) next.delete(id);
    else next.add(id);
  }
  return next;
}

/** The rows of the listing (not only the shown ones) whose id is selected. */
export function selectedRowsOf<T extends FileRow>(rows: readonly T[], selection: ReadonlySet<string>): T[] {
  return rows.filter((r) => selection.has(r.id));
}

/** The sum of the rows' sizes; folders and rows without a size count 0. */
export function totalSize(rows: readonly FileRow[]): number {
  return rows.reduce((sum, r) => sum + (r.kind === 'folder' ? 0 : (r.size ?? 0)), 0);
}
