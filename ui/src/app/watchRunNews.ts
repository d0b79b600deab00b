// What the page announces of watch runs: each run's result once, when the run ends, named
// after its watch ("Footage: 2 copied · 1 failed", "Footage: Sync failed: …").

import { useEffect, useRef } from 'react';
import type { WatchDir } from '../features/watches/watchDirs';
import type { WatchRunStatus } from '../features/watches/watchLogic';

export type RunStatuses = Readonly<Record<string, WatchRunStatus>>;

/** The results of the runs that ended between two states of the run records. */
export function watchRunNews(before: RunStatuses, after: RunStatuses, watches: readonly WatchDir[]): string[] {
  const news: string[] = [];
  for (const [id, run] of Object.entries(after)) {
    if (run.syncing === true || run.lastResult === undefined || run.lastRunMs === before[id]?.lastRunMs) continue;
    const name = watches.find((w) => w.id === id)?.remoteName ?? 'Watch';
    news.push(`${name}: ${run.lastResult}`);
  }
  return news;
}

/** Tells `say` each watch run's result as it ends. */
export function useWatchRunNews(runs: RunStatuses, watches: readonly WatchDir[], say: (text: string) => void) {
  const before = useRef(runs);
  useEffect(() => {
    for (const text of watchRunNews(before.current, runs, watches)) say(text);
    before.current = runs;
  }, [runs, watches, say]);
}
