// The transfer queue's rows and the pure rules over them: rows from the core's progress
// events (with the 300 ms speed smoothing), rows put into the queue before a copy starts,
// the labels of a row. Every function returns a new list; only the speed-sample map is
// written in place (it lives outside the page's state). The dock's summary is dockSummary.ts.

import { kindFromName, type FileKind } from './format';
import { lastSegment } from './paths';
import type { TransferProgress } from './types';

export type TransferStatus = 'queued' | 'active' | 'verifying' | 'done' | 'failed';
export type ChecksumState = 'idle' | 'verifying' | 'verified' | 'mismatch';

export interface Transfer {
  id: string;
  name: string;
  kind: FileKind;
  size: number;
  transferred: number;
  speedBps: number;
  baseSpeed: number;
  threads: { prog: number; rate: number }[];
  checksum: ChecksumState;
  /** "failed" is final, like "done": the copy ended with an error, told in `message`. */
  status: TransferStatus;
  archived: boolean;
  verifyAt: number;
  message?: string;
  /** Refused before it started (never sent, or its run refused): nothing of it was copied. */
  refused?: true;
}

/** The row id of a remote path. */
export const transferId = (remotePath: string) => `t:${remotePath}`;

/** The id of the `slot`th row of a remote path: its own id for the first, `t<slot>:<path>` for later ones. */
export const slotId = (remotePath: string, slot: number) => (slot === 0 ? transferId(remotePath) : `t${slot}:${remotePath}`);

/** The remote path of a row's id (`transferId`, `slotId`, or a page's own `<kind>:<path>`). */
export const pathOfRowId = (id: string) => id.slice(id.indexOf(':') + 1);

/** The rows a path has open: how many its files opened since it last had none open, and how many of those ended. */
export type PathSlots = Map<string, { opened: number; ended: number }>;

/**
 * The row of a remote path that an event belongs to. Two files of one local path send their
 * events under one remote path, and the core queues every file of a job before any of them
 * ends; each file then ends once, done or failed. So each "queued" opens a row of its own, and
 * every other event goes to the first open row of its path, which a file's end closes: every
 * file keeps a row of its own, however many share a path and a reason. A path whose rows have
 * all ended starts again at its first row, so a later run of the same files takes their rows
 * again; an event of a path with no open row (heard without its "queued") takes the first.
 */
export function rowSlotOf(slots: PathSlots, p: TransferProgress): number {
  const path = p.remote_path;
  const open = slots.get(path);
  if (p.status === 'queued') {
    const at = open?.opened ?? 0;
    slots.set(path, { opened: at + 1, ended: open?.ended ?? 0 });
    return at;
  }
  if (open === undefined) return 0;
  const at = open.ended;
  if (p.status === 'done' || p.status === 'error') {
    if (at + 1 === open.opened) slots.delete(path);
    else slots.set(path, { opened: open.opened, ended: at + 1 });
  }
  return at;
}

/** The name of a remote path's row: its last segment; the whole path when it has none. */
export function transferName(remotePath: string): string {
  return lastSegment(remotePath) ?? remotePath;
}

export interface SpeedSample {
  t: number;
  transferred: number;
  speed: number;
}

export type SpeedSamples = Map<string, SpeedSample>;

export const SAMPLE_INTERVAL_MS = 300;

/**
 * The sample after `transferred` bytes were seen at `now` (ms): resampled at most every 300
 * ms, blending 0.6 of the old speed with 0.4 of the new rate; younger samples stay as they are.
 */
export function advanceSample(s: SpeedSample | undefined, transferred: number, now: number): SpeedSample {
  if (s === undefined) return { t: now, transferred, speed: 0 };
  const elapsed = now - s.t;
  if (elapsed < SAMPLE_INTERVAL_MS) return s;
  const rate = Math.max(0, ((transferred - s.transferred) / elapsed) * 1000);
  return { t: now, transferred, speed: s.speed === 0 ? rate : 0.6 * s.speed + 0.4 * rate };
}

/** The smoothed speed of a progress event at `now` (ms); writes the path's sample into `samples`. */
export function sampleSpeed(samples: SpeedSamples, p: TransferProgress, now: number): number {
  const s = samples.get(p.remote_path);
  const next = advanceSample(s, p.transferred, now);
  if (next !== s) samples.set(p.remote_path, next);
  return next.speed;
}

const STATUS_OF_EVENT: Record<TransferProgress['status'], TransferStatus> = {
  queued: 'queued',
  downloading: 'active',
  verifying: 'verifying',
  done: 'done',
  error: 'failed',
};

/** The text a failed row shows: a checksum mismatch says so, else the core's message. */
export function failureMessage(p: TransferProgress): string {
  if (p.checksum === 'mismatch') return 'Hash mismatch';
  return typeof p.message === 'string' && p.message !== '' ? p.message : 'Copy failed';
}

/** How the core refuses a file whose local path an earlier file of the same copy or run takes. */
export const SAME_DESTINATION = 'i/o error: another file of this copy has the same destination: ';

/** A fresh row from one event alone (with its row's id); nothing of an earlier row carries over. */
export function rowFromProgress(p: TransferProgress, speed: number, threadsSetting: number, id = transferId(p.remote_path)): Transfer {
  const name = transferName(p.remote_path);
  const status = STATUS_OF_EVENT[p.status] ?? 'queued';
  const prog = p.total > 0 ? p.transferred / p.total : 0;
  const row: Transfer = {
    id,
    name,
    kind: kindFromName(name),
    size: p.total,
    transferred: p.transferred,
    speedBps: status === 'active' ? speed : 0,
    baseSpeed: speed,
    threads: Array.from({ length: Math.max(1, threadsSetting) }, () => ({ prog, rate: 0 })),
    checksum: p.checksum,
    status,
    archived: false,
    verifyAt: 0,
  };
  if (status === 'failed') {
    row.message = failureMessage(p);
    // The core's own refusal of a later file of one destination: nothing of it was sent.
    if (row.message.startsWith(SAME_DESTINATION)) row.refused = true;
  }
  return row;
}

/** The row takes the place of the row with its id, or is appended at the end. */
export function placeRow(rows: readonly Transfer[], row: Transfer): Transfer[] {
  const at = rows.findIndex((r) => r.id === row.id);
  if (at < 0) return [...rows, row];
  const next = [...rows];
  next[at] = row;
  return next;
}

/** The list after one progress event (the sample map is updated as a side effect). */
export function progressToRow(
  rows: readonly Transfer[],
  p: TransferProgress,
  samples: SpeedSamples,
  threadsSetting: number,
  now: number,
): Transfer[] {
  return placeRow(rows, rowFromProgress(p, sampleSpeed(samples, p, now), threadsSetting));
}

/**
 * A row put into the queue before its copy is sent; the core's first event replaces it. Its
 * checksum is "idle", as in the core's own "queued" event: nothing is checked yet.
 */
export function preQueuedRow(remotePath: string, size: number, archived: boolean): Transfer {
  const name = transferName(remotePath);
  return {
    id: transferId(remotePath),
    name,
    kind: kindFromName(name),
    size,
    transferred: 0,
    speedBps: 0,
    baseSpeed: 0,
    threads: [],
    checksum: 'idle',
    status: 'queued',
    archived,
    verifyAt: 0,
  };
}

/** A row that was never sent, shown as failed with its reason. */
export function failedRow(remotePath: string, size: number, message: string): Transfer {
  return { ...preQueuedRow(remotePath, size, false), status: 'failed', message, refused: true };
}

/** The failed row of a folder run the core refused, named `name` (its folder's by default). */
export function failedFolderRow(remotePath: string, message: string, name = transferName(remotePath)): Transfer {
  return { ...failedRow(remotePath, 0, message), name, kind: 'folder' };
}

/** Removes the rows with the ids of `added`, then appends `added` in order. */
export function addRows(rows: readonly Transfer[], added: readonly Transfer[]): Transfer[] {
  const ids = new Set(added.map((r) => r.id));
  return [...rows.filter((r) => !ids.has(r.id)), ...added];
}

/** Rows of `ids` still waiting in "queued" become failed with `message` (a rejected job). */
export function failQueued(rows: readonly Transfer[], ids: ReadonlySet<string>, message: string): Transfer[] {
  return rows.map((r) =>
    ids.has(r.id) && r.status === 'queued' ? { ...r, status: 'failed', speedBps: 0, message } : r,
  );
}

/**
 * The queue's rows, and the ids of the rows that "Cancel" removed: the core sends nothing
 * more for a cancelled file, so an event of one that was already on its way would bring its
 * row back for ever. Such events are dropped until the page starts another copy or sync run.
 */
export interface TransferQueue {
  rows: Transfer[];
  cancelled: ReadonlySet<string>;
}

export const emptyQueue: TransferQueue = { rows: [], cancelled: new Set() };

/**
 * "Cancel" ends what is queued or running and nothing else: the finished rows stay, done and
 * failed (of this run or an earlier one); events of the removed ones are dropped from now.
 */
export function cancelQueue(q: TransferQueue): TransferQueue {
  const cancelled = new Set(q.cancelled);
  for (const r of q.rows) if (inFlight(r)) cancelled.add(r.id);
  return { rows: q.rows.filter((r) => !inFlight(r)), cancelled };
}

/** A copy or sync run starts: events of every path count again. */
export const runStarts = (q: TransferQueue): TransferQueue =>
  q.cancelled.size === 0 ? q : { rows: q.rows, cancelled: new Set() };

/** Whether an event row is shown: not when it belongs to a row that "Cancel" removed. */
export const heard = (q: TransferQueue, row: Transfer) => !q.cancelled.has(row.id);

/** What "Clear finished" keeps: rows that are neither done nor failed. */
export const dropFinished = (rows: readonly Transfer[]) =>
  rows.filter((r) => r.status !== 'done' && r.status !== 'failed');

/** A row whose copy has not ended yet. */
export const inFlight = (r: Transfer) => r.status === 'active' || r.status === 'queued' || r.status === 'verifying';

/** What a sign-out keeps: the rows of copies still running in the core. */
export const keepInFlight = (rows: readonly Transfer[]) => rows.filter(inFlight);

export interface CheckLabel {
  icon: 'shield' | 'alert';
  text: string;
  cls: 'cf-ck-ok' | 'cf-ck-run' | 'cf-ck-bad' | 'cf-ck-idle';
}

/**
 * A row's checksum label: a check is claimed only when the core reported one; a file that
 * ended without one reads "Not verified".
 */
export function checksumLabelOf(checksum: string, status: TransferStatus): CheckLabel {
  switch (checksum) {
    case 'verified':
      return { icon: 'shield', text: 'Checksum verified', cls: 'cf-ck-ok' };
    case 'verifying':
      return { icon: 'shield', text: 'Verifying…', cls: 'cf-ck-run' };
    case 'mismatch':
      return { icon: 'alert', text: 'Hash mismatch', cls: 'cf-ck-bad' };
  }
  if (status === 'done') return { icon: 'shield', text: 'Not verified', cls: 'cf-ck-idle' };
  return { icon: 'shield', text: 'SHA-256 queued', cls: 'cf-ck-idle' };
}

/** A row's percent, whole and at most 100; 0 for an empty file until it is done. */
export function rowPercent(r: Transfer): number {
  if (r.status === 'done') return 100;
  if (r.size <= 0) return 0;
  return Math.min(100, Math.round((r.transferred / r.size) * 100));
}

/** The watches line of the dock: how many watches, how many syncing, whose newest fact is a failed run, how many files pending. */
export interface WatchSummary {
  total: number;
  syncing: number;
  failed: number;
  pending: number;
  onOpen: () => void;
}
