import { describe, expect, it } from 'vitest';
import { deferred } from '../../test/fakeBridge';
import { createTransferStore } from '../../lib/progressBatch';
import type { FileRow } from '../../lib/rows';
import { SETTINGS_DEFAULTS } from '../../lib/settings';
import type { TransferProgress } from '../../lib/types';
import { planCopy } from './copyFlow';
import { createCopyRuns } from './copyRuns';

const file = (name: string, size = 10): FileRow => ({ id: `/S/${name}`, name, path: `/S/${name}`, kind: 'video', size }) as FileRow;
const folder = (name: string): FileRow => ({ id: `/S/${name}`, name, path: `/S/${name}`, kind: 'folder' }) as FileRow;
const event = (path: string, status: TransferProgress['status'], transferred = 0): TransferProgress =>
  ({ remote_path: path, transferred, total: 10, status, checksum: 'idle', message: null });

type Answers = { startCopy?: () => Promise<unknown>; syncDir?: () => Promise<unknown> };

/** Copy runs over a store whose frames come only when a run answers or another writer changes the rows. */
function harness(answers: Answers) {
  const store = createTransferStore(() => () => undefined);
  const sent: string[] = [];
  const runs = createCopyRuns(store, {
    startCopy: (items) => (sent.push(`start_copy ${items.map((i) => i.remote_path).join(',')}`), answers.startCopy?.() ?? Promise.resolve(0)),
    syncDir: (args) => (sent.push(`sync_dir ${args.remotePath}`), answers.syncDir?.() ?? Promise.resolve({})),
    cancelTransfers: () => (sent.push('cancel_transfers'), Promise.resolve(null)),
    now: () => 0,
    log: () => undefined,
  });
  const rows = () => store.rows().map((r) => `${r.name}:${r.status}${r.message !== undefined ? `:${r.message}` : ''}`);
  return { store, runs, sent, rows };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('copy runs', () => {
  // [what, the answers, rows after they came, the run's end]
  it.each<[string, Answers, string[], object]>([
    ['a file job and a folder run that answer', {}, ['a.mov:queued'], { ended: true }],
    ['a refused file job fails the rows still queued', { startCopy: () => Promise.reject('not authenticated') }, ['a.mov:failed:not authenticated'],
      { ended: true, failed: 1 }],
    ['a refused folder run shows a failed row of its folder', { syncDir: () => Promise.reject('provider API error: HTTP 404') },
      ['a.mov:queued', 'Day1:failed:provider API error: HTTP 404'], { ended: true, failed: 1 }],
  ])('%s', async (_what, answers, rows, end) => {
    const h = harness(answers);
    h.runs.launch(planCopy([file('a.mov'), folder('Day1')], false, '/m', SETTINGS_DEFAULTS, 'onedrive'));
    expect(h.sent).toEqual(['start_copy /S/a.mov', 'sync_dir /S/Day1']);
    await settle();
    h.store.setRows((r) => r);
    expect(h.rows()).toEqual(rows);
    // A queued row keeps the run under way until its file's events come; a folder run only until its answer.
    expect(h.store.run()).toMatchObject(rows.some((r) => r.endsWith(':queued')) ? { ended: false, folders: [] } : end);
  });

  it('counts the destinations of a folder run still open as existing names, and those of its files that landed until a listing shows them', async () => {
    const answer = deferred();
    const h = harness({ syncDir: () => answer.promise });
    h.runs.launch(planCopy([folder('Day1')], false, '/m', SETTINGS_DEFAULTS, 'onedrive'));
    h.runs.heard(event('/S/Day1/x.mov', 'queued'), 1);
    h.store.setRows((r) => r);
    expect([...h.runs.copying()]).toEqual(['/m/Day1/x.mov']);
    h.runs.heard(event('/S/Day1/x.mov', 'done', 10), 1);
    answer.resolve({});
    await settle();
    expect([...h.runs.copying()]).toEqual(['/m/Day1/x.mov']);
    h.runs.listed('/m/Day1', [file('x.mov')]);
    expect([...h.runs.copying()]).toEqual([]);
    expect(h.runs.openRuns.get()).toBe(0);
  });

  it('sends the file job before its rows are drawn, and shows its last events when it answers, not a frame later', async () => {
    const answer = deferred();
    const h = harness({ startCopy: () => answer.promise });
    const rowsAtSend: string[][] = [];
    h.sent.push = (line: string) => (rowsAtSend.push(h.rows()), Array.prototype.push.call(h.sent, line));
    h.runs.launch(planCopy([file('a.mov'), file('b.mov')], false, '/m', SETTINGS_DEFAULTS, 'onedrive'));
    expect(rowsAtSend).toEqual([[]]);
    expect(h.rows()).toEqual(['a.mov:queued', 'b.mov:queued']);
    h.runs.heard(event('/S/a.mov', 'done', 10), 1);
    h.runs.heard(event('/S/b.mov', 'done', 10), 1);
    expect(h.store.run()).toMatchObject({ ended: false });
    answer.resolve(0);
    await settle();
    expect(h.rows()).toEqual(['a.mov:done', 'b.mov:done']);
    expect(h.store.run()).toMatchObject({ ended: true, copied: 2 });
  });

  it('Cancel ends the run with what landed, asks the core to stop when live, and keeps the finished rows', () => {
    const h = harness({ startCopy: () => new Promise(() => undefined) });
    h.runs.launch(planCopy([file('a.mov'), file('b.mov')], false, '/m', SETTINGS_DEFAULTS, 'onedrive'));
    h.runs.heard(event('/S/a.mov', 'done', 10), 1);
    h.runs.cancel(true);
    expect(h.sent).toEqual(['start_copy /S/a.mov,/S/b.mov', 'cancel_transfers']);
    expect(h.rows()).toEqual(['a.mov:done']);
    expect(h.store.run()).toMatchObject({ ended: true, cancelled: true, copied: 1 });
  });
});
