// The dock's summary: the counts of its rows, its figures (progress, time left and throughput
// of the run it follows, connections of the active rows) and the bar's state and text.

import { countedText, type RunFigures } from './run';
import type { Transfer } from './transfer';

export interface Aggregates {
  pct: number;
  speed: number;
  threads: number;
  remaining: number;
}

export interface DockCounts {
  active: number;
  queued: number;
  finished: number;
  failed: number;
  inQueue: number;
}

/** The counts of a list and the connections of its active rows, in one pass; kept per list, since lists never change. */
interface DockFigures {
  counts: DockCounts;
  threads: number;
}

const figuresOfList = new WeakMap<readonly Transfer[], DockFigures>();

function figuresOf(rows: readonly Transfer[]): DockFigures {
  const kept = figuresOfList.get(rows);
  if (kept !== undefined) return kept;
  let active = 0;
  let queued = 0;
  let verifying = 0;
  let finished = 0;
  let failed = 0;
  let threads = 0;
  for (const r of rows) {
    switch (r.status) {
      case 'active':
        active++;
        threads += r.threads.length;
        break;
      case 'queued':
        queued++;
        break;
      case 'verifying':
        verifying++;
        break;
      case 'done':
        finished++;
        break;
      case 'failed':
        failed++;
        break;
    }
  }
  const figures = { counts: { active, queued, finished, failed, inQueue: active + queued + verifying }, threads };
  figuresOfList.set(rows, figures);
  return figures;
}

/**
 * The dock's figures: progress, time left and throughput of the whole run (see `run.ts`),
 * connections of the active rows.
 */
export function aggregatesOf(rows: readonly Transfer[], run: RunFigures, paused: boolean): Aggregates {
  return { pct: run.pct, remaining: run.remaining, speed: paused ? 0 : run.speed, threads: figuresOf(rows).threads };
}

/** Rows that are verifying count as in the queue: their file can still fail. */
export const dockCountsOf = (rows: readonly Transfer[]): DockCounts => figuresOf(rows).counts;

export type DockState = 'idle' | 'ok' | 'failed' | 'cancelled' | 'paused' | 'active';

export interface DockSummary {
  state: DockState;
  icon: 'cloud' | 'checkCircle' | 'alert' | 'x' | 'pause' | 'zap';
  text: string;
}

/** The dock's words for a run that "Cancel" ended, with what did land. */
export const cancelledText = (f: Pick<RunFigures, 'copied' | 'failed'>) => `Cancelled · ${countedText(f)}`;

/** The dock's words for folder runs that have no file in the queue: "Preparing Audio…". */
export const preparingText = (folders: readonly string[]) =>
  `Preparing ${folders.length === 1 ? folders[0] : `${folders.length} folders`}…`;

/**
 * The dock bar's state, icon and text, from the counts of its rows and the run it follows: a
 * folder run under way keeps the run under way while no file of it is in the queue yet; a run
 * that "Cancel" ended is told as cancelled, with what did land, until the next run starts.
 */
export function dockSummaryOf(c: DockCounts, paused: boolean, run: RunFigures | null = null): DockSummary {
  if (c.inQueue === 0) {
    if (run !== null && run.folders.length > 0) return { state: 'active', icon: 'zap', text: preparingText(run.folders) };
    if (run?.cancelled === true) return { state: 'cancelled', icon: 'x', text: cancelledText(run) };
    if (c.active + c.queued + c.finished + c.failed === 0) return { state: 'idle', icon: 'cloud', text: 'Idle — no active transfers' };
    if (c.failed > 0) return { state: 'failed', icon: 'alert', text: `${c.failed} failed` };
    return { state: 'ok', icon: 'checkCircle', text: 'All transfers complete' };
  }
  if (paused) return { state: 'paused', icon: 'pause', text: `Paused · ${c.inQueue} in queue` };
  return { state: 'active', icon: 'zap', text: `Copying ${c.active} of ${c.inQueue} files` };
}

/** Whether the bar shows a run under way (with its figures and "Cancel"). */
export const summaryBusy = (s: DockSummary) => s.state === 'active' || s.state === 'paused';
