// The run the dock follows: the rows that entered the queue, and the folder runs that
// started, since it last had nothing under way. A folder run counts from the call that
// starts it until its command answers, so a run that is still listing and comparing (and has
// reported no file yet) keeps the whole run under way. Its bar, throughput and time left
// count the whole run, not only the rows still in flight: a finished file in full, a failed
// one at the bytes it had. Many small files each send one event, when they are done, so the
// throughput is the rate at which the run's bytes land, sampled like a file's speed. The
// tally is kept by the transfer store and changed in place by the rows of each change, so a
// frame of events costs what it changed.

import { advanceSample, inFlight, pathOfRowId, type SpeedSample, type Transfer } from './transfer';

/** What one row gives the run: bytes toward its size and toward what has landed. */
interface Share {
  total: number;
  done: number;
  end: 'flying' | 'done' | 'failed';
}

function shareOf(r: Transfer): Share {
  if (r.status === 'done') return { total: r.size, done: r.size, end: 'done' };
  if (r.status === 'failed') return { total: r.transferred, done: r.transferred, end: 'failed' };
  return { total: r.size, done: Math.min(r.transferred, r.size), end: 'flying' };
}

// The distinct failure reasons a run keeps for its end.
const REASONS_KEPT = 3;

/** The file that failed last: its name, why, and whether it was refused before it started. */
export interface LastFailure {
  name: string;
  reason: string;
  refused?: boolean;
}

/** What a sync run's answer tells at the run's end: its words and the counts the core answered. */
export interface FolderResult {
  text: string;
  copied: number;
  failed: number;
}

export interface RunTally {
  /** Counts the runs of a store; a new run has a new id. */
  id: number;
  members: Map<string, Share>;
  total: number;
  done: number;
  flying: number;
  copied: number;
  failed: number;
  /** The folder runs under way, by a key unique in their store. */
  folders: Map<number, FolderRun>;
  /** "Cancel" ended the run. */
  cancelled: boolean;
  /** The answers of the sync runs that ended in it, in order. */
  results: FolderResult[];
  /** Distinct reasons of the failed rows, the first few, and the last failure. */
  reasons: string[];
  lastFailure: LastFailure | null;
  sample: SpeedSample | undefined;
}

/** A folder run under way: its name, its remote folder, and whether its files have come (its size is known). */
interface FolderRun {
  name: string;
  root: string;
  sized: boolean;
}

/** Whether a remote path lies in a folder (the providers compare paths without case; "" and "/" are the root). */
function inFolder(root: string, path: string): boolean {
  const folder = root.replace(/^\/*/, '/').replace(/\/+$/, '').toLowerCase();
  return folder === '' || path.toLowerCase().startsWith(`${folder}/`);
}

export function newRun(id = 0): RunTally {
  return {
    id,
    members: new Map(),
    total: 0,
    done: 0,
    flying: 0,
    copied: 0,
    failed: 0,
    folders: new Map(),
    cancelled: false,
    results: [],
    reasons: [],
    lastFailure: null,
    sample: undefined,
  };
}

const ended = (run: RunTally) => run.flying === 0 && run.folders.size === 0;

function count(run: RunTally, s: Share, sign: 1 | -1) {
  run.total += sign * s.total;
  run.done += sign * s.done;
  if (s.end === 'flying') run.flying += sign;
  else if (s.end === 'done') run.copied += sign;
  else run.failed += sign;
}

/**
 * Takes the changed rows of one change of the queue at `now` (ms). When the run has nothing
 * in flight, a row in flight or one it does not hold yet starts a new run (a late event of a
 * finished file does not). Returns the run the rows landed in.
 */
export function tallyRows(run: RunTally, rows: readonly Transfer[], now: number): RunTally {
  if (rows.length === 0) return run;
  if (ended(run) && rows.some((r) => inFlight(r) || !run.members.has(r.id))) run = newRun(run.id + 1);
  for (const folder of run.folders.values()) {
    // A folder run's job queues all its files at once: the first of them tells its size.
    if (!folder.sized && rows.some((r) => inFolder(folder.root, pathOfRowId(r.id)))) folder.sized = true;
  }
  for (const r of rows) {
    const before = run.members.get(r.id);
    const after = shareOf(r);
    if (before !== undefined) count(run, before, -1);
    count(run, after, 1);
    run.members.set(r.id, after);
    if (after.end === 'failed' && before?.end !== 'failed') {
      const reason = r.message ?? 'Copy failed';
      run.lastFailure = { name: r.name, reason, refused: r.refused === true };
      if (run.reasons.length < REASONS_KEPT + 1 && !run.reasons.includes(reason)) run.reasons.push(reason);
    }
  }
  run.sample = advanceSample(run.sample, run.done, now);
  return run;
}

/**
 * A folder run of the remote folder `root` starts under `key`; after a run that had ended, it
 * starts a new run. Until its files come, the run's size is not known.
 */
export function openFolder(run: RunTally, key: number, name: string, root: string): RunTally {
  if (ended(run)) run = newRun(run.id + 1);
  run.folders.set(key, { name, root, sized: false });
  return run;
}

/**
 * A folder run's command answered, with what a sync run tells of it. False when the run no
 * longer held it (a Cancel let it go, and told its end).
 */
export function closeFolder(run: RunTally, key: number, result?: FolderResult): boolean {
  if (!run.folders.delete(key)) return false;
  if (result !== undefined) run.results.push(result);
  return true;
}

/** "Cancel": what is still in flight will not land; the run ends as cancelled. */
export function cancelRun(run: RunTally): RunTally {
  if (ended(run)) return run;
  for (const [id, s] of run.members) {
    if (s.end !== 'flying') continue;
    count(run, s, -1);
    run.members.delete(id);
  }
  run.folders.clear();
  run.cancelled = true;
  return run;
}

/** What the dock and the announcements read of a run; a new record at every change. */
export interface RunFigures {
  id: number;
  pct: number;
  remaining: number;
  /** Bytes per second at which the run's bytes land. */
  speed: number;
  ended: boolean;
  /** The names of the folder runs under way. */
  folders: readonly string[];
  /** Whether the run's size is known: every folder run under way has told its files. */
  sized: boolean;
  cancelled: boolean;
  copied: number;
  failed: number;
  results: readonly FolderResult[];
  reasons: readonly string[];
  lastFailure: LastFailure | null;
}

export function figuresOfRun(run: RunTally): RunFigures {
  return {
    id: run.id,
    pct: run.total > 0 ? (run.done / run.total) * 100 : 0,
    remaining: run.total - run.done,
    speed: run.sample?.speed ?? 0,
    ended: ended(run),
    folders: [...run.folders.values()].map((f) => f.name),
    sized: [...run.folders.values()].every((f) => f.sized),
    cancelled: run.cancelled,
    copied: run.copied,
    failed: run.failed,
    results: [...run.results],
    reasons: run.reasons.slice(0, REASONS_KEPT),
    lastFailure: run.lastFailure,
  };
}

/** A run's counts: "3 copied", and " · 1 failed" when some failed. */
export const countedText = (f: Pick<RunFigures, 'copied' | 'failed'>) =>
  `${f.copied} copied${f.failed > 0 ? ` · ${f.failed} failed` : ''}`;

/**
 * How a run's end is told: its counts, and why files failed. A run of sync runs tells their
 * answers ("Footage: 2 copied · 1 failed"), and the whole run's counts only where files
 * outside them landed or failed too, so each count is told once.
 */
export function runEndText(f: RunFigures): string {
  if (f.cancelled) return `Transfers cancelled · ${countedText(f)}`;
  const more = f.reasons.length < f.failed && f.reasons.length === REASONS_KEPT ? '; …' : '';
  const why = f.failed > 0 ? `: ${f.reasons.join('; ')}${more}` : '';
  const whole = `All transfers complete · ${countedText(f)}`;
  if (f.results.length === 0) return `${whole}${why}`;
  const byRuns = f.results.reduce((n, r) => ({ copied: n.copied + r.copied, failed: n.failed + r.failed }), { copied: 0, failed: 0 });
  const others = f.copied > byRuns.copied || f.failed > byRuns.failed;
  return [...(others ? [whole] : []), ...f.results.map((r) => r.text)].join('. ') + why;
}

/**
 * What a change of the run tells a listener, or null: its end once, and while it runs the
 * files that failed in that change, "not copied" when refused before they started (never a
 * change of bytes alone).
 */
export function runNews(before: RunFigures | null, after: RunFigures): string | null {
  const same = before !== null && before.id === after.id;
  if (after.ended) {
    if (same && before.ended && before.cancelled === after.cancelled) return null;
    return after.copied + after.failed > 0 || after.cancelled || after.results.length > 0 ? runEndText(after) : null;
  }
  const newlyFailed = after.failed - (same ? before.failed : 0);
  if (newlyFailed <= 0 || after.lastFailure === null) return null;
  const who = newlyFailed === 1 ? after.lastFailure.name : `${newlyFailed} files`;
  return `${who} ${after.lastFailure.refused === true ? 'not copied' : 'failed'}: ${after.lastFailure.reason}`;
}
