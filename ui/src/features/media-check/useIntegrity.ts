// Integrity marks of the local folder shown and the file information dialog. Every file is
// checked once per visit of its folder; entering another folder, or none, starts a new run
// at once and the old run's workers write nothing. The dialog's probe is a call of its own.

import { useEffect, useRef, useState } from 'react';
import { probeMedia } from '../../lib/core';
import { failureText } from '../../lib/failure';
import type { FileRow } from '../../lib/rows';
import type { FileInfo } from './FileInfoDialog';
import { checkIntegrity, createMarkStore } from '../../lib/integrity';

export interface LocalListing {
  /** The folder shown, or none. */
  folder: string | null;
  /** The rows held and the folder they were listed from (rows stay while the next loads). */
  rows: FileRow[] | null;
  rowsFolder: string | null;
}

interface FileInfoOpening {
  token: number;
  path: string;
  info: FileInfo;
}

export function useIntegrity(live: boolean, listing: LocalListing) {
  const { folder: localFolder, rows: localRows, rowsFolder: localRowsFolder } = listing;
  // Read by each row of the local pane for its own file.
  const [integrity] = useState(createMarkStore);
  const integrityRun = useRef<{ folder: string | null; started: Set<string> }>({ folder: null, started: new Set() });
  // The open dialog: the file it is for and the token of its opening, which its probe's
  // answer must carry to be shown.
  const [fileInfo, setFileInfo] = useState<FileInfoOpening | null>(null);
  const openings = useRef(0);

  // The files of the local folder shown, once its own listing is held.
  useEffect(() => {
    if (!live) return;
    if (integrityRun.current.folder !== localFolder) {
      integrityRun.current = { folder: localFolder, started: new Set() };
      integrity.clear();
    }
    if (localFolder === null || localRows === null || localRowsFolder !== localFolder) return;
    const run = integrityRun.current;
    const paths = localRows.filter((r) => r.kind !== 'folder' && r.path !== '').map((r) => r.path);
    void checkIntegrity(paths, { marks: integrity, started: run.started }, () => integrityRun.current === run);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the run mode never changes and the mark store is made once
  }, [localFolder, localRows, localRowsFolder]);

  /** Opens the dialog for one local file; an answer for a dialog closed or reopened meanwhile is dropped. */
  function openFileInfo(row: FileRow) {
    const token = ++openings.current;
    const path = row.path;
    const answer = (change: (f: FileInfo) => FileInfo) =>
      setFileInfo((f) => (f !== null && f.token === token && f.path === path ? { ...f, info: change(f.info) } : f));
    setFileInfo({ token, path, info: { name: row.name, loading: true, info: null, error: null } });
    probeMedia(path).then(
      (info) => answer((f) => ({ ...f, loading: false, info })),
      (reason: unknown) =>
        answer((f) => ({ ...f, loading: false, error: failureText(reason, 'Could not read file info') })),
    );
  }

  return { integrity, fileInfo: fileInfo?.info ?? null, openFileInfo, closeFileInfo: () => setFileInfo(null) };
}
