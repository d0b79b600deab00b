// The scans of watches: the Watches view's selection and its full scans (one current scan
// whose "watch-scan" messages are applied once a frame, then the integrity checks of its
// synced and changed files), and the one quick scan of every watch after start-up. All of
// their outcomes, and the failed files of sync runs, go through one reducer, whose store
// alone holds the file lists, the pending counts and which scan is current (a scan replaced
// while it runs leaves its watch as it was before). A watch is scanned only while it can be
// reached (`reachable`); one that cannot keeps no file list.

import { useEffect, useRef, useState } from 'react';
import { listenWatchScan, watchStatus, type StopListening } from '../../lib/core';
import { failureText } from '../../lib/failure';
import { checkIntegrity, createMarkStore } from '../../lib/integrity';
import { createBatcher, type Batcher } from '../../lib/progressBatch';
import { useStore } from '../../lib/store';
import type { WatchScanMessage } from '../../lib/types';
import type { WatchDir } from './watchDirs';
import { newUuid } from './watchLogic';
import { createScansStore, filesOfAnswer, pendingOfAnswer, scanArgsOf } from './watchScans';

export interface ScanInputs {
  watchDirs: WatchDir[];
  activeWatchId: string | null;
  /** The Watches tab is shown. */
  shown: boolean;
  /** Whether a watch can be scanned now: live, its provider signed in, its share active. */
  reachable: (watch: WatchDir) => boolean;
  /** What the start-up quick scan waits for: the list read, the accounts and shares known. */
  startupReady: boolean;
  skipMetadata: boolean;
}

const NO_DEST = 'No destination chosen';

export function useWatchScans(inputs: ScanInputs) {
  const { watchDirs, activeWatchId, shown, startupReady } = inputs;
  const [store] = useState(createScansStore);
  const state = useStore(store);
  const dispatch = store.dispatch;
  const [selectedId, setSelectedId] = useState<string | null>(null);
  // The marks of the current scan's files, read by each file's line.
  const [integrity] = useState(createMarkStore);
  const stopScanEvents = useRef<StopListening | null>(null);
  // The current scan's messages, one per file, applied once per frame.
  const scanMessages = useRef<Batcher<WatchScanMessage> | null>(null);
  // The inputs of the last rendering, for callbacks that outlive it (set before the effects
  // below run).
  const latest = useRef(inputs);
  useEffect(() => {
    latest.current = inputs;
  });
  // The start-up quick scan: the list it started with, and whether it is over for good.
  const startupPass = useRef<{ list: WatchDir[]; over: boolean } | null>(null);

  function stopListening() {
    stopScanEvents.current?.();
    stopScanEvents.current = null;
  }

  /** A full scan of the view; it supersedes the one before, whose outcomes are then dropped. */
  function scanWatch(watch: WatchDir) {
    if (!latest.current.reachable(watch)) return;
    const scanId = newUuid();
    const isCurrent = () => store.get().current?.id === scanId;
    stopListening();
    scanMessages.current?.cancel(); // a scan still running is replaced: what it received no longer counts
    const args = scanArgsOf(watch, { scanId, quick: false, skipMetadata: latest.current.skipMetadata });
    if (args === null) {
      // A saved record without a usable folder is never compared against the working folder.
      dispatch({ type: 'refused', watchId: watch.id, error: NO_DEST });
      return;
    }
    dispatch({ type: 'started', scanId, watchId: watch.id });
    integrity.clear();
    const started = new Set<string>();
    const messages = createBatcher<WatchScanMessage>((batch) => dispatch({ type: 'messages', scanId, messages: batch }));
    scanMessages.current = messages;
    listenWatchScan((msg) => {
      if (isCurrent() && msg?.scanId === scanId) messages.push(msg);
    }).then(
      (stop) => {
        if (isCurrent()) stopScanEvents.current = stop;
        else stop();
      },
      () => undefined,
    );
    const settle = (action: () => void) => {
      if (!isCurrent()) return;
      messages.cancel(); // the outcome replaces whatever they would change
      action();
      stopListening();
    };
    watchStatus(args).then(
      (answer) =>
        settle(() => {
          const files = filesOfAnswer(answer);
          dispatch({ type: 'answered', scanId, files });
          const paths = files
            .filter((f) => (f.state === 'synced' || f.state === 'changed') && f.destPath)
            .map((f) => f.destPath as string);
          void checkIntegrity(paths, { marks: integrity, started }, isCurrent);
        }),
      (reason: unknown) =>
        settle(() => {
          const error = failureText(reason, 'Could not read this watch');
          dispatch({ type: 'failed', scanId, error });
        }),
    );
  }

  // Selection follows the list: kept while its watch exists, else the active one, else the first.
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the selection follows a list that changes from outside the view
    setSelectedId((sel) => {
      if (watchDirs.length === 0) return null;
      if (sel !== null && watchDirs.some((w) => w.id === sel)) return sel;
      if (activeWatchId !== null && watchDirs.some((w) => w.id === activeWatchId)) return activeWatchId;
      return watchDirs[0].id;
    });
  }, [watchDirs, activeWatchId]);

  // The view scans by itself when shown with a selected watch that has no files yet, or whose
  // files are older than its last run, also when that watch becomes reachable (its provider
  // signs in, its share is picked).
  const selected = watchDirs.find((w) => w.id === selectedId);
  const selectedReachable = selected !== undefined && inputs.reachable(selected);
  useEffect(() => {
    if (!shown || selected === undefined) return;
    const s = store.get().scans[selected.id];
    if (s === undefined || s.older === true || (s.files === null && !s.loading && s.error === null)) scanWatch(selected);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- scans on a new selection, on showing and when the watch becomes reachable only, not when the list or scanWatch is remade
  }, [selectedId, shown, selectedReachable]);

  // One quick scan of every reachable watch, one at a time, once the start-up facts are known;
  // a change of the list stops it for good. Only a second run with the very same inputs (the
  // development mode's double effect) starts it again.
  useEffect(() => {
    if (!startupReady) return;
    const pass = startupPass.current;
    if (watchDirs.length === 0 || (pass !== null && (pass.over || pass.list !== watchDirs))) {
      if (pass !== null) pass.over = true;
      return;
    }
    startupPass.current = { list: watchDirs, over: false };
    let stopped = false;
    const list = watchDirs;
    void (async () => {
      for (const w of list) {
        const now = latest.current;
        if (stopped) return;
        if (!now.reachable(w)) continue; // its provider or share is not there; its count stays
        const args = scanArgsOf(w, { scanId: newUuid(), quick: true, skipMetadata: now.skipMetadata });
        if (args === null) continue; // no folder to compare with
        try {
          const answer = await watchStatus(args);
          if (!stopped) store.dispatch({ type: 'counted', watchId: w.id, count: pendingOfAnswer(answer) });
        } catch {
          // The count stays as it was; the next watch follows.
        }
      }
    })();
    return () => {
      stopped = true;
    };
  }, [startupReady, watchDirs, store]);

  // The listener of the current scan and its collected messages end with the page.
  useEffect(
    () => () => {
      stopScanEvents.current?.();
      scanMessages.current?.cancel();
    },
    [],
  );

  return {
    scans: state.scans,
    pending: state.pending,
    selectedId,
    select: setSelectedId,
    integrity,
    /** "Refresh" of the file panel. */
    refresh: scanWatch,
    /** A sync run of the watch ended: the files it did not copy (null: not known), and its scan is older now. */
    /** A watch's run ended: its files left to copy, and a run of the selected watch that ends while the view is shown scans it again. */
    runEnded: (watchId: string, notCopied: number | null) => {
      dispatch({ type: 'runEnded', watchId, notCopied });
      if (shown && selected !== undefined && selected.id === watchId) scanWatch(selected);
    },
    removed: (watchId: string) => dispatch({ type: 'removed', watchId }),
  };
}
