// The saved watch record and the checks that keep a damaged saved list from breaking the page.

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
}

/**
 * Whether the saved list has been read. Until it has, the list in memory holds only the
 * watches added meanwhile, and nothing is saved over the file.
 */
export type WatchListRead = { kind: 'reading' } | { kind: 'read' } | { kind: 'failed'; reason: string };

/** The browser storage key of the active watch's id. */
export const ACTIVE_WATCH_KEY = 'quarlane.activeWatch';

/**
 * The watch list from the saved value: anything but an array gives an empty list, and a
 * record that is not an object with a text `id` is skipped. Within a kept record, a text
 * field of another type reads as empty, a flag as false, and an unknown provider as none.
 */
export function sanitizeWatchDirs(saved: unknown): WatchDir[] {
  if (!Array.isArray(saved)) return [];
  const out: WatchDir[] = [];
  for (const item of saved) {
    if (typeof item !== 'object' || item === null || Array.isArray(item)) continue;
    const r = item as Record<string, unknown>;
    if (typeof r.id !== 'string') continue;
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
    out.push(watch);
  }
  return out;
}

/** The `remotePath` of every watch, whatever its provider. */
export function watchedPathsOf(watches: readonly WatchDir[]): Set<string> {
  return new Set(watches.map((w) => w.remotePath));
}
