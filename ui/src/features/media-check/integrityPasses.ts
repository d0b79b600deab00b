// The integrity marks of the local folder shown and the file information dialog's probe, held
// outside the component tree for the page's life. Every file is checked once per visit of its
// folder: entering another folder, or none, starts a new pass at once, and the old pass's
// workers write nothing more. The dialog's probe is a call of its own, and its answer is shown
// only for its own opening and path. In preview mode nothing is probed.

import { probeMedia } from '../../lib/core';
import { failureText } from '../../lib/failure';
import { checkIntegrity, createMarkStore, type MarkReader } from '../../lib/integrity';
import type { FileRow } from '../../lib/rows';
import { createStore, type ReadStore } from '../../lib/store';
import type { ProbeResult } from '../../lib/types';

/** What the file information dialog shows. */
export interface FileInfo {
  name: string;
  loading: boolean;
  info: ProbeResult | null;
  error: string | null;
}

/** The local folder shown and the rows held, with the folder they list (rows stay while the next loads). */
export interface LocalListing {
  folder: string | null;
  rows: readonly FileRow[] | null;
  rowsFolder: string | null;
}

export function createIntegrityPasses(live: boolean, probe: (path: string) => Promise<ProbeResult> = probeMedia) {
  const marks = createMarkStore();
  // The folder the marks belong to, and the files queued since it was entered.
  let visit: { folder: string | null; started: Set<string> } = { folder: null, started: new Set() };
  // The open dialog, with the token of its opening, which its probe's answer must carry.
  const opened = createStore<{ token: number; path: string; info: FileInfo } | null>(null);
  let openings = 0;
  const fileInfo = createStore<FileInfo | null>(null);
  opened.subscribe(() => fileInfo.set(opened.get()?.info ?? null));

  return {
    /** The marks of the folder shown, one path at a time. */
    marks: marks as MarkReader,
    /** The file information dialog's content, or null when it is closed. */
    fileInfo: fileInfo as ReadStore<FileInfo | null>,
    /** What the local pane shows now: a new folder starts a new visit; its own rows are checked. */
    shown(listing: LocalListing) {
      if (!live) return;
      if (visit.folder !== listing.folder) {
        visit = { folder: listing.folder, started: new Set() };
        marks.clear();
      }
      if (listing.folder === null || listing.rows === null || listing.rowsFolder !== listing.folder) return;
      const pass = visit;
      const paths = listing.rows.filter((r) => r.kind !== 'folder' && r.path !== '').map((r) => r.path);
      void checkIntegrity(paths, { marks, started: pass.started }, () => visit === pass, probe);
    },
    /** Opens the dialog for one local file; an answer for a dialog closed or opened again meanwhile is dropped. */
    openFileInfo(row: FileRow) {
      const token = ++openings;
      const path = row.path;
      const answer = (change: (f: FileInfo) => FileInfo) => {
        const now = opened.get();
        if (now !== null && now.token === token && now.path === path) opened.set({ ...now, info: change(now.info) });
      };
      opened.set({ token, path, info: { name: row.name, loading: true, info: null, error: null } });
      probe(path).then(
        (info) => answer((f) => ({ ...f, loading: false, info })),
        (reason: unknown) => answer((f) => ({ ...f, loading: false, error: failureText(reason, 'Could not read file info') })),
      );
    },
    closeFileInfo: () => opened.set(null),
  };
}

export type IntegrityPasses = ReturnType<typeof createIntegrityPasses>;
