// The preview mode's simulated copies: splitting a copy into conflicts (changed files that
// exist in the sample local folder) and fresh rows, queueing simulated transfers, and one
// tick of the simulation (at most three busy rows, speeds around each row's base speed,
// 900 ms of verification). Time and chance are passed in, so every step can be replayed.

import type { FileRow } from './rows';
import type { Transfer } from './transfer';
import { findSampleNode, LOCAL_SAMPLE } from './sampleTree';

export const MAX_BUSY = 3;
export const TICK_MS = 120;
export const VERIFY_MS = 900;
const MiB = 1024 * 1024;

/** A changed row with the local version it would replace. */
export interface ConflictRow extends FileRow {
  localSize?: number;
  localMod: string;
}

export interface ArchivePrompt {
  conflicts: ConflictRow[];
  fresh: FileRow[];
}

export type CopyChoice = 'archive' | 'overwrite' | 'skip';

/** Conflicts: rows "changed" whose name exists in the sample local folder at the same path. */
export function splitPreviewCopy(rows: readonly FileRow[], remotePath: string): ArchivePrompt {
  const local = findSampleNode(LOCAL_SAMPLE, remotePath, 'none');
  const conflicts: ConflictRow[] = [];
  const fresh: FileRow[] = [];
  for (const row of rows) {
    const twin = row.state === 'changed' ? local?.children?.find((c) => c.name === row.name) : undefined;
    if (twin) conflicts.push({ ...row, localSize: twin.size, localMod: twin.mod });
    else fresh.push(row);
  }
  return { conflicts, fresh };
}

/** Promotes queued rows, in list order, until `MAX_BUSY` rows are busy. */
export function promoteQueued(rows: readonly Transfer[], countVerifying: boolean): Transfer[] {
  let busy = rows.filter((r) => r.status === 'active' || (countVerifying && r.status === 'verifying')).length;
  return rows.map((r) => {
    if (r.status !== 'queued' || busy >= MAX_BUSY) return r;
    busy++;
    return { ...r, status: 'active' };
  });
}

export interface QueueInputs {
  choice: CopyChoice;
  threads: number;
  verify: boolean;
  now: number;
  random: () => number;
}

/** The simulated rows of a copy, appended to the list, then the first ones made active. */
export function queueSimulatedTransfers(
  list: readonly Transfer[],
  rows: readonly FileRow[],
  q: QueueInputs,
): Transfer[] {
  const between = (lo: number, hi: number) => lo + q.random() * (hi - lo);
  const added = rows.map(
    (row, i): Transfer => ({
      id: `t:${row.id}:${q.now}:${i}`,
      name: row.name,
      kind: row.kind,
      size: row.size || MiB,
      transferred: 0,
      speedBps: 0,
      baseSpeed: between(16, 38) * MiB,
      threads: Array.from({ length: Math.max(1, Math.min(q.threads, 8)) }, () => ({
        prog: 0,
        rate: between(0.12, 0.34),
      })),
      checksum: q.verify ? 'idle' : 'verified',
      status: 'queued',
      archived: q.choice === 'archive' && row.state === 'changed',
      verifyAt: 0,
    }),
  );
  return promoteQueued([...list, ...added], false);
}

/** The rows a confirmed "Copy changed files" dialog queues. */
export function rowsForChoice(prompt: ArchivePrompt, choice: CopyChoice): FileRow[] {
  return choice === 'skip' ? [...prompt.fresh] : [...prompt.conflicts, ...prompt.fresh];
}

export interface TickInputs {
  now: number;
  /** Seconds since the last tick, already capped. */
  dt: number;
  verify: boolean;
  random: () => number;
}

/** Seconds since the last tick: at most 0.5, and 0.12 when it is 0 or less. */
export function tickSeconds(now: number, lastTickMs: number): number {
  const dt = (now - lastTickMs) / 1000;
  if (dt <= 0) return 0.12;
  return Math.min(0.5, dt);
}

/** One step of the simulation; the same list when nothing is moving. */
export function simulateTick(rows: readonly Transfer[], t: TickInputs): Transfer[] {
  const moving = rows.some((r) => r.status === 'queued' || r.status === 'active' || r.status === 'verifying');
  if (!moving) return rows as Transfer[];
  return promoteQueued(rows, true).map((r) => {
    if (r.status === 'verifying') {
      return t.now >= r.verifyAt ? { ...r, status: 'done', checksum: 'verified' } : r;
    }
    if (r.status !== 'active') return r;
    const speedBps = r.baseSpeed * (0.9 + t.random() * 0.2);
    const transferred = r.transferred + speedBps * t.dt;
    if (transferred < r.size) {
      return {
        ...r,
        speedBps,
        transferred,
        threads: r.threads.map((th) => ({ ...th, prog: Math.min(1, th.prog + th.rate * t.dt) })),
      };
    }
    const full = { ...r, speedBps: 0, transferred: r.size, threads: r.threads.map((th) => ({ ...th, prog: 1 })) };
    return t.verify
      ? { ...full, status: 'verifying', checksum: 'verifying', verifyAt: t.now + VERIFY_MS }
      : { ...full, status: 'done', checksum: 'verified' };
  });
}
