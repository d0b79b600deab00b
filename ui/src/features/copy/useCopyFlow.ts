// The copy flow and the transfer dock: the dock's rows and its switches, the conflict
// question of a live copy, the one progress listener (while live-connected, and while copies
// started before a sign-out still run), and in preview mode the simulated copies with their
// "Copy changed files" prompt and ticks. A press of Copy makes one request record (provider,
// Frame.io share, rows, folder, settings) that the press controller (`copyPresses.ts`) carries
// from the press through a fresh listing of its folder and the question to the copy sent; this
// hook tells it what the page shows, so a change of provider, share or folder drops a press
// still waiting and closes its question, never redirects them.

import { useEffect, useRef, useState } from 'react';
import { listLocal } from '../../lib/core';
import type { ProviderId } from '../../lib/types';
import { lastSegment } from '../../lib/paths';
import type { FileRow } from '../../lib/rows';
import {
  TICK_MS,
  queueSimulatedTransfers,
  rowsForChoice,
  simulateTick,
  splitPreviewCopy,
  tickSeconds,
  type ArchivePrompt,
  type CopyChoice,
} from '../../lib/simulation';
import type { Settings } from '../../lib/settings';
import { addRows, dropFinished, failedFolderRow, keepInFlight } from '../../lib/transfer';
import type { TransferStore } from '../../lib/progressBatch';
import type { Feed } from './TransferFeed';
import type { CopyRuns } from './copyRuns';
import type { CopyRequest } from './copyFlow';
import { createCopyPresses, type PressEnds } from './copyPresses';

export interface CopyInputs {
  live: boolean;
  liveConnected: boolean;
  settings: Settings;
  provider: ProviderId;
  /** The active Frame.io share link (the Frame.io provider copies from it), or null. */
  activeShareLink: string | null;
  /** The remote folder shown (the preview's conflicts are looked up at the same path). */
  remotePath: string;
  /** The local folder shown: its root and sub path, the rows held and the folder they list. */
  destRoot: string | null;
  localFolder: string | null;
  localSubPath: string;
  localRows: FileRow[] | null;
  localRowsFolder: string | null;
  /** The failure text when the listing of `localRowsFolder` was rejected. */
  localListFailure: string | null;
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


/** The page's runs as the copy flow uses them: the dock's rows, the copies sent, and each "Cancel". */
export interface CopyRunParts {
  dock: TransferStore;
  copies: CopyRuns;
  onCancel: (listener: () => void) => () => void;
}

export function useCopyFlow(inputs: CopyInputs, links: CopyLinks, parts: CopyRunParts) {
  const { live, liveConnected, settings, provider, destRoot, localFolder, localRows, localRowsFolder, localListFailure } = inputs;
  // The transfer dock's rows, in a store that the dock reads: a frame of progress events
  // draws the dock alone. `setTransfers` applies the collected events before its own change.
  // The copies and runs sent, where they write, and their events live with the page's runs.
  const { dock, copies: runs } = parts;
  const setTransfers = dock.setRows;
  const [paused, setPaused] = useState(false);
  const [dockExpanded, setDockExpanded] = useState(false);
  const [archivePrompt, setArchivePrompt] = useState<ArchivePrompt | null>(null);
  // The presses of Copy, from the press to the copy sent (made once for the page's life).
  const [presses] = useState(() => createCopyPresses(dock, runs, listLocal));
  const share = provider === 'frameio' ? inputs.activeShareLink : null;
  const lastTickMs = useRef(0);
  const verifySetting = useRef(settings.verify);

  // A press and its question belong to the provider, share and folder of the press: when one
  // changes they are dropped (the selection stays for another try).
  useEffect(() => presses.shown({ provider, share, folder: localFolder }), [presses, provider, share, localFolder]);

  // Transfer dock: one progress listener while live-connected, and after that for as long
  // as copies or runs started before still run (so a sign-out leaves them visible and
  // cancellable); each "done" re-lists the local folder 400 ms after the last of a burst, and
  // counts as an existing name at once. The listener lives in a component of its own
  // (`TransferFeed`), so a run's start and end redraw that component alone, not the root.
  const feed: Feed = {
    liveConnected,
    live,
    dock,
    openRuns: runs.openRuns,
    onProgress: (p) => runs.heard(p, settings.threads),
    relist: links.relistLocal,
  };
  useEffect(() => {
    if (localRows !== null && localRowsFolder !== null && localListFailure === null) {
      runs.listed(localRowsFolder, localRows);
    }
  }, [runs, localRows, localRowsFolder, localListFailure]);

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
  }, [live, paused, setTransfers]);

  // What follows a press: its rows open the dock, and a copy sent empties the selection.
  const pressEnds: PressEnds = { shown: () => setDockExpanded(true), sent: links.clearSelection };

  // Copy flow: the selection into the local folder shown, after the conflict question.
  function copySelection(rows: FileRow[]) {
    if (rows.length === 0) return;
    if (destRoot === null || localFolder === null) {
      links.chooseDestination();
      return;
    }
    const last = lastSegment(inputs.localSubPath);
    const request: CopyRequest = { provider, share, rows, folder: localFolder, destLabel: last ?? inputs.rootLabel, settings };
    presses.press(request, pressEnds);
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

  // The dock's "Cancel" also drops a press that waits for its folder's listing, and the preview's pause.
  useEffect(
    () =>
      parts.onCancel(() => {
        presses.cancel();
        setPaused(false);
      }),
    [parts, presses],
  );

  return {
    /** What the progress listener (`TransferFeed`) needs. */
    feed,
    paused,
    dockExpanded,
    /** The open conflict question, read by the dialog alone (its opening draws only the dialog). */
    question: presses.question,
    archivePrompt,
    copySelected,
    previewCopy,
    /** The conflict question's answer: copy with or without archiving. */
    confirmConflicts: (archive: boolean) => presses.confirm(archive, pressEnds),
    closeConflicts: presses.close,
    /** Before the Frame.io share changes: the core would serve a waiting Frame.io copy from another share. */
    dropWaitingFrameio: presses.dropFrameio,
    /** The "Copy changed files" answer of preview mode. */
    queueChoice: (choice: CopyChoice) => {
      if (archivePrompt !== null) queueSimulated(rowsForChoice(archivePrompt, choice), choice);
    },
    expandDock: () => setDockExpanded(true),
    toggleDock: () => setDockExpanded((e) => !e),
    togglePause: () => setPaused((p) => !p),
    clearFinished: () => setTransfers(dropFinished),
    /** A folder run that the core refused: one failed row named `name`, with the reason. */
    showRefusedRun: (remotePath: string, name: string, message: string) =>
      setTransfers((rows) => addRows(rows, [failedFolderRow(remotePath, message, name)])),
    /** A sign-out: only the rows of copies still running stay (their events are still heard). */
    clearEndedTransfers: () => setTransfers(keepInFlight),
  };
}
