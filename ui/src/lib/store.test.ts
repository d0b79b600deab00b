import { describe, expect, it } from 'vitest';
import { createStore } from './store';

describe('the store', () => {
  it('tells its readers each change once, none for the value it holds, and none after their removal', () => {
    const store = createStore({ n: 0 });
    const told: string[] = [];
    const dropA = store.subscribe(() => told.push(`a ${store.get().n}`));
    // A reader that leaves while the others are told does not keep the round from ending.
    const dropB = store.subscribe(() => {
      told.push(`b ${store.get().n}`);
      dropB();
    });
    const held = store.get();
    store.set(held);
    store.set({ n: 1 });
    store.set({ n: 2 });
    dropA();
    store.set({ n: 3 });
    expect(told).toEqual(['a 1', 'b 1', 'a 2']);
    expect(store.get()).toEqual({ n: 3 });
  });
});
