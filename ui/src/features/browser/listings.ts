// The Browser's live listing effects, run by the root with its own state cells. Each request
// carries a cancelled flag set when its inputs change, so only the newest answer is applied;
// rows on screen stay until that answer arrives.

import { useEffect } from 'react';
import { listLocal, providerListFolder } from '../../lib/core';
import type { ProviderId } from '../../lib/types';
import { failureText } from '../../lib/failure';
import { localEntryToRow, remoteEntryToRow, type FileRow } from '../../lib/rows';

const listOf = <T>(answer: unknown): T[] => (Array.isArray(answer) ? (answer as T[]) : []);

export interface RemoteListingInputs {
  enabled: boolean; // live mode
  connected: boolean;
  path: string;
  provider: ProviderId;
  activeShareLink: string | null;
  skipMetadata: boolean;
  /** Bumped by actions that must list again although no other input changed. */
  tick: number;
}

export function useRemoteListing(
  inputs: RemoteListingInputs,
  set: {
    rows: (rows: FileRow[] | null) => void;
    loading: (loading: boolean) => void;
    error: (text: string | null) => void;
  },
) {
  const { enabled, connected, path, provider, activeShareLink, skipMetadata, tick } = inputs;
  useEffect(() => {
    if (!enabled) return;
    if (!connected) {
      set.rows(null);
      set.loading(false);
      return;
    }
    let cancelled = false;
    set.loading(true);
    set.error(null);
    providerListFolder(path, skipMetadata, provider).then(
      (entries) => {
        if (cancelled) return;
        set.rows(listOf<Parameters<typeof remoteEntryToRow>[0]>(entries).map(remoteEntryToRow));
        set.loading(false);
      },
      (reason: unknown) => {
        if (cancelled) return;
        set.error(failureText(reason, 'Could not list this folder'));
        set.rows([]);
        set.loading(false);
      },
    );
    return () => {
      cancelled = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the setters are state setters and never change; a new share link re-lists Frame.io
  }, [enabled, connected, path, provider, activeShareLink, skipMetadata, tick]);
}

/**
 * Lists the local folder; `setRows` gets the rows, the folder they list and, for a rejected
 * listing, its failure text (the rows are then empty, yet the folder's names are unknown).
 */
export function useLocalListing(
  enabled: boolean,
  folder: string | null,
  tick: number,
  setRows: (rows: FileRow[] | null, folder: string | null, failure: string | null) => void,
) {
  useEffect(() => {
    if (!enabled) return;
    if (folder === null) {
      setRows(null, null, null);
      return;
    }
    let cancelled = false;
    listLocal(folder).then(
      (entries) => {
        if (!cancelled) setRows(listOf<Parameters<typeof localEntryToRow>[0]>(entries).map(localEntryToRow), folder, null);
      },
      (reason: unknown) => {
        if (!cancelled) setRows([], folder, failureText(reason, 'unreadable folder'));
      },
    );
    return () => {
      cancelled = true;
    };
  }, [enabled, folder, tick, setRows]);
}
