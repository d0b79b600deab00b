import { describe, expect, it } from 'vitest';
import { deferred } from '../../test/fakeBridge';
import type { WatchDir } from './watchDirs';
import { createSavedWatches, type ActiveWatchStorage } from './savedWatches';

const watch = (id: string, extra: Partial<WatchDir> = {}): WatchDir => ({
  id,
  provider: 'onedrive',
  remotePath: `/${id}`,
  remoteName: id,
  dest: `/m/${id}`,
  subfolders: true,
  ...extra,
});
const settle = () => new Promise((r) => setTimeout(r, 0));

/** A live list over a saved value the test answers, with each save held until the test lets it go. */
function listOver(stored: string | null = null) {
  const read = deferred<unknown>();
  const saves: { dirs: unknown[]; done: ReturnType<typeof deferred<null>> }[] = [];
  const kept: (string | null)[] = [stored];
  const storage: ActiveWatchStorage = {
    read: () => kept.at(-1) ?? null,
    write: (id) => void kept.push(id),
    remove: () => void kept.push(null),
  };
  const list = createSavedWatches(
    true,
    {
      load: () => read.promise,
      save: (dirs) => {
        const done = deferred<null>();
        saves.push({ dirs, done });
        return done.promise;
      },
    },
    storage,
  );
  const ids = (dirs: unknown[]) => dirs.map((d) => (d as { id?: unknown }).id ?? d);
  return { list, read, saves, kept, savedIds: () => saves.map((s) => ids(s.dirs)) };
}

describe('the saved watches', () => {
  it('saves nothing before the saved list is read; a watch added meanwhile follows the saved ones, and the whole list is saved', async () => {
    const h = listOver('a');
    const loaded = h.list.load();
    h.list.add(watch('new'));
    expect(h.saves).toEqual([]);
    h.read.resolve([watch('a'), { odd: true }]);
    // The stored active watch is not loaded: the list changed while it was read.
    expect(await loaded).toBeNull();
    expect(h.savedIds()).toEqual([['a', { odd: true }, 'new']]);
    expect(h.list.state.get().watches.map((w) => w.id)).toEqual(['a', 'new']);
  });

  it('keeps one save in flight, each change building on the last, and writes the newest list last', async () => {
    const h = listOver();
    const loaded = h.list.load();
    h.read.resolve([watch('a')]);
    await loaded;
    h.list.add(watch('b'));
    h.list.add(watch('c'));
    h.list.remove('a');
    expect(h.savedIds()).toEqual([['a', 'b']]);
    h.saves[0].done.resolve(null);
    await settle();
    expect(h.savedIds()).toEqual([['a', 'b'], ['b', 'c']]);
  });

  it('a saved value that is no list fails the read and is never saved over; a read again can succeed', async () => {
    const h = listOver();
    await Promise.all([h.list.load(), h.read.resolve({ not: 'a list' })]);
    expect(h.list.state.get().read).toEqual({ kind: 'failed', reason: 'the saved value is not a list but an object' });
    h.list.add(watch('b'));
    expect(h.saves).toEqual([]);
    const again = createSavedWatches(true, { load: () => Promise.reject('i/o error: denied'), save: () => Promise.resolve(null) });
    await again.load();
    expect(again.state.get().read).toEqual({ kind: 'failed', reason: 'i/o error: denied' });
  });

  it('loads the stored active watch once read, forgets it when that watch goes, and binds unbound Frame.io watches to a share', async () => {
    const h = listOver('b');
    const loaded = h.list.load();
    h.read.resolve([watch('a'), watch('b'), watch('f', { provider: 'frameio' })]);
    const stored = await loaded;
    expect(stored?.id).toBe('b');
    h.list.setActive(stored!);
    h.list.remove('a');
    expect([h.list.state.get().activeId, h.kept.at(-1)]).toEqual(['b', 'b']);
    h.list.remove('b');
    expect([h.list.state.get().activeId, h.kept.at(-1)]).toEqual([null, null]);
    h.list.bindShare('https://f.io/s');
    expect(h.list.watchesNow().map((w) => w.shareLink)).toEqual(['https://f.io/s']);
    const saves = h.saves.length;
    h.list.bindShare('https://f.io/other');
    expect(h.saves.length).toBe(saves); // bound once: nothing to save again
  });

  it('in preview the list counts as read, and nothing is saved or stored', () => {
    const writes: string[] = [];
    const list = createSavedWatches(false, { load: () => Promise.reject('no core'), save: () => (writes.push('save'), Promise.resolve(null)) }, {
      read: () => null,
      write: () => void writes.push('store'),
      remove: () => void writes.push('forget'),
    });
    expect(list.state.get().read).toEqual({ kind: 'read' });
    list.add(watch('a'));
    list.setActive(watch('a'));
    list.remove('a');
    expect(writes).toEqual([]);
  });
});
