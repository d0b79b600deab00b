import { describe, expect, it, vi } from 'vitest';
import type { FileRow } from '../../lib/rows';
import { chunkSizeBytes, SETTINGS_DEFAULTS } from '../../lib/settings';
import { failedFolderRow, type Transfer } from '../../lib/transfer';
import { transferRowAt } from '../../test/transferRow';
import type { ProviderId } from '../../lib/types';
import {
  conflictsOf,
  copyingPaths,
  isSafeName,
  launchCopy,
  forgetListed,
  noTargets,
  noteFileTargets,
  noteProgress,
  planCopy,
  requestHolds,
  runDestOf,
  unlistedRows,
} from './copyFlow';

const file = (name: string, extra: Partial<FileRow> = {}): FileRow => ({
  name,
  kind: 'video',
  size: 1000,
  mod: '',
  path: `/Shoot/${name}`,
  id: `r:/Shoot/${name}`,
  ...extra,
});
const folder = (name: string): FileRow => ({ name, kind: 'folder', mod: '', path: `/Shoot/${name}`, id: `r:/Shoot/${name}` });

describe('settings into requests', () => {
  it('gives the chunk size in bytes; "auto" and anything unknown are 16 MiB', () => {
    const cases: [string, number][] = [
      ['8', 8_388_608],
      ['16', 16_777_216],
      ['32', 33_554_432],
      ['auto', 16_777_216],
      ['64', 16_777_216],
    ];
    for (const [chunk, bytes] of cases) expect(chunkSizeBytes(chunk), chunk).toBe(bytes);
  });
});

describe('conflicts', () => {
  it('match names exactly, with case, whatever the kinds, against every local row', () => {
    const local = [file('Clip.mov'), folder('Day1'), file('notes.txt', { kind: 'text' })];
    const rows = [file('clip.mov'), file('Day1'), folder('notes.txt'), file('Clip.mov'), file('new.mov')];
    expect(conflictsOf(rows, local).map((r) => `${r.kind}:${r.name}`)).toEqual(['video:Day1', 'folder:notes.txt', 'video:Clip.mov']);
    expect(conflictsOf(rows, null)).toEqual([]);
  });

  it('count a path a running copy writes, or a folder above one, as existing', () => {
    const rows = [file('a.mov'), folder('Day1'), file('b.mov'), folder('Day2')];
    const cases: [string, string[], string[]][] = [
      ['/m', ['/m/a.mov'], ['a.mov']],
      ['/m', ['/m/Day1/x/c.mov'], ['Day1']],
      ['/m', ['/m/Day1'], ['Day1']],
      ['/m', ['/n/a.mov', '/m/Day10/c.mov', '/m/a.mov.part'], []],
      ['D:\\M', ['D:\\M\\b.mov', 'D:\\M\\Day2\\c.mov'], ['b.mov', 'Day2']],
      ['/m/', ['/m/a.mov'], ['a.mov']],
    ];
    for (const [target, copying, names] of cases) {
      expect(conflictsOf(rows, [], target, new Set(copying)).map((r) => r.name), `${target} ${copying}`).toEqual(names);
    }
  });
});

describe('the paths the running copies write', () => {
  const row = transferRowAt;

  it('are the destinations of files and of folder runs whose rows are still in flight', () => {
    const targets = noTargets();
    noteFileTargets(targets, planCopy([file('a.mov'), file('b.mov')], false, '/m', SETTINGS_DEFAULTS, 'dropbox').items, []);
    targets.folders.add({ remotePath: '/Shoot/Day1', dest: 'D:\\m\\Day1' });
    const transfers = [
      row('/Shoot/a.mov', 'active'),
      row('/Shoot/b.mov', 'done'),
      row('/Shoot/Day1/x/c.mov', 'verifying'),
      row('/Shoot/Day1/d.mov', 'failed'),
      row('/Shoot/Day10/e.mov', 'queued'),
    ];
    expect([...copyingPaths(transfers, targets)]).toEqual(['/m/a.mov', 'D:\\m\\Day1\\x\\c.mov']);
  });

  it('keep a file sent twice at both destinations while it runs, and only the newest after it ended', () => {
    const targets = noTargets();
    const items = (dest: string) => planCopy([file('a.mov')], false, dest, SETTINGS_DEFAULTS, 'dropbox').items;
    noteFileTargets(targets, items('/m'), []);
    noteFileTargets(targets, items('/n'), [row('/Shoot/a.mov', 'active')]);
    expect([...copyingPaths([row('/Shoot/a.mov', 'queued')], targets)]).toEqual(['/m/a.mov', '/n/a.mov']);
    noteFileTargets(targets, items('/o'), [row('/Shoot/a.mov', 'done')]);
    expect([...copyingPaths([row('/Shoot/a.mov', 'queued')], targets)]).toEqual(['/o/a.mov']);
  });
});

describe('a run’s destinations', () => {
  it('map a remote file through the run’s folder pair as the core does', () => {
    const cases: [string, string, string, string | null][] = [
      ['/Shoot', '/m', '/Shoot/a.mov', '/m/a.mov'],
      ['/Shoot', '/m', '/Shoot/Day1/a.mov', '/m/Day1/a.mov'],
      ['Shoot', 'D:\\m', '/Shoot/Day1/a.mov', 'D:\\m\\Day1\\a.mov'],
      ['', '/m', '/Shoot/a.mov', '/m/Shoot/a.mov'],
      ['/', '/m', '/a.mov', '/m/a.mov'],
      // Another case than the run's folder: the core writes the whole path below the folder.
      ['/Shoot', '/m', '/shoot/a.mov', '/m/shoot/a.mov'],
      ['/Shoot', '/m', '/Shoot2/a.mov', null],
      ['/Shoot', '/m', '/Shoot', null],
    ];
    for (const [remotePath, dest, path, mapped] of cases) {
      expect(runDestOf({ remotePath, dest }, path), `${remotePath} ${path}`).toBe(mapped);
    }
  });

  it('count a file that ended done from the moment it is heard, until a listing shows it', () => {
    const targets = noTargets();
    const run = { remotePath: '/Shoot', dest: '/m' };
    targets.folders.add(run);
    const heard = (name: string, status: 'done' | 'error') =>
      noteProgress(targets, { remote_path: `/Shoot/${name}`, transferred: 1, total: 1, status, checksum: 'verified', message: null });
    heard('a.mov', 'done');
    heard('b.mov', 'error');
    targets.folders.delete(run);
    expect([...copyingPaths([], targets)]).toEqual(['/m/a.mov']);
    forgetListed(targets, '/m', [file('b.mov')]);
    expect([...copyingPaths([], targets)]).toEqual(['/m/a.mov']);
    forgetListed(targets, '/m', [file('a.mov')]);
    expect([...copyingPaths([], targets)]).toEqual([]);
  });
});

describe('a copy plan', () => {
  it('sends two files in one start_copy and a folder as one sync_dir into its own subfolder below the folder chosen', () => {
    const settings = { ...SETTINGS_DEFAULTS, threads: 16, chunk: 'auto' as const, archiveTpl: '' };
    const rows = [
      file('A.mov', { rid: 'asset-1', sha: 'abc', size: 5 }),
      folder('Day1'),
      file('B.wav', { kind: 'audio', size: 7 }),
    ];
    // The user was asked about A.mov and chose to archive it.
    const plan = planCopy(rows, true, 'D:\\Media\\Shoot', settings, 'dropbox', new Set([rows[0].id]));
    const options = { connections: 16, chunk_size: 16_777_216, verify: true, archive_tpl: '' };
    const calls: unknown[][] = [];
    launchCopy(plan, {
      startCopy: (...a) => (calls.push(['start_copy', ...a]), Promise.resolve(0)),
      syncDir: (a) => (calls.push(['sync_dir', a]), Promise.resolve({})),
      updateTransfers: () => undefined,
    });
    expect(calls).toEqual([
      [
        'start_copy',
        [
          { remote_path: '/Shoot/A.mov', id: 'asset-1', size: 5, content_hash: 'abc', dest_path: 'D:\\Media\\Shoot\\A.mov', archive: true, replace: true },
          { remote_path: '/Shoot/B.wav', id: null, size: 7, content_hash: null, dest_path: 'D:\\Media\\Shoot\\B.wav', archive: true, replace: false },
        ],
        options,
        'dropbox',
      ],
      [
        'sync_dir',
        {
          remotePath: '/Shoot/Day1',
          dest: 'D:\\Media\\Shoot\\Day1',
          subfolders: true,
          archive: true,
          skipMetadata: true,
          options,
          provider: 'dropbox',
          chosenFolder: 'D:\\Media\\Shoot',
        },
      ],
    ]);
    expect(plan.queued.map((r) => [r.id, r.name, r.kind, r.size, r.status, r.checksum, r.archived, r.threads])).toEqual([
      ['t:/Shoot/A.mov', 'A.mov', 'video', 5, 'queued', 'idle', true, []],
      ['t:/Shoot/B.wav', 'B.wav', 'audio', 7, 'queued', 'idle', true, []],
    ]);
  });

  it('sends verification off and queues rows that claim no check', () => {
    const plan = planCopy([file('A.mov')], false, '/m', { ...SETTINGS_DEFAULTS, verify: false }, 'onedrive');
    expect([plan.options.verify, plan.queued[0].checksum]).toEqual([false, 'idle']);
  });

  it('never joins an unsafe name and never sends a file of unknown size', () => {
    const names: [string, boolean][] = [
      ['Clip.mov', true],
      ['..hidden', true],
      ['', false],
      ['.', false],
      ['..', false],
      ['a/b', false],
      ['a\\b', false],
      ['a\0b', false],
    ];
    for (const [name, safe] of names) expect(isSafeName(name), JSON.stringify(name)).toBe(safe);

    const rows = [file('..'), folder('a\\b'), file('nosize.mov', { size: undefined }), file('ok.mov')];
    const plan = planCopy(rows, false, '/m', SETTINGS_DEFAULTS, 'dropbox');
    expect(plan.items.map((i) => i.dest_path)).toEqual(['/m/ok.mov']);
    expect(plan.folders).toEqual([]);
    expect(plan.refused.map((r) => [r.id, r.status, r.message])).toEqual([
      ['t:/Shoot/..', 'failed', 'i/o error: unsafe file name'],
      ['t:/Shoot/a\\b', 'failed', 'i/o error: unsafe file name'],
      ['t:/Shoot/nosize.mov', 'failed', 'size unknown'],
    ]);
  });

  it('sends no two selected rows to one local path: the first goes, each later one is refused with a row of its own', () => {
    // A Frame.io folder may hold two files of one name (one path, two asset ids), and a
    // folder and a file of one name.
    const rows = [
      file('clip.mov', { rid: 'a1', size: 3 }),
      file('clip.mov', { rid: 'a2', size: 5 }),
      folder('Day1'),
      file('Day1', { rid: 'a3' }),
      file('clip.mov', { rid: 'a4' }),
      file('other.mov'),
    ];
    const plan = planCopy(rows, false, '/m', SETTINGS_DEFAULTS, 'frameio');
    expect(plan.items.map((i) => [i.id, i.dest_path])).toEqual([
      ['a1', '/m/clip.mov'],
      [null, '/m/other.mov'],
    ]);
    expect(plan.folders.map((f) => f.dest)).toEqual(['/m/Day1']);
    expect(plan.refused.map((r) => [r.id, r.name, r.kind, r.status, r.message])).toEqual([
      ['same-name-1:/Shoot/clip.mov', 'clip.mov', 'video', 'failed', 'another selected file has the same name'],
      ['same-name-1:/Shoot/Day1', 'Day1', 'text', 'failed', 'another selected file has the same name'],
      ['same-name-2:/Shoot/clip.mov', 'clip.mov', 'video', 'failed', 'another selected file has the same name'],
    ]);
    // Every row has an id of its own, so each ends on its own.
    const ids = [...plan.queued, ...plan.refused].map((r) => r.id);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it('turns its still-queued rows into failed rows when start_copy rejects', async () => {
    const log = vi.fn();
    let list: Transfer[] = [transferRowAt('/Shoot/A.mov', 'queued')];
    const plan = planCopy([file('A.mov'), file('B.mov'), folder('Day1')], false, '/m', SETTINGS_DEFAULTS, 'dropbox');
    launchCopy(plan, {
      startCopy: () => Promise.reject('No Frame.io share selected — add a share link first.'),
      syncDir: () => Promise.reject(new Error('offline')),
      updateTransfers: (update) => {
        list = update(list);
      },
      log,
    });
    expect(list.map((r) => [r.name, r.status])).toEqual([
      ['A.mov', 'queued'],
      ['B.mov', 'queued'],
    ]);
    await new Promise((r) => setTimeout(r, 0));
    expect(list.map((r) => [r.name, r.status, r.message])).toEqual([
      ['A.mov', 'failed', 'No Frame.io share selected — add a share link first.'],
      ['B.mov', 'failed', 'No Frame.io share selected — add a share link first.'],
      ['Day1', 'failed', 'offline'],
    ]);
    expect(log.mock.calls.map((c) => c[0])).toEqual(['copy failed:', 'folder copy failed:']);
  });
});

describe('a folder run', () => {
  it('is noted as running until it answers, and a rejection shows as a failed row of the folder', async () => {
    const cases: [string, () => Promise<unknown>, Transfer[]][] = [
      ['answered', () => Promise.resolve({}), []],
      ['rejected with a text', () => Promise.reject('path not found: /Shoot/Day1'), [failedFolderRow('/Shoot/Day1', 'path not found: /Shoot/Day1')]],
      ['rejected with nothing to show', () => Promise.reject({}), [failedFolderRow('/Shoot/Day1', 'Folder copy failed')]],
    ];
    for (const [name, answer, rows] of cases) {
      let list: Transfer[] = [];
      const running: string[] = [];
      let shownAtEnd: Transfer[] | null = null;
      launchCopy(planCopy([folder('Day1')], false, '/m', SETTINGS_DEFAULTS, 'dropbox'), {
        startCopy: () => Promise.resolve(0),
        syncDir: answer,
        updateTransfers: (update) => {
          list = update(list);
        },
        log: () => undefined,
        folderRunStarts: (run) => {
          running.push(`${run.remotePath} -> ${run.dest}`);
          return () => {
            running.splice(running.indexOf(`${run.remotePath} -> ${run.dest}`), 1);
            shownAtEnd = list;
          };
        },
      });
      expect(running, name).toEqual(['/Shoot/Day1 -> /m/Day1']);
      await new Promise((r) => setTimeout(r, 0));
      expect(running, name).toEqual([]);
      // A refusal is shown before the run ends, so the run's end counts it.
      expect(shownAtEnd, name).toEqual(rows);
      expect(list, name).toEqual(rows);
    }
  });
});

describe('a copy request', () => {
  const request = {
    provider: 'frameio' as const,
    share: 'https://f.io/a',
    rows: [file('a.mov')],
    folder: '/m',
    destLabel: 'm',
    settings: SETTINGS_DEFAULTS,
  };

  it('holds only while its own provider, share and folder are shown', () => {
    const cases: [ProviderId, string | null, string | null, boolean][] = [
      ['frameio', 'https://f.io/a', '/m', true],
      ['onedrive', null, '/m', false],
      ['frameio', 'https://f.io/b', '/m', false],
      ['frameio', null, '/m', false],
      ['frameio', 'https://f.io/a', '/m/D', false],
      ['frameio', 'https://f.io/a', null, false],
    ];
    for (const [provider, share, folder, holds] of cases) {
      expect(requestHolds(request, provider, share, folder), `${provider} ${share} ${folder}`).toBe(holds);
    }
  });

  it('refuses every row, folders too, when the folder names are unknown', () => {
    const rows = unlistedRows([file('a.mov'), folder('Day1')], 'Permission denied (os error 13)');
    expect(rows.map((r) => [r.id, r.status, r.message])).toEqual([
      ['t:/Shoot/a.mov', 'failed', 'destination folder not listed: Permission denied (os error 13)'],
      ['t:/Shoot/Day1', 'failed', 'destination folder not listed: Permission denied (os error 13)'],
    ]);
  });
});
