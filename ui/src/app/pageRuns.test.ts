import { describe, expect, it } from 'vitest';
import { planCopy } from '../features/copy/copyFlow';
import type { WatchDir } from '../features/watches/watchDirs';
import type { FolderPair } from '../features/watches/syncRuns';
import { SETTINGS_DEFAULTS } from '../lib/settings';
import type { FileRow } from '../lib/rows';
import type { SyncSummary, TransferProgress } from '../lib/types';
import { deferred } from '../test/fakeBridge';
import { createPageRuns, type PageRuns } from './pageRuns';

const w1: WatchDir = { id: 'w1', provider: 'onedrive', remotePath: '/W1', remoteName: 'W1', dest: '/m/W1', subfolders: true };
const pair: FolderPair = { remotePath: '/Shoot', localFolder: '/m/Shoot', provider: 'onedrive' };
const reach = { live: true, signedIn: new Set(['onedrive' as const]), share: null };
const summary = (to_copy: number, copied: number, failed: number): SyncSummary => ({ total: 3, to_copy, copied, skipped: 0, failed });
const file = (name: string): FileRow => ({ id: `/S/${name}`, name, path: `/S/${name}`, kind: 'video', size: 10 }) as FileRow;
const settle = () => new Promise((r) => setTimeout(r, 0));

/**
 * The page's runs over scripted commands: every `sync_dir` waits for the step that answers it,
 * the file job answers at once, and frames come only when a run answers or a writer changes
 * the rows. Collected: the commands sent, the announcements and the "Cancel" listeners' calls.
 */
function page(live: boolean) {
  const sent: string[] = [];
  const answers: ReturnType<typeof deferred<SyncSummary>>[] = [];
  const runs = createPageRuns(
    live,
    {
      copies: {
        startCopy: (items) => (sent.push(`start_copy ${items.length}`), Promise.resolve(0)),
        syncDir: (args) => (sent.push(`sync_dir ${args.remotePath}`), Promise.resolve({})),
        cancelTransfers: () => (sent.push('cancel_transfers'), Promise.resolve(null)),
        now: () => 0,
        log: () => undefined,
      },
      runs: {
        syncDir: (args) => {
          sent.push(`sync_dir ${args.remotePath}`);
          const answer = deferred<SyncSummary>();
          answers.push(answer);
          return answer.promise;
        },
        latestCursor: () => Promise.resolve('c1'),
        poll: () => new Promise(() => undefined),
        sleep: () => new Promise(() => undefined),
        now: () => 1000,
        log: () => undefined,
      },
      watchList: { load: () => new Promise(() => undefined), save: () => Promise.resolve(null) },
      scans: { watchStatus: () => new Promise(() => undefined), listenWatchScan: () => new Promise(() => undefined), probe: () => new Promise(() => undefined) },
    },
    () => () => undefined,
  );
  runs.attachWatches(() => ({ settings: SETTINGS_DEFAULTS, reach }));
  const told: string[] = [];
  runs.announcer.said.subscribe(() => told.push(runs.announcer.said.get()?.text ?? ''));
  const cancelled: string[] = [];
  runs.onCancel(() => cancelled.push('waiting copy dropped'));
  return { runs, sent, answers, told, cancelled };
}

type Page = ReturnType<typeof page>;
const event = (runs: PageRuns, path: string, status: TransferProgress['status']) =>
  runs.copies.heard({ remote_path: path, transferred: status === 'done' ? 10 : 0, total: 10, status, checksum: 'idle', message: null }, 1);
const frame = (runs: PageRuns) => runs.dock.setRows((rows) => rows);

// Each step acts on the page; some answer the oldest `sync_dir` still waiting.
const steps: Record<string, (p: Page) => void | Promise<unknown>> = {
  'copy a.mov, b.mov': (p) => p.runs.copies.launch(planCopy([file('a.mov'), file('b.mov')], false, '/m', SETTINGS_DEFAULTS, 'onedrive')),
  'a.mov done': (p) => event(p.runs, '/S/a.mov', 'done'),
  'b.mov done': (p) => event(p.runs, '/S/b.mov', 'done'),
  'a.mov downloading': (p) => event(p.runs, '/S/a.mov', 'downloading'),
  frame: (p) => frame(p.runs),
  'sync W1': (p) => void p.runs.watches.syncTarget(w1),
  'sync the Browser’s pair': (p) => void p.runs.watches.syncTarget(pair),
  'W1 answers 1 copied': (p) => p.answers.shift()?.resolve(summary(1, 1, 0)),
  'the pair answers up to date': (p) => p.answers.shift()?.resolve(summary(0, 0, 0)),
  Cancel: (p) => p.runs.cancel(),
};

describe('the page’s runs', () => {
  // [what, live, the steps, the commands sent, what was announced, W1's line, the Cancel listener's calls]
  it.each<[string, boolean, string[], string[], string[], string | undefined, string[]]>([
    ['a file copy ends: told once', true, ['copy a.mov, b.mov', 'a.mov done', 'b.mov done', 'frame'],
      ['start_copy 2'], ['All transfers complete · 2 copied'], undefined, []],
    ['a watch run and a copy beside it end in one announcement', true,
      ['sync W1', 'copy a.mov, b.mov', 'a.mov done', 'b.mov done', 'frame', 'W1 answers 1 copied'],
      ['sync_dir /W1', 'start_copy 2'], ['All transfers complete · 2 copied. W1: 1 copied'], '1 copied', []],
    ['a run of the Browser’s pair with nothing to copy is told', true, ['sync the Browser’s pair', 'the pair answers up to date'],
      ['sync_dir /Shoot'], ['Shoot: Up to date · 3 files'], undefined, []],
    ['Cancel ends the watch run and the copy at once, told at the press only', true,
      ['sync W1', 'copy a.mov, b.mov', 'a.mov downloading', 'frame', 'Cancel', 'W1 answers 1 copied', 'a.mov done', 'frame'],
      ['sync_dir /W1', 'start_copy 2', 'cancel_transfers'], ['Transfers cancelled · 0 copied'], 'Cancelled · 1 copied',
      ['waiting copy dropped']],
    ['Cancel in the preview sends nothing to the core', false, ['copy a.mov, b.mov', 'frame', 'Cancel'],
      ['start_copy 2'], ['Transfers cancelled · 0 copied'], undefined, ['waiting copy dropped']],
  ])('%s', async (_what, live, script, sent, told, line, cancelled) => {
    const p = page(live);
    for (const step of script) {
      await steps[step](p);
      await settle();
    }
    expect(p.sent).toEqual(sent);
    expect(p.told).toEqual(told);
    expect(p.runs.watches.statuses.get().w1?.lastResult).toBe(line);
    expect(p.cancelled).toEqual(cancelled);
  });

  it('a Cancel listener removed is not called, and after stop the automatic loop runs no further watch', async () => {
    const p = page(true);
    const calls: string[] = [];
    p.runs.onCancel(() => calls.push('kept'));
    p.runs.onCancel(() => calls.push('removed'))();
    p.runs.cancel();
    expect(calls).toEqual(['kept']);
    const w2: WatchDir = { ...w1, id: 'w2', remotePath: '/W2', remoteName: 'W2', dest: '/m/W2' };
    p.runs.watches.setAuto({ key: 'a', list: [w1, w2], pair, feed: { remotePath: '/W1', recursive: true, provider: 'onedrive', watchId: 'w1', name: 'W1' } });
    await settle();
    p.runs.stop();
    p.answers.shift()?.resolve(summary(0, 0, 0));
    await settle();
    expect(p.sent).toEqual(['cancel_transfers', 'sync_dir /W1']);
  });
});
