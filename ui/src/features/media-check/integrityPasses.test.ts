import { describe, expect, it } from 'vitest';
import { deferred } from '../../test/fakeBridge';
import type { FileRow } from '../../lib/rows';
import type { ProbeResult } from '../../lib/types';
import { createIntegrityPasses, type LocalListing } from './integrityPasses';

const file = (folder: string, name: string): FileRow => ({ id: `l:${folder}/${name}`, name, path: `${folder}/${name}`, kind: 'video', size: 1, mod: '' });
const sub = (folder: string, name: string): FileRow => ({ ...file(folder, name), kind: 'folder' });
const settle = () => new Promise((r) => setTimeout(r, 0));
const intact: ProbeResult = { checked: true, ok: true, issues: [] };

/** Passes whose probes are answered by hand, in the order they were asked. */
function harness(live = true) {
  const probes: { path: string; answer: ReturnType<typeof deferred<ProbeResult>> }[] = [];
  const passes = createIntegrityPasses(live, (path) => {
    const answer = deferred<ProbeResult>();
    probes.push({ path, answer });
    return answer.promise;
  });
  const show = (listing: LocalListing) => passes.shown(listing);
  const answerAll = async (info: ProbeResult) => {
    for (const p of probes) p.answer.resolve(info);
    await settle();
  };
  return { passes, probes, show, answerAll };
}

describe('integrity passes', () => {
  it('checks each file once per visit of its folder: a re-listing checks only new files, entering again checks all', async () => {
    const h = harness();
    const m = [file('/m', 'a.mov'), sub('/m', 'D')];
    h.show({ folder: '/m', rows: null, rowsFolder: null });
    expect(h.probes).toEqual([]);
    h.show({ folder: '/m', rows: m, rowsFolder: '/m' });
    expect(h.passes.marks.get('/m/a.mov')).toBe('checking');
    await h.answerAll(intact);
    h.show({ folder: '/m', rows: [...m, file('/m', 'b.mov')], rowsFolder: '/m' });
    expect(h.probes.map((p) => p.path)).toEqual(['/m/a.mov', '/m/b.mov']);
    h.show({ folder: '/m/D', rows: m, rowsFolder: '/m' }); // the old rows stay while D is listed: nothing checked
    expect(h.passes.marks.get('/m/a.mov')).toBeUndefined();
    h.show({ folder: '/m', rows: m, rowsFolder: '/m' });
    expect(h.probes.map((p) => p.path)).toEqual(['/m/a.mov', '/m/b.mov', '/m/a.mov']);
  });

  it('a pass of a folder left writes nothing once another folder is shown', async () => {
    const h = harness();
    h.show({ folder: '/m', rows: [file('/m', 'a.mov')], rowsFolder: '/m' });
    h.show({ folder: '/n', rows: [file('/n', 'b.mov')], rowsFolder: '/n' });
    await h.answerAll(intact);
    expect([h.passes.marks.get('/m/a.mov'), h.passes.marks.get('/n/b.mov')]).toEqual([undefined, 'ok']);
  });

  it('probes nothing in preview mode', () => {
    const h = harness(false);
    h.show({ folder: '/m', rows: [file('/m', 'a.mov')], rowsFolder: '/m' });
    expect(h.probes).toEqual([]);
  });
});

describe('the file information dialog', () => {
  it('shows only the answer of its own opening and path, and the failure text of a rejection', async () => {
    const h = harness();
    const a = file('/m', 'a.mov');
    h.passes.openFileInfo(a);
    expect(h.passes.fileInfo.get()).toEqual({ name: 'a.mov', loading: true, info: null, error: null });
    h.passes.closeFileInfo();
    h.passes.openFileInfo(file('/m/D', 'a.mov')); // another file of the same name
    h.probes[0].answer.resolve(intact);
    await settle();
    expect(h.passes.fileInfo.get()?.loading).toBe(true);
    h.probes[1].answer.reject(new Error('worker gone'));
    await settle();
    expect(h.passes.fileInfo.get()).toEqual({ name: 'a.mov', loading: false, info: null, error: 'worker gone' });
    h.passes.openFileInfo(a);
    h.passes.closeFileInfo();
    h.probes[2].answer.resolve(intact);
    await settle();
    expect(h.passes.fileInfo.get()).toBeNull();
  });
});
