// Background integrity checks of local media files through the core's probe, and the
// display texts of the file information dialog. A pass owns its `started` set (so a file is
// queued once per pass) and writes marks only while its owner still calls it current. Marks
// live in a store written in place, one path at a time, and each row reads its own path's
// mark: a probe's answer costs the same in a folder of 30,000 files as in one of ten.

import { useSyncExternalStore } from 'react';
import { probeMedia } from './core';
import { createStore } from './store';
import type { ProbeResult } from './types';

// The mark of one checked local file: "issues" is a file the probe passed but reported
// issues of (a box running past the end of the file, no media data), never shown as intact.
export type IntegrityState = 'unchecked' | 'checking' | 'ok' | 'issues' | 'bad';

/** What a reader of marks sees: one path's mark, and a call on every change. */
export interface MarkReader {
  get(path: string): IntegrityState | undefined;
  subscribe(listener: () => void): () => void;
}

/** The marks of one set of files (a folder shown, a watch's scan). */
export interface MarkStore extends MarkReader {
  /** Gives every path the mark, then tells the readers once. */
  set(paths: readonly string[], state: IntegrityState): void;
  /** Forgets every mark. */
  clear(): void;
}

export function createMarkStore(): MarkStore {
  const marks = new Map<string, IntegrityState>();
  // The marks are written in place; readers are told through a count of the writes.
  const writes = createStore(0);
  return {
    get: (path) => marks.get(path),
    subscribe: writes.subscribe,
    set(paths, state) {
      for (const p of paths) marks.set(p, state);
      if (paths.length > 0) writes.set(writes.get() + 1);
    },
    clear() {
      if (marks.size === 0) return;
      marks.clear();
      writes.set(writes.get() + 1);
    },
  };
}

/** The mark of one path (none for `null`), drawn again only when it changes. */
export function useMark(marks: MarkReader, path: string | null): IntegrityState | undefined {
  return useSyncExternalStore(marks.subscribe, () => (path === null ? undefined : marks.get(path)));
}

/** Where a pass writes: its marks, and its set of queued paths. */
export interface IntegrityTarget {
  marks: MarkStore;
  started: Set<string>;
}

/** At most this many probes of one pass are in flight. */
export const INTEGRITY_WORKERS = 3;

/** The title of the mark of a file the probe passed with issues. */
export const ISSUES_TITLE = 'The integrity check found issues: this file may be incomplete';

/** The issues a probe's answer lists, in its order (texts only). */
export function issuesOf(info: ProbeResult | null): string[] {
  const issues = info?.issues;
  return Array.isArray(issues) ? issues.filter((i): i is string => typeof i === 'string') : [];
}

/** The mark of a probe's answer: a checked file is intact only when it passed with no issue. */
export function verdictOf(info: ProbeResult): IntegrityState {
  if (info?.checked !== true) return 'unchecked';
  if (info.ok !== true) return 'bad';
  return issuesOf(info).length > 0 ? 'issues' : 'ok';
}

/**
 * Queues the paths not yet started, marks them "checking" in one write, then probes them in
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
  target.marks.set(todo, 'checking');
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
      target.marks.set([path], mark);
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
