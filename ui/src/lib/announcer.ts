// What the page's one polite live region says (`components/LiveRegion.tsx`): a run's end with
// its counts, files that failed, a refused action's reason. Texts said in one task are said
// together; each saying is a new announcement, so the same words said again are announced
// again.

import { createStore, type ReadStore } from './store';

export interface Announcement {
  text: string;
  /** Counts the announcements, so that a repeated text is a new node. */
  n: number;
}

export interface Announcer {
  say(text: string): void;
  /** The last announcement, null before the first. */
  said: ReadStore<Announcement | null>;
}

export function createAnnouncer(): Announcer {
  const said = createStore<Announcement | null>(null);
  let pending: string[] = [];
  const publish = () => {
    said.set({ text: pending.join('. '), n: (said.get()?.n ?? 0) + 1 });
    pending = [];
  };
  return {
    say(text) {
      if (pending.push(text) === 1) queueMicrotask(publish);
    },
    said,
  };
}
