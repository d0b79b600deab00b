// Background integrity checks of local media files through the core's probe, and the
// display texts of the file information dialog. A pass owns its `started` set (so a file is
// queued once per pass) and writes marks only while its owner still calls it current.

import { probeMedia } from './core';
import type { ProbeResult } from './types';

// The mark of one checked local file.
export type IntegrityState = 'unchecked' | 'checking' | 'ok' | 'bad';

export type IntegrityMap = ReadonlyMap<string, IntegrityState>;

/** Where a pass writes: a functional update of its marks, and its set of queued paths. */
export interface IntegrityTarget {
  update: (change: (marks: IntegrityMap) => IntegrityMap) => void;
  started: Set<string>;
}

/** At most this many probes of one pass are in flight. */
export const INTEGRITY_WORKERS = 3;

/** The mark of a probe's answer: only `checked` and `ok` count, never the issues. */
export function verdictOf(info: ProbeResult): IntegrityState {
  if (info?.checked !== true) return 'unchecked';
  return info.ok === true ? 'ok' : 'bad';
}

function withMarks(marks: IntegrityMap, paths: readonly string[], state: IntegrityState): IntegrityMap {
  const next = new Map(marks);
  for (const p of paths) next.set(p, state);
  return next;
}

/**
 * Queues the paths not yet started, marks them "checking" in one update, then probes them in
 * the given order with up to three workers sharing one cursor. A worker whose pass is no
 * longer current stops after its call and writes nothing. Resolves when every worker ends.
 */
export async function checkIntegrity(
  paths: readonly string[],
  target: IntegrityTarget,
  isCurrent: () => boolean,
  probe: (path: string) => Promise<ProbeResult> = probeMedia,
): Promise<void> {
  const todo = paths.filter((p) => !target.started.has(p));
  if (todo.length === 0) return;
  for (const p of todo) target.started.add(p);
  target.update((marks) => withMarks(marks, todo, 'checking'));
  let cursor = 0;
  const worker = async () => {
    while (cursor < todo.length) {
      const path = todo[cursor++];
      let mark: IntegrityState;
      try {
        mark = verdictOf(await probe(path));
      } catch {
        mark = 'unchecked';
      }
      if (!isCurrent()) return;
      target.update((marks) => withMarks(marks, [path], mark));
    }
  };
  const count = Math.min(INTEGRITY_WORKERS, todo.length);
  await Promise.all(Array.from({ length: count }, worker));
}

/** Seconds as "h:mm:ss" with hours, else "m:ss.ss" below ten seconds and "m:ss.s" above. */
export function formatDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return '—';
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds - h * 3600) / 60);
  const s = seconds - h * 3600 - m * 60;
  if (h > 0) return `${h}:${String(m).padStart(2, '0')}:${String(Math.floor(s)).padStart(2, '0')}`;
  const sec = s < 10 ? s.toFixed(2).padStart(5, '0') : s.toFixed(1).padStart(4, '0');
  return `${m}:${sec}`;
}

/** Frames per second rounded to three decimals without trailing zeros, then " fps". */
export function formatFrameRate(fps: number | null | undefined): string {
  if (fps === null || fps === undefined || !Number.isFinite(fps)) return '—';
  return `${Number(fps.toFixed(3))} fps`;
}
