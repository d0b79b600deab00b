import { describe, expect, it } from 'vitest';
import { deferred } from '../../test/fakeBridge';
import { createTransferStore } from '../../lib/progressBatch';
import type { FileRow } from '../../lib/rows';
import { SETTINGS_DEFAULTS } from '../../lib/settings';
import type { LocalEntry } from '../../lib/types';
import type { CopyPlan, CopyRequest } from './copyFlow';
import type { Slicing } from '../../lib/slices';
import { createCopyPresses, type CopyPlace } from './copyPresses';

const file = (name: string): FileRow => ({ id: `r:/S/${name}`, name, path: `/S/${name}`, kind: 'video', size: 10, mod: '' });
const folder = (name: string): FileRow => ({ id: `r:/S/${name}`, name, path: `/S/${name}`, kind: 'folder', mod: '' });
const entry = (name: string): LocalEntry => ({ path: `/m/${name}`, name, kind: 'file', size: 1, modified: null });
const here: CopyPlace = { provider: 'dropbox', share: null, folder: '/m' };
const request = (...rows: FileRow[]): CopyRequest => ({ provider: 'dropbox', share: null, rows, folder: '/m', destLabel: 'm', settings: SETTINGS_DEFAULTS });

/** Presses over a dock, a record of the copies sent and listings answered by hand. */
function harness(copying: string[] = [], slicing?: Slicing) {
  const dock = createTransferStore(() => () => undefined);
  const plans: CopyPlan[] = [];
  const listings: { path: string; answer: ReturnType<typeof deferred<LocalEntry[]>> }[] = [];
  const presses = createCopyPresses(dock, { launch: (plan) => plans.push(plan), copying: () => new Set(copying) }, (path) => {
    const answer = deferred<LocalEntry[]>();
    listings.push({ path, answer });
    return answer.promise;
  }, slicing);
  presses.shown(here);
  const ends: string[] = [];
  const pressEnds = { shown: () => ends.push('shown'), sent: () => ends.push('sent') };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  /** The files sent: name, archive, replace; the folders: dest, chosen folder. */
  const sent = () =>
    plans.map((p) => [
      ...p.items.map((i) => `${i.dest_path}${i.archive ? ' archive' : ''}${i.replace ? ' replace' : ''}`),
      ...p.folders.map((f) => `${f.dest} below ${f.chosenFolder}`),
    ]);
  const asked = () => presses.question.get()?.conflicts.map((r) => r.name) ?? null;
  return { presses, dock, listings, ends, pressEnds, settle, sent, asked };
}

describe('a press of Copy', () => {
  it('lists its folder afresh and asks about what is there then; the answer replaces exactly the names asked', async () => {
    // [the folder at the press, the answer, what is sent]
    const cases: [string[], 'none' | 'overwrite' | 'archive' | 'cancel', string[][]][] = [
      [[], 'none', [['/m/a.mov', '/m/b.mov', '/m/Day1 below /m']]],
      [['a.mov'], 'overwrite', [['/m/a.mov replace', '/m/b.mov', '/m/Day1 below /m']]],
      [['a.mov', 'Day1'], 'archive', [['/m/a.mov archive replace', '/m/b.mov archive', '/m/Day1 below /m']]],
      [['a.mov'], 'cancel', []],
    ];
    for (const [there, answer, sent] of cases) {
      const h = harness();
      h.presses.press(request(file('a.mov'), file('b.mov'), folder('Day1')), h.pressEnds);
      expect(h.listings.map((l) => l.path), answer).toEqual(['/m']);
      expect(h.sent(), answer).toEqual([]);
      h.listings[0].answer.resolve(there.map(entry));
      await h.settle();
      expect(h.asked(), answer).toEqual(answer === 'none' ? null : there);
      if (answer === 'overwrite' || answer === 'archive') h.presses.confirm(answer === 'archive', h.pressEnds);
      if (answer === 'cancel') h.presses.close();
      expect(h.sent(), answer).toEqual(sent);
      expect(h.ends, answer).toEqual(answer === 'cancel' ? [] : ['shown', 'sent']);
      expect(h.asked(), answer).toBeNull();
    }
  });

  it('counts the destinations of the page\'s copies still running as existing names', async () => {
    const h = harness(['/m/b.mov']);
    h.presses.press(request(file('a.mov'), file('b.mov')), h.pressEnds);
    h.listings[0].answer.resolve([]);
    await h.settle();
    expect(h.asked()).toEqual(['b.mov']);
    h.presses.confirm(false, h.pressEnds);
    expect(h.sent()).toEqual([['/m/a.mov', '/m/b.mov replace']]);
  });

  it('refuses the copy with the reason when its folder cannot be listed: nothing is sent', async () => {
    const h = harness();
    h.presses.press(request(file('a.mov')), h.pressEnds);
    h.listings[0].answer.reject('Permission denied (os error 13)');
    await h.settle();
    expect(h.sent()).toEqual([]);
    expect(h.dock.rows().map((r) => `${r.name}:${r.status}:${r.message}`)).toEqual([
      'a.mov:failed:destination folder not listed: Permission denied (os error 13)',
    ]);
    expect(h.ends).toEqual(['shown']);
  });

  it('is dropped, never redirected, when what the page shows changes or Cancel is pressed while it waits', async () => {
    // [what happens while the listing is awaited, whether the copy still goes]
    const cases: [string, (h: ReturnType<typeof harness>) => void, boolean][] = [
      ['nothing', () => undefined, true],
      ['another folder shown', (h) => h.presses.shown({ ...here, folder: '/m/Day1' }), false],
      ['another provider shown', (h) => h.presses.shown({ ...here, provider: 'onedrive' }), false],
      ['the same place told again', (h) => h.presses.shown({ ...here }), true],
      ['the dock\'s Cancel', (h) => h.presses.cancel(), false],
      ['a Frame.io share change', (h) => h.presses.dropFrameio(), true],
      ['a newer press', (h) => h.presses.press(request(file('b.mov')), h.pressEnds), false],
    ];
    for (const [what, meanwhile, goes] of cases) {
      const h = harness();
      h.presses.press(request(file('a.mov')), h.pressEnds);
      meanwhile(h);
      h.listings[0].answer.resolve([]);
      await h.settle();
      expect(h.sent().flat().includes('/m/a.mov'), what).toBe(goes);
    }
  });

  it('compares thousands of names in slices, and is dropped when the folder shown changes between two slices', async () => {
    // Every reading of the clock ends a slice; the test lets each later slice run.
    const waits: (() => void)[] = [];
    let t = 0;
    const h = harness([], { now: () => (t += 100), next: () => new Promise<void>((r) => waits.push(r)) });
    const rows = Array.from({ length: 3000 }, (_, i) => file(`f${i}.bin`));
    const run = async (change: () => void) => {
      h.presses.press(request(...rows), h.pressEnds);
      h.listings.at(-1)!.answer.resolve(rows.map((r) => entry(r.name)));
      await h.settle();
      expect(waits.length > 0).toBe(true);
      change();
      while (waits.length > 0) {
        waits.shift()!();
        await h.settle();
      }
    };
    await run(() => undefined);
    expect(h.asked()).toHaveLength(3000);
    h.presses.close();
    await run(() => h.presses.shown({ ...here, folder: '/n' }));
    expect(h.asked()).toBeNull();
  });

  it('closes its question when what the page shows changes, and a late answer sends nothing', async () => {
    const cases: [string, (h: ReturnType<typeof harness>) => void][] = [
      ['another folder shown', (h) => h.presses.shown({ ...here, folder: '/n' })],
      ['another share shown', (h) => h.presses.shown({ ...here, share: 'https://f.io/b' })],
    ];
    for (const [what, change] of cases) {
      const h = harness();
      h.presses.press(request(file('a.mov')), h.pressEnds);
      h.listings[0].answer.resolve([entry('a.mov')]);
      await h.settle();
      expect(h.asked(), what).toEqual(['a.mov']);
      change(h);
      expect(h.asked(), what).toBeNull();
      h.presses.confirm(false, h.pressEnds);
      expect(h.sent(), what).toEqual([]);
    }
  });

  it('a Frame.io share change drops a waiting Frame.io press and its question, and no other', async () => {
    const h = harness();
    h.presses.shown({ provider: 'frameio', share: 'https://f.io/a', folder: '/m' });
    const fio = { ...request(file('a.mov')), provider: 'frameio' as const, share: 'https://f.io/a' };
    h.presses.press(fio, h.pressEnds);
    h.listings[0].answer.resolve([entry('a.mov')]);
    await h.settle();
    expect(h.asked()).toEqual(['a.mov']);
    h.presses.dropFrameio();
    expect(h.asked()).toBeNull();
    h.presses.press(fio, h.pressEnds);
    h.presses.dropFrameio();
    h.listings[1].answer.resolve([]);
    await h.settle();
    expect(h.sent()).toEqual([]);
  });
});
