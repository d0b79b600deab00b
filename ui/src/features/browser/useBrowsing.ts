// The Browser's two folders: the remote folder of the current provider with its selection,
// the local destination root and sub folder, both listings and the panes' nodes (sample
// trees in preview mode). The rows of both panes stay on screen while the next folder loads;
// `localRowsFolder` says which folder the local rows belong to, and remote rows cannot be
// selected until the remote listing in flight answers (`remoteSettled`). A Frame.io folder is
// of one share: the active one, or the share of the watch that put it there; a folder of a
// share that is not the active one is not listed (the core lists the active share), so
// nothing of another share is shown or offered for it (`otherShare`).

import { useCallback, useState } from 'react';
import { pickFolder } from '../../lib/core';
import type { ProviderId } from '../../lib/types';
import { failureText } from '../../lib/failure';
import {
  LOCAL_SAMPLE,
  REMOTE_SAMPLE,
  SAMPLE_ROOT,
  SAMPLE_START_PATH,
  findSampleNode,
  localSampleNode,
  previewLocalSubPath,
} from '../../lib/sampleTree';
import { useLocalListing, useRemoteListing } from './listings';
import { absoluteFolderOf, destRootLabel, joinPath, localSubPathFor } from '../../lib/paths';
import { selectedRowsOf, toggleAllIds, toggleId, type FileRow, type FolderNode } from '../../lib/rows';

const EMPTY_SELECTION: ReadonlySet<string> = new Set();

export interface BrowsingInputs {
  live: boolean;
  connected: boolean;
  provider: ProviderId;
  providerName: string;
  activeShareLink: string | null;
  skipMetadata: boolean;
}

export function useBrowsing(inputs: BrowsingInputs) {
  const { live, connected } = inputs;
  const [currentRemotePath, setCurrentRemotePath] = useState(live ? '' : SAMPLE_START_PATH);
  const [localSubPath, setLocalSubPath] = useState('');
  const [selection, setSelection] = useState<ReadonlySet<string>>(EMPTY_SELECTION);
  const [remoteRows, setRemoteRows] = useState<FileRow[] | null>(null);
  const [remoteLoading, setRemoteLoading] = useState(false);
  const [remoteError, setRemoteError] = useState<string | null>(null);
  const [destRoot, setDestRoot] = useState<string | null>(null);
  const [localRows, setLocalRows] = useState<FileRow[] | null>(null);
  // The folder whose listing `localRows` holds (rows stay on screen while the next loads).
  const [localRowsFolder, setLocalRowsFolder] = useState<string | null>(null);
  // The failure text of a rejected listing of `localRowsFolder` (its rows are then empty).
  const [localListFailure, setLocalListFailure] = useState<string | null>(null);
  // The folder picker's refusal of the last folder chosen, shown in the local pane.
  const [pickRefusal, setPickRefusal] = useState<string | null>(null);
  const [localReloadTick, setLocalReloadTick] = useState(0);
  // Bumped by actions that must list the remote folder again although no input changed.
  const [remoteListTick, setRemoteListTick] = useState(0);
  // The Frame.io share of the remote folder when a watch put it there; null: the active share.
  const [folderShare, setFolderShare] = useState<string | null>(null);
  const relistLocal = useCallback(() => setLocalReloadTick((t) => t + 1), []);
  const setLocalListing = useCallback((rows: FileRow[] | null, folder: string | null, failure: string | null) => {
    setLocalRows(rows);
    setLocalRowsFolder(folder);
    setLocalListFailure(failure);
  }, []);

  const remoteShare = inputs.provider === 'frameio' ? (folderShare ?? inputs.activeShareLink) : null;
  const otherShare = remoteShare !== null && remoteShare !== inputs.activeShareLink ? remoteShare : null;
  const listable = connected && otherShare === null;
  const localFolder = destRoot !== null ? joinPath(destRoot, localSubPath) : null;
  const hasDest = !live || destRoot !== null;
  const remoteNode: FolderNode = live
    ? {
        name: inputs.providerName,
        kind: 'folder',
        mod: '',
        path: connected ? currentRemotePath : '',
        id: `r:${currentRemotePath}`,
        children: listable ? (remoteRows ?? []) : [],
      }
    : { ...sampleFolder(findSampleNode(REMOTE_SAMPLE, currentRemotePath, 'root')) };
  const localNode: FolderNode = live
    ? { name: 'Destination', kind: 'folder', mod: '', path: localSubPath, id: `l:${localSubPath}`, children: localRows ?? [] }
    : sampleFolder(localSampleNode(localSubPath), localSubPath);
  const selectedRows = selectedRowsOf(remoteNode.children, selection);
  const remoteSettled = !(live && remoteLoading);
  const rootLabel = live ? destRootLabel(destRoot) : SAMPLE_ROOT;

  useRemoteListing(
    {
      enabled: live,
      connected: listable,
      path: currentRemotePath,
      provider: inputs.provider,
      activeShareLink: inputs.activeShareLink,
      skipMetadata: inputs.skipMetadata,
      tick: remoteListTick,
    },
    { rows: setRemoteRows, loading: setRemoteLoading, error: setRemoteError },
  );
  useLocalListing(live, localFolder, localReloadTick, setLocalListing);

  function clearSelection() {
    setSelection(EMPTY_SELECTION);
  }

  function navigateRemote(path: string) {
    setCurrentRemotePath(path);
    clearSelection();
  }

  function navigateLocal(path: string) {
    if (!live) {
      setLocalSubPath(previewLocalSubPath(path));
      return;
    }
    if (destRoot === null) return;
    setLocalSubPath(localSubPathFor(destRoot, path));
  }

  /**
   * The folder picker; only an absolute folder becomes the destination. A refusal (a folder
   * whose path the shell cannot hand over as text) is shown until the next choice.
   */
  function chooseDestination() {
    setPickRefusal(null);
    pickFolder(localFolder).then(
      (path) => {
        const folder = absoluteFolderOf(path);
        if (folder !== null) setDestRoot(folder);
      },
      (reason: unknown) => setPickRefusal(failureText(reason, 'Could not use this folder')),
    );
  }

  function setDestination(folder: string | null) {
    setDestRoot(folder);
    setPickRefusal(null);
  }

  return {
    currentRemotePath,
    localSubPath,
    selection,
    selectedRows,
    remoteNode,
    localNode,
    remoteLoading,
    remoteSettled,
    remoteError,
    /** The Frame.io share the remote folder is of (null for other providers). */
    remoteShare,
    /** That share when it is not the active one: the folder is then not listed. */
    otherShare,
    destRoot,
    localFolder,
    localRows,
    localRowsFolder,
    localListFailure,
    pickRefusal,
    hasDest,
    rootLabel,
    clearSelection,
    toggleRow: (row: FileRow) => {
      if (remoteSettled) setSelection((s) => toggleId(s, row.id));
    },
    toggleAll: (rows: FileRow[]) => {
      if (remoteSettled) setSelection((s) => toggleAllIds(s, rows.map((r) => r.id)));
    },
    navigateRemote,
    navigateLocal,
    chooseDestination,
    relistLocal,
    relistRemote: () => setRemoteListTick((t) => t + 1),
    /** The root of the provider about to be shown: no rows, no selection. */
    showRoot: () => {
      setCurrentRemotePath('');
      setFolderShare(null);
      clearSelection();
      setRemoteRows(null);
    },
    /**
     * A watch's folders: its remote folder, of its Frame.io share (`share`, null for other
     * providers), and its destination (none unless absolute).
     */
    showPair: (remotePath: string, dest: string, share: string | null) => {
      setCurrentRemotePath(remotePath);
      setFolderShare(share);
      setLocalSubPath('');
      setDestination(absoluteFolderOf(dest));
      clearSelection();
    },
    /** After a removed Frame.io share: the rows go until the listing answers again. */
    emptyRemote: () => setRemoteRows([]),
    /** After a disconnect: no destination, no rows, no selection. */
    reset: () => {
      setDestination(null);
      setLocalSubPath('');
      setRemoteRows(null);
      setLocalRows(null);
      clearSelection();
    },
    refresh: () => {
      navigateRemote(currentRemotePath);
      setRemoteListTick((t) => t + 1);
      setLocalReloadTick((t) => t + 1);
    },
  };
}

/** A pane's folder node from a sample node; a missing node gives an empty folder. */
function sampleFolder(node: ReturnType<typeof findSampleNode>, localSubPath?: string): FolderNode {
  if (node === null) {
    const path = localSubPath === undefined || localSubPath === '' ? SAMPLE_ROOT : `${SAMPLE_ROOT}/${localSubPath}`;
    return { name: LOCAL_SAMPLE.name, kind: 'folder', mod: '', path, id: `l:${path}`, children: [] };
  }
  return { ...node, children: node.children ?? [] };
}

/** The Browser's folders as the root holds them. */
export type Browsing = ReturnType<typeof useBrowsing>;
