// The page's one polite live region: what assistive technology announces when the state of a
// run changes (its end with its counts, files that failed, a refused action's reason). Texts
// said in one task are announced together; each announcement replaces the region's text
// node, so the same words said again are announced again.

import { useSyncExternalStore } from 'react';

export interface Announcement {
  text: string;
  /** Counts the announcements, so that a repeated text is a new node. */
  n: number;
}

export interface Announcer {
  say(text: string): void;
  current(): Announcement | null;
  subscribe(listener: () => void): () => void;
}

export function createAnnouncer(): Announcer {
  let current: Announcement | null = null;
  let pending: string[] = [];
  const listeners = new Set<() => void>();
  const publish = () => {
    current = { text: pending.join('. '), n: (current?.n ?? 0) + 1 };
    pending = [];
    for (const l of [...listeners]) l();
  };
  return {
    say(text) {
      if (pending.push(text) === 1) queueMicrotask(publish);
    },
    current: () => current,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export function LiveRegion({ announcer }: { announcer: Announcer }) {
  const said = useSyncExternalStore(announcer.subscribe, announcer.current);
  return (
    <div className="cf-sr-only" role="status" aria-live="polite">
      {said !== null && <span key={said.n}>{said.text}</span>}
    </div>
  );
}
