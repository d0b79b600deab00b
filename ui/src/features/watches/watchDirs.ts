// The saved watch record and the saved list as read: each record keeps its place and its
// saved value, so records and keys this page cannot read are written back as they were.

import type { ProviderId } from '../../lib/types';

export interface WatchDir {
  id: string;
  provider?: ProviderId;
  remotePath: string;
  remoteName: string;
  dest: string;
  mode?: 'show' | 'auto';
  subfolders: boolean;
  archive?: boolean;
  /** A Frame.io watch's share: the link of the share it was made on. */
  shareLink?: string;
}

/**
 * Whether the saved list has been read. Until it has, the list in memory holds only the
 * watches added meanwhile, and nothing is saved over the file.
 */
export type WatchListRead = { kind: 'reading' } | { kind: 'read' } | { kind: 'failed'; reason: string };

/** The browser storage key of the active watch's id. */
export const ACTIVE_WATCH_KEY = 'quarlane.activeWatch';

/**
 * One record of the saved list: the value saved, written back as it is (keys this page does
 * not know included), and its watch when this page can read it.
 */
export interface SavedRecord {
  saved: unknown;
  watch: WatchDir | null;
}

/** The saved value as read: every record in its place, or why the value is no watch list. */
export type ListReading = { ok: true; records: SavedRecord[] } | { ok: false; reason: string };

function kindOfValue(value: unknown): string {
  if (value === null) return 'null';
  if (typeof value === 'string') return 'a text';
  if (typeof value === 'object') return 'an object';
  if (typeof value === 'boolean') return 'true or false';
  return `a ${typeof value}`;
}

/**
 * The saved value as a list of records. Anything but an array is no watch list. A record is
 * read when it is an object with a text `id` not used by an earlier record; within it, a
 * text field of another type reads as empty, a flag as false, and an unknown provider as none.
 */
export function readWatchList(saved: unknown): ListReading {
  if (!Array.isArray(saved)) return { ok: false, reason: `the saved value is not a list but ${kindOfValue(saved)}` };
  const ids = new Set<string>();
  return {
    ok: true,
    records: saved.map((item: unknown) => {
      const watch = readWatch(item);
      if (watch === null || ids.has(watch.id)) return { saved: item, watch: null };
      ids.add(watch.id);
      return { saved: item, watch };
    }),
  };
}

function readWatch(item: unknown): WatchDir | null {
  if (typeof item !== 'object' || item === null || Array.isArray(item)) return null;
  const r = item as Record<string, unknown>;
  if (typeof r.id !== 'string') return null;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const watch: WatchDir = {
    id: r.id,
    remotePath: text(r.remotePath),
    remoteName: text(r.remoteName),
    dest: text(r.dest),
    subfolders: r.subfolders === true,
  };
  if (r.provider === 'dropbox' || r.provider === 'onedrive' || r.provider === 'frameio') {
    watch.provider = r.provider;
  }
  if (r.mode === 'show' || r.mode === 'auto') watch.mode = r.mode;
  if (typeof r.archive === 'boolean') watch.archive = r.archive;
  if (typeof r.shareLink === 'string') watch.shareLink = r.shareLink;
  return watch;
}

/** The watches of the records this page reads, in list order. */
export function watchesOf(records: readonly SavedRecord[]): WatchDir[] {
  return records.flatMap((r) => (r.watch !== null ? [r.watch] : []));
}

/** The value to save: every record as saved, in its place. */
export const savedValueOf = (records: readonly SavedRecord[]): unknown[] => records.map((r) => r.saved);

/** The records with a new watch at the end. */
export const withWatch = (records: readonly SavedRecord[], watch: WatchDir): SavedRecord[] => [
  ...records,
  { saved: watch, watch },
];

/**
 * The records with every Frame.io watch that has no share bound to `link`, in the record as
 * saved too; the same list when there is none.
 */
export function withShareBound(records: readonly SavedRecord[], link: string): readonly SavedRecord[] {
  const unbound = (w: WatchDir | null) => w !== null && w.provider === 'frameio' && w.shareLink === undefined;
  if (!records.some((r) => unbound(r.watch))) return records;
  return records.map((r) =>
    r.watch !== null && unbound(r.watch)
      ? { saved: { ...(r.saved as object), shareLink: link }, watch: { ...r.watch, shareLink: link } }
      : r,
  );
}

/** The records without the watch of that id; records this page cannot read stay. */
export const withoutWatch = (records: readonly SavedRecord[], id: string): SavedRecord[] =>
  records.filter((r) => r.watch === null || r.watch.id !== id);

/** The `remotePath` of every watch, whatever its provider. */
export function watchedPathsOf(watches: readonly WatchDir[]): Set<string> {
  return new Set(watches.map((w) => w.remotePath));
}
