// The page's one store primitive: a value and the readers told when it changes. Work that
// outlives a rendering (runs, passes, the automatic loop, scans, a save queue, the dock's
// rows, the live region's words) keeps what the page shows in stores of this kind, outside
// the component tree; components read them through `useStore` (React's
// `useSyncExternalStore`), so a change draws only the components that read it.

import { useSyncExternalStore } from 'react';

/** What a reader holds of a store: the value now, and a call at each change. */
export interface ReadStore<T> {
  get(): T;
  /** `listener` is called after each change; returns its removal. */
  subscribe(listener: () => void): () => void;
}

export interface Store<T> extends ReadStore<T> {
  /** Makes `next` the value and tells the readers, unless it is the value already. */
  set(next: T): void;
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next) {
      if (Object.is(next, value)) return;
      value = next;
      // A listener removed or added while the others are told does not change this round.
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** The value of a store, drawn again at each change. */
export const useStore = <T>(store: ReadStore<T>): T => useSyncExternalStore(store.subscribe, store.get);

/** What `select` reads of a store, drawn again only when that changes (`select` answers a kept value or a plain one). */
export const useStoreSelect = <T, U>(store: ReadStore<T>, select: (value: T) => U): U =>
  useSyncExternalStore(store.subscribe, () => select(store.get()));
