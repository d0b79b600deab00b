// The copy flow and the transfer dock: the dock's rows and its switches, the conflict
// question of a live copy, the one progress listener while live-connected, and in preview
// mode the simulated copies with their "Copy changed files" prompt and ticks. A live copy
// checks names only against a listing of the very folder it goes into: rows still on screen
// from the previous folder would hide files the copy would replace, so it waits for that
// listing (and is dropped when the folder changes again first).

import { useEffect, useMemo, useRef, useState } from 'react';
import { cancelTransfers, startCopy, syncDir } from '../../lib/core';
import type { ProviderId } from '../../lib/types';
import type { FileRow } from '../browser/rows';
import {
  TICK_MS,
  queueSimulatedTransfers,
  rowsForChoice,
  simulateTick,
  splitPreviewCopy,
  tickSeconds,
  type ArchivePrompt,
  type CopyChoice,
} from '../preview/simulation';
import type { Settings } from '../settings/settings';
import {
  aggregatesOf,
  dropFinished,
  keepDone,
  rowFromProgress,
  sampleSpeed,
  type SpeedSamples,
} from '../transfers/transfer';
import { useTransferRows } from '../transfers/progressBatch';
import { useTransferProgress } from '../transfers/useTransferProgress';
import { conflictsOf, launchCopy, planCopy, planIsEmpty } from './copyFlow';

export interface CopyInputs {
  live: boolean;
  liveConnected: boolean;
  settings: Settings;
  provider: ProviderId;
  /** The remote folder shown (the preview's conflicts are looked up at the same path). */
  remotePath: string;
  /** The local folder shown: its root and sub path, the rows held and the folder they list. */
  destRoot: string | null;
  localFolder: string | null;
  localSubPath: string;
  localRows: FileRow[] | null;
  localRowsFolder: string | null;
  /** The label of the destination root, for the conflict question. */
  rootLabel: string;
}

export interface CopyLinks {
  chooseDestination: () => void;
  clearSelection: () => void;
  /** Lists the local folder again (after a burst of finished copies). */
  relistLocal: () => void;
  openArchiveDialog: () => void;
}

export interface CopyConflicts {
  nodes: FileRow[];
  conflicts: FileRow[];
  destLabel: string;
}

export function useCopyFlow(inputs: CopyInputs, links: CopyLinks) {
  const { live, liveConnected, settings, destRoot, localFolder, localRows, localRowsFolder } = inputs;
  // The transfer dock's rows (`transfers`); the dock reads them. Progress rows are applied
  // once per frame; `setTransfers` applies the collected ones before its own change.
  const [transfers, setTransfers, pushProgressRow] = useTransferRows();
  const [paused, setPaused] = useState(false);
  const [dockExpanded, setDockExpanded] = useState(false);
  const [copyConflicts, setCopyConflicts] = useState<CopyConflicts | null>(null);
  const [archivePrompt, setArchivePrompt] = useState<ArchivePrompt | null>(null);
  // A copy waiting for the listing of its target folder before its names can be checked.
  const [pendingCopy, setPendingCopy] = useState<{ rows: FileRow[]; folder: string } | null>(null);
  const speedSamples = useRef<SpeedSamples>(new Map());
  const lastTickMs = useRef(0);
  const verifySetting = useRef(settings.verify);
  const agg = useMemo(() => aggregatesOf(transfers, paused), [transfers, paused]);

  // A copy waiting for its folder's listing goes on once that listing is held; it is dropped
  // when the local folder changes before (the selection stays for another try).
  useEffect(() => {
    if (pendingCopy === null) return;
    if (localFolder !== pendingCopy.folder) {
      setPendingCopy(null);
      return;
    }
    if (localRowsFolder !== pendingCopy.folder) return;
    setPendingCopy(null);
    askOrCopy(pendingCopy.rows);
  }, [pendingCopy, localFolder, localRowsFolder, localRows]);

  // Transfer dock: one progress listener while live-connected; each "done" re-lists the
  // local folder 400 ms after the last of a burst.
  useTransferProgress(
    liveConnected,
    (p) => {
      pushProgressRow(rowFromProgress(p, sampleSpeed(speedSamples.current, p, Date.now()), settings.threads));
    },
    links.relistLocal,
  );

  // Preview simulation: a tick every 120 ms while not paused; a resume starts from now.
  useEffect(() => {
    verifySetting.current = settings.verify;
  }, [settings.verify]);
  useEffect(() => {
    if (live || paused) return;
    lastTickMs.current = Date.now();
    const timer = setInterval(() => {
      const now = Date.now();
      const dt = tickSeconds(now, lastTickMs.current);
      lastTickMs.current = now;
      const verify = verifySetting.current;
      setTransfers((rows) => simulateTick(rows, { now, dt, verify, random: Math.random }));
    }, TICK_MS);
    return () => clearInterval(timer);
  }, [paused]);

  // Copy flow: the selection into the local folder shown, after the conflict question.
  function copySelection(rows: FileRow[]) {
    if (rows.length === 0) return;
    if (destRoot === null || localFolder === null) {
      links.chooseDestination();
      return;
    }
    if (localRowsFolder !== localFolder) {
      setPendingCopy({ rows, folder: localFolder });
      return;
    }
    askOrCopy(rows);
  }

  function askOrCopy(rows: FileRow[]) {
    const conflicts = conflictsOf(rows, localRows);
    if (conflicts.length > 0) {
      const last = inputs.localSubPath.split('/').filter((s) => s !== '').pop();
      setCopyConflicts({ nodes: rows, conflicts, destLabel: last ?? inputs.rootLabel });
      return;
    }
    runCopy(rows, false);
  }

  function runCopy(rows: FileRow[], archive: boolean) {
    if (destRoot === null || localFolder === null) {
      links.chooseDestination();
      return;
    }
    const plan = planCopy(rows, archive, localFolder, settings, inputs.provider);
    if (planIsEmpty(plan)) return;
    setDockExpanded(true);
    launchCopy(plan, { startCopy, syncDir, updateTransfers: setTransfers });
    links.clearSelection();
  }

  /** The copy buttons: the live copy flow, or the simulated copy in preview mode. */
  function copySelected(rows: FileRow[]) {
    if (liveConnected) copySelection(rows);
    else if (!live) previewCopy(rows);
  }

  // Preview simulation: a copy of sample rows, asking first when changed files exist locally.
  function previewCopy(rows: FileRow[]) {
    if (rows.length === 0) return;
    const prompt = splitPreviewCopy(rows, inputs.remotePath);
    if (prompt.conflicts.length > 0 && settings.archive) {
      setArchivePrompt(prompt);
      links.openArchiveDialog();
      return;
    }
    queueSimulated(rowsForChoice(prompt, 'overwrite'), 'overwrite');
  }

  function queueSimulated(rows: FileRow[], choice: CopyChoice) {
    const q = { choice, threads: settings.threads, verify: settings.verify, now: Date.now(), random: Math.random };
    setTransfers((list) => queueSimulatedTransfers(list, rows, q));
    links.clearSelection();
    setDockExpanded(true);
    setPaused(false);
  }

  // Transfer dock actions.
  function cancelAll() {
    if (live) cancelTransfers().catch(() => undefined);
    setPaused(false);
    setTransfers(keepDone);
  }

  return {
    transfers,
    paused,
    dockExpanded,
    agg,
    copyConflicts,
    archivePrompt,
    copySelected,
    previewCopy,
    /** The conflict question's answer: copy with or without archiving. */
    confirmConflicts: (archive: boolean) => {
      if (copyConflicts !== null) runCopy(copyConflicts.nodes, archive);
      setCopyConflicts(null);
    },
    closeConflicts: () => setCopyConflicts(null),
    /** The "Copy changed files" answer of preview mode. */
    queueChoice: (choice: CopyChoice) => {
      if (archivePrompt !== null) queueSimulated(rowsForChoice(archivePrompt, choice), choice);
    },
    expandDock: () => setDockExpanded(true),
    toggleDock: () => setDockExpanded((e) => !e),
    togglePause: () => setPaused((p) => !p),
    clearFinished: () => setTransfers(dropFinished),
    cancelAll,
    clearTransfers: () => setTransfers([]),
  };
}
