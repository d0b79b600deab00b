import { describe, expect, it } from 'vitest';
import { inSlices, SLICE_MS } from './slices';

describe('inSlices', () => {
  it('takes every item in order, and waits for a later task only once a slice has had its time', async () => {
    // [items, ms the clock moves per reading, slices expected]
    const cases: [number, number, number][] = [
      [100, 100, 1], // the clock is read every 256 items: a short list is one slice
      [1000, 0, 1], // no time passes: one slice
      [1000, SLICE_MS, 4], // read at items 256, 512, 768: each reading ends a slice
    ];
    for (const [count, step, slices] of cases) {
      let t = 0;
      let waits = 0;
      const seen: number[] = [];
      await inSlices(
        Array.from({ length: count }, (_, i) => i),
        (i) => seen.push(i),
        { now: () => (t += step), next: async () => void waits++ },
      );
      const what = `${count} items, ${step} ms a reading`;
      expect(seen, what).toEqual(Array.from({ length: count }, (_, i) => i));
      expect(waits + 1, what).toBe(slices);
    }
  });
});
