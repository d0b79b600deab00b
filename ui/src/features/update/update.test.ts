import { describe, expect, it } from 'vitest';
import { progressText } from './UpdateBanner';
import { checkForUpdate, progressOf, progressReader } from './update';

const started = (contentLength: unknown) => ({ event: 'Started', data: { contentLength } });
const chunk = (chunkLength: number) => ({ event: 'Progress', data: { chunkLength } });
const finished = { event: 'Finished' };

describe('update install progress', () => {
  it.each([
    ['a known size', [started(400), chunk(100), chunk(100), chunk(500), finished], [0, 0.25, 0.5, 1, 1]],
    ['no size', [started(null), chunk(100), finished], [null, null, 1]],
    ['a missing size', [{ event: 'Started', data: {} }, chunk(5)], [null, null]],
    ['messages that are not progress', [started(10), 'noise', { event: 'Other' }, chunk(5)], [0, 0.5]],
  ])('reports fractions for %s', (_what, messages, reported) => {
    const seen: (number | null)[] = [];
    const read = progressReader((p) => seen.push(p));
    for (const m of messages) read(m);
    expect(seen).toEqual(reported);
  });

  it('words the banner from the reported value', () => {
    const cases: [number | null, string][] = [
      [null, 'Downloading update 1.3.0…'],
      [0, 'Downloading update 1.3.0… 0%'],
      [0.426, 'Downloading update 1.3.0… 43%'],
      [1, 'Installing update & restarting…'],
    ];
    for (const [pct, text] of cases) expect(progressText('1.3.0', progressOf(pct)), String(pct)).toBe(text);
  });

  it('finds nothing outside the desktop shell, without loading the updater', async () => {
    let loaded = false;
    const loaders = {
      updater: () => {
        loaded = true;
        return import('../../lib/updater');
      },
      process: () => import('../../lib/process'),
    };
    expect(await checkForUpdate(loaders)).toBeNull();
    expect(loaded).toBe(false);
  });
});
