// The scans of watches, held outside the component tree: the Watches view's full scans (one
// current scan whose "watch-scan" messages are applied once a frame, then the integrity
// checks of its synced and changed files) and the one quick scan of every watch after
// start-up. Every outcome, and the files sync runs did not copy, go through one reducer
// (`watchScans.ts`) whose store alone holds the file lists, the pending counts and which scan
// is current (a scan replaced while it runs leaves its watch as it was before). A watch is
// scanned only while it can be reached (`reachable` of what the page reaches now).

import type { StopListening, WatchStatusArgs } from '../../lib/core';
import { checkIntegrity, createMarkStore } from '../../lib/integrity';
import { createBatcher, type Batcher, type Scheduler } from '../../lib/progressBatch';
import type { ProbeResult, WatchEntry, WatchScanMessage } from '../../lib/types';
import type { WatchDir } from './watchDirs';
import { newUuid } from './watchLogic';
import { createScansStore, filesOfAnswer, pendingOfAnswer, scanArgsOf } from './watchScans';

export interface ScanCalls {
  watchStatus: (args: WatchStatusArgs) => Promise<WatchEntry[]>;
  listenWatchScan: (handler: (msg: WatchScanMessage) => void) => Promise<StopListening>;
  probe: (path: string) => Promise<ProbeResult>;
  /** When the current scan's collected messages are applied (the next frame by default). */
  schedule?: Scheduler;
}

/** What a scan reads when it starts: whether a watch can be reached now, and the setting. */
export interface ScanWorld {
  reachable: (watch: WatchDir) => boolean;
  skipMetadata: boolean;
}

/** The text a full scan shows when its watch has no usable folder to compare with. */
export const NO_DEST = 'No destination chosen';

export function createScanController(calls: ScanCalls, world: () => ScanWorld) {
  const store = createScansStore();
  // The marks of the current scan's files, read by each file's line.
  const integrity = createMarkStore();
  let stopScanEvents: StopListening | null = null;
  // The current scan's messages, one per file, applied once per frame.
  let scanMessages: Batcher<WatchScanMessage> | null = null;
  // The start-up quick scan: the list it started with, and whether it is over for good.
  let startupPass: { list: readonly WatchDir[]; over: boolean } | null = null;
  // The watch the view shows, while it is shown: its runs' ends scan it again.
  let shownWatch: WatchDir | null = null;

  function stopListening() {
    stopScanEvents?.();
    stopScanEvents = null;
  }

  /** A full scan of the view; it supersedes the one before, whose outcomes are then dropped. */
  function scan(watch: WatchDir) {
    const now = world();
    if (!now.reachable(watch)) return;
    const scanId = newUuid();
    const isCurrent = () => store.get().current?.id === scanId;
    stopListening();
    scanMessages?.cancel(); // a scan still running is replaced: what it received no longer counts
    const args = scanArgsOf(watch, { scanId, quick: false, skipMetadata: now.skipMetadata });
    if (args === null) {
      // A saved record without a usable folder is never compared against the working folder.
      store.dispatch({ type: 'refused', watchId: watch.id, error: NO_DEST });
      return;
    }
    store.dispatch({ type: 'started', scanId, watchId: watch.id });
    integrity.clear();
    const started = new Set<string>();
    const messages = createBatcher<WatchScanMessage>((batch) => store.dispatch({ type: 'messages', scanId, messages: batch }), calls.schedule);
    scanMessages = messages;
    calls
      .listenWatchScan((msg) => {
        if (isCurrent() && msg?.scanId === scanId) messages.push(msg);
      })
      .then(
        (stop) => {
          if (isCurrent()) stopScanEvents = stop;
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
    calls.watchStatus(args).then(
      (answer) =>
        settle(() => {
          const files = filesOfAnswer(answer);
          store.dispatch({ type: 'answered', scanId, files });
          const paths = files
            .filter((f) => (f.state === 'synced' || f.state === 'changed') && f.destPath)
            .map((f) => f.destPath as string);
          void checkIntegrity(paths, { marks: integrity, started }, isCurrent, calls.probe);
        }),
      (reason: unknown) =>
        settle(() => {
          const error = typeof reason === 'string' ? reason : 'Could not read this watch';
          store.dispatch({ type: 'failed', scanId, error });
        }),
    );
  }

  /**
   * The one quick scan of every reachable watch, one at a time, once the start-up facts are
   * known (the first call with watches); a later call with another list stops it for good.
   */
  function startup(list: readonly WatchDir[]) {
    if (startupPass !== null) {
      if (startupPass.list !== list) startupPass.over = true;
      return;
    }
    if (list.length === 0) return;
    const pass = { list, over: false };
    startupPass = pass;
    void (async () => {
      for (const w of list) {
        if (pass.over) return;
        const now = world();
        if (!now.reachable(w)) continue; // its provider or share is not there; its count stays
        const args = scanArgsOf(w, { scanId: newUuid(), quick: true, skipMetadata: now.skipMetadata });
        if (args === null) continue; // no folder to compare with
        try {
          const answer = await calls.watchStatus(args);
          if (!pass.over) store.dispatch({ type: 'counted', watchId: w.id, count: pendingOfAnswer(answer) });
        } catch {
          // The count stays as it was; the next watch follows.
        }
      }
    })();
  }

  return {
    /** The scans' state: file lists, pending counts, the current scan. */
    state: store,
    /** The marks of the current scan's files. */
    integrity,
    scan,
    startup,
    /** The view shows `watch` (null: the view is hidden or shows none): a run of it that ends scans it again. */
    showing(watch: WatchDir | null) {
      shownWatch = watch;
    },
    /** A watch's run ended: its files left to copy (null: not known); a run of the watch shown scans it again. */
    runEnded(watchId: string, notCopied: number | null) {
      store.dispatch({ type: 'runEnded', watchId, notCopied });
      if (shownWatch?.id === watchId) scan(shownWatch);
    },
    removed: (watchId: string) => store.dispatch({ type: 'removed', watchId }),
    /** The page goes: the current scan's listener and messages, and the start-up pass, end. */
    stop() {
      stopListening();
      scanMessages?.cancel();
      if (startupPass !== null) startupPass.over = true;
    },
  };
}

export type ScanController = ReturnType<typeof createScanController>;
