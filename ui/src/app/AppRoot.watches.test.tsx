// @vitest-environment jsdom
// The root in live mode against a fake shell bridge: integrity marks and the file dialog,
// the Watches view's scans, saving the watch list, sync runs and their status lines.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderApp, flush } from '../test/renderApp';
import { FakeBridge, deferred } from '../test/fakeBridge';
import { dockFrame } from '../test/dockFrame';

const ana = { account_id: 'id-ana', email: 'ana@example.com', display_name: 'Ana', root_namespace_id: null };
const w1 = { id: 'w1', remotePath: '/S', remoteName: 'S', dest: '/m', subfolders: true };
const w2 = { id: 'w2', provider: 'onedrive', remotePath: '/T', remoteName: 'T', dest: '/n', subfolders: false, archive: true };
const local = (name: string) => ({ path: `/m/${name}`, name, kind: 'file', size: 10, modified: null });
const entry = (name: string, state: string) => ({ path: `/S/${name}`, name, size: 5, state, dest_path: `/m/${name}` });

type Override = (cmd: string, args: Record<string, unknown>) => Promise<unknown> | undefined;
/** Waits for the next animation frame, which applies the scan messages received before it. */
const frame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

async function mount(opts: { watches?: unknown[]; active?: string; answer?: Override } = {}) {
  if (opts.active) localStorage.setItem('quarlane.activeWatch', opts.active);
  const bridge = new FakeBridge((cmd, args) => {
    const own = opts.answer?.(cmd, args);
    if (own) return own;
    if (cmd === 'provider_account') return Promise.resolve(ana);
    if (cmd === 'load_watch_dirs') return Promise.resolve(opts.watches ?? [w1]);
    if (cmd === 'provider_list_folder') return Promise.resolve([]);
    if (cmd === 'list_local') return Promise.resolve([]);
    if (cmd === 'save_watch_dirs') return Promise.resolve(null);
    return Promise.reject('x');
  });
  return renderApp(bridge);
}

const callsOf = (bridge: FakeBridge, cmd: string) => bridge.calls.filter((x) => x.cmd === cmd).map((x) => x.args as Record<string, unknown>);
const localMark = (c: HTMLElement, name: string) =>
  c.querySelector(`section[aria-label="Local"] .cf-row[data-row="${name}"] .cf-state`)?.textContent;
const openWatches = () => fireEvent.click(screen.getByRole('tab', { name: /Watches/ }));
const fileStates = (c: HTMLElement) =>
  [...c.querySelectorAll('.cf-wv-files .cf-row')].map((r) => `${r.getAttribute('data-file')}:${r.querySelector('.cf-state:last-child')?.textContent}`);
const itemStatus = (c: HTMLElement, id: string) => c.querySelector(`.cf-wv-item[data-watch="${id}"] .cf-wv-item-status`)!;

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__QUARLANE__;
  vi.restoreAllMocks();
});

describe('integrity checks and file information', () => {
  const mp4 = {
    kind: 'video', container: 'MP4', checked: true, ok: false, issues: ['truncated box "mdat"'], duration_secs: 75.3,
    video: { codec: 'H.264 / AVC', codec_tag: 'avc1', width: 1920, height: 1080, fps: 25, bit_depth: 8, chroma: '4:2:0', alpha: null, color_primaries: null, transfer: null, matrix: null },
    image: null,
  };
  const answers: Record<string, unknown> = {
    '/m/good.png': { kind: 'image', container: 'PNG', checked: true, ok: true, issues: [], duration_secs: null, video: null,
      image: { width: 4, height: 3, bit_depth: 8, color: 'RGBA', alpha: true } },
    '/m/cut.mp4': mp4,
    '/m/notes.txt': { kind: 'other', container: 'TXT', checked: false, ok: true, issues: [], duration_secs: null, video: null, image: null },
  };

  it('marks the local files Intact, Corrupt and On disk, and the dialog shows the probe of one file', async () => {
    const { bridge, c } = await mount({
      active: 'w1',
      answer: (cmd, args) => {
        if (cmd === 'list_local') return Promise.resolve([local('good.png'), local('cut.mp4'), local('notes.txt')]);
        if (cmd === 'probe_media') return Promise.resolve(answers[args.path as string]);
      },
    });
    await flush();
    expect(['good.png', 'cut.mp4', 'notes.txt'].map((n) => localMark(c, n))).toEqual(['Intact', 'Corrupt', 'On disk']);
    expect(callsOf(bridge, 'probe_media').map((a) => a.path)).toEqual(['/m/good.png', '/m/cut.mp4', '/m/notes.txt']);

    fireEvent.click(c.querySelector('section[aria-label="Local"] .cf-row[data-row="cut.mp4"]')!);
    const dialog = await screen.findByRole('dialog', { name: 'cut.mp4' });
    await flush();
    expect(dialog.querySelector('.cf-modal-sub')?.textContent).toBe('MP4');
    expect(within(dialog).getByText('Possibly corrupt — this file may not play correctly.')).toBeTruthy();
    expect(within(dialog).getByText(/truncated box/).textContent).toBe('• truncated box "mdat"');
    const rows = [...dialog.querySelectorAll('.cf-info-row')].map((r) => [...r.children].map((x) => x.textContent).join('='));
    expect(rows).toEqual([
      'Codec=H.264 / AVC (avc1)', 'Resolution=1920 × 1080', 'Frame rate=25 fps', 'Length=1:15.3',
      'Bit depth=8-bit', 'Colour format=4:2:0', 'Transparency=—',
    ]);
    expect(callsOf(bridge, 'probe_media')).toHaveLength(4); // the dialog's probe is its own call
    fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows what the probe reported: a file passed with issues is never marked intact, and every issue is listed whatever the verdict', async () => {
    const probe = (checked: boolean, ok: boolean, issues: string[]) => ({ ...mp4, checked, ok, issues });
    const cases = [
      { file: 'whole.mp4', answer: probe(true, true, []), mark: 'Intact', verdict: 'File looks intact.' },
      {
        file: 'moov.mp4',
        answer: probe(true, true, ["truncated: 'moov' box runs past end of file"]),
        mark: 'Issues',
        verdict: 'The check found issues — this file may be incomplete.',
      },
      {
        file: 'nomdat.mp4',
        answer: probe(true, true, ["truncated: 'mdat' box runs past end of file", 'no mdat atom — media payload missing']),
        mark: 'Issues',
        verdict: 'The check found issues — this file may be incomplete.',
      },
      { file: 'cut.mp4', answer: probe(true, false, ['no moov atom']), mark: 'Corrupt', verdict: 'Possibly corrupt — this file may not play correctly.' },
      {
        file: 'odd.mp4',
        answer: probe(false, true, ['unsupported brand']),
        mark: 'On disk',
        verdict: 'Not a checkable media type — integrity not verified.',
      },
    ];
    const { c } = await mount({
      active: 'w1',
      answer: (cmd, args) => {
        if (cmd === 'list_local') return Promise.resolve(cases.map((k) => local(k.file)));
        if (cmd === 'probe_media') return Promise.resolve(cases.find((k) => `/m/${k.file}` === args.path)!.answer);
      },
    });
    await flush();
    for (const k of cases) {
      expect(localMark(c, k.file), k.file).toBe(k.mark);
      fireEvent.click(c.querySelector(`section[aria-label="Local"] .cf-row[data-row="${k.file}"]`)!);
      const dialog = await screen.findByRole('dialog', { name: k.file });
      await flush();
      expect(dialog.querySelector('.cf-info-verdict')?.textContent, k.file).toBe(k.verdict);
      const listed = [...dialog.querySelectorAll('.cf-info-issue')].map((i) => i.textContent);
      expect(listed, k.file).toEqual(k.answer.issues.map((i) => `• ${i}`));
      fireEvent.click(within(dialog).getByRole('button', { name: 'Close' }));
    }
  });

  it('marks a watch\'s synced file that the probe passed with issues as Issues in its files panel, never as intact', async () => {
    const probes: Record<string, unknown> = {
      '/m/a.mov': { checked: true, ok: true, issues: [] },
      '/m/b.mov': { checked: true, ok: true, issues: ["truncated: 'moov' box runs past end of file"] },
      '/m/c.mov': { checked: true, ok: false, issues: ['no moov atom'] },
    };
    const { c } = await mount({
      answer: (cmd, args) => {
        if (cmd === 'watch_status' && args.quick === false) return Promise.resolve(['a.mov', 'b.mov', 'c.mov'].map((n) => entry(n, 'synced')));
        if (cmd === 'probe_media') return Promise.resolve(probes[args.path as string]);
      },
    });
    openWatches();
    await flush();
    const mark = (name: string) => {
      const line = c.querySelector(`.cf-wv-files .cf-row[data-file="${name}"] .cf-wv-state`)!;
      return line.firstElementChild?.getAttribute('title');
    };
    expect(['a.mov', 'b.mov', 'c.mov'].map(mark)).toEqual([
      'Integrity check passed',
      'The integrity check found issues: this file may be incomplete',
      'Failed the integrity check — may be corrupt',
    ]);
  });

  it('checks each file once per visit of its folder: a re-listing checks only new files, re-entering checks all', async () => {
    const listings: Record<string, unknown[]> = {
      '/m': [{ ...local('sub'), kind: 'folder' }, local('a.mov')],
      '/m/sub': [{ path: '/m/sub/b.mov', name: 'b.mov', kind: 'file', size: 1, modified: null }],
    };
    const { bridge, c } = await mount({
      active: 'w1',
      answer: (cmd, args) => {
        if (cmd === 'list_local') return Promise.resolve(listings[args.path as string] ?? []);
        if (cmd === 'probe_media') return Promise.resolve({ checked: true, ok: args.path !== '/m/a.mov' });
      },
    });
    await flush();
    expect(localMark(c, 'a.mov')).toBe('Corrupt');
    listings['/m'] = [...listings['/m'], local('c.mov')];
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await flush();
    expect(callsOf(bridge, 'probe_media').map((a) => a.path)).toEqual(['/m/a.mov', '/m/c.mov']);
    fireEvent.click(c.querySelector('section[aria-label="Local"] .cf-row[data-row="sub"]')!);
    await flush();
    fireEvent.click(c.querySelector('section[aria-label="Local"] .cf-crumb')!);
    await flush();
    expect(callsOf(bridge, 'probe_media').map((a) => a.path)).toEqual(['/m/a.mov', '/m/c.mov', '/m/sub/b.mov', '/m/a.mov', '/m/c.mov']);
    expect(['a.mov', 'c.mov'].map((n) => localMark(c, n))).toEqual(['Corrupt', 'Intact']);
  });

  it('checks the files anew when the same folder is chosen again after a disconnect', async () => {
    const { bridge } = await mount({
      active: 'w1',
      answer: (cmd) => {
        if (cmd === 'list_local') return Promise.resolve([local('a.mov')]);
        if (cmd === 'probe_media') return Promise.resolve({ checked: true, ok: true });
        if (cmd === 'provider_disconnect') return Promise.resolve(null);
        if (cmd === 'plugin:dialog|open') return Promise.resolve('/m');
      },
    });
    await flush();
    expect(callsOf(bridge, 'probe_media').map((a) => a.path)).toEqual(['/m/a.mov']);
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    fireEvent.click(screen.getByRole('tab', { name: 'General' }));
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    fireEvent.click(screen.getByRole('button', { name: 'Choose destination…' }));
    await flush();
    expect(callsOf(bridge, 'probe_media').map((a) => a.path)).toEqual(['/m/a.mov', '/m/a.mov']);
  });

  it('drops a dialog answer that arrives after the dialog was closed', async () => {
    const late = deferred();
    const { c } = await mount({
      active: 'w1',
      answer: (cmd) => {
        if (cmd === 'list_local') return Promise.resolve([local('a.mov')]);
        if (cmd === 'probe_media') return late.promise;
      },
    });
    fireEvent.click(c.querySelector('section[aria-label="Local"] .cf-row[data-row="a.mov"]')!);
    expect(screen.getByText('Inspecting…')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await act(async () => late.reject('i/o error: gone'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('watches view scans', () => {
  it('takes only its own scan messages and answer; a newer scan drops the older one', async () => {
    const scans: ReturnType<typeof deferred>[] = [];
    const { bridge, c } = await mount({
      answer: (cmd, args) => {
        if (cmd === 'watch_status' && args.quick === false) {
          const d = deferred();
          scans.push(d);
          return d.promise;
        }
      },
    });
    openWatches();
    await flush();
    const first = callsOf(bridge, 'watch_status').find((a) => a.quick === false)!;
    expect(first).toMatchObject({ remotePath: '/S', dest: '/m', subfolders: true, quick: false, skipMetadata: true, provider: 'dropbox' });
    expect(c.querySelector('.cf-wv-files .cf-tbody')?.textContent).toContain('Listing files…');
    const files = [{ path: '/S/a.mov', name: 'a.mov', size: 5 }, { path: '/S/D/b.wav', name: 'b.wav', size: 6 }];
    act(() => bridge.emit('watch-scan', { scanId: 'someone-else', kind: 'list', files: [files[0]] }));
    await frame();
    expect(fileStates(c)).toEqual([]);
    act(() => bridge.emit('watch-scan', { scanId: first.scanId, kind: 'list', files }));
    act(() => bridge.emit('watch-scan', { scanId: first.scanId, kind: 'file', path: '/S/D/b.wav', state: 'new' }));
    await frame();
    expect(fileStates(c)).toEqual(['a.mov:Checking', 'b.wav:New']);
    expect(itemStatus(c, 'w1').textContent).toBe('Checking 1/2');
    expect([...c.querySelectorAll('.cf-wv-grouprow-name')].map((g) => g.textContent)).toEqual(['S', 'D']);

    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }) as HTMLButtonElement); // disabled while loading
    expect(scans).toHaveLength(1);
    await act(async () => scans[0].resolve([entry('a.mov', 'synced'), entry('c.mov', 'changed')]));
    expect(fileStates(c)).toEqual(['a.mov:Synced', 'c.mov:Changed']);
    expect(itemStatus(c, 'w1').textContent).toBe(' 1 changed');
    expect(bridge.unlistened.map((u) => u.event)).toEqual(['watch-scan']);

    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' })); // ignored: loading
    expect(scans).toHaveLength(2);
    act(() => bridge.emit('watch-scan', { scanId: first.scanId, kind: 'list', files }));
    await frame();
    expect(c.querySelector('.cf-wv-files .cf-tbody')?.textContent).toContain('Listing files…');
    await act(async () => scans[1].reject('path not found: /S'));
    expect(itemStatus(c, 'w1').textContent).toBe(' Check failed');
    expect(c.querySelector('.cf-wv-files .cf-tbody')?.textContent).toBe('path not found: /S');
  });

  it('a scan replaced by a scan of another watch leaves its watch as it was before, and that watch can be scanned again', async () => {
    const scans: { args: Record<string, unknown>; answer: ReturnType<typeof deferred> }[] = [];
    const { bridge, c } = await mount({
      watches: [w1, w2],
      answer: (cmd, args) => {
        if (cmd === 'watch_status' && args.quick === false) {
          const answer = deferred();
          scans.push({ args, answer });
          return answer.promise;
        }
      },
    });
    const scanned = () => scans.map((s) => s.args.remotePath);
    const item = (id: string) => c.querySelector(`.cf-wv-item[data-watch="${id}"]`) as HTMLElement;
    const refresh = () => fireEvent.click(within(c.querySelector<HTMLElement>('.cf-wv-files')!).getByRole('button', { name: 'Refresh' }));
    openWatches();
    await flush();
    act(() => bridge.emit('watch-scan', { scanId: scans[0].args.scanId, kind: 'list', files: [{ path: '/S/a.mov', name: 'a.mov', size: 5 }] }));
    await frame();
    expect(itemStatus(c, 'w1').textContent).toBe('Checking 0/1');

    // Never checked before: it reads so again, and its late answer changes nothing.
    fireEvent.click(item('w2'));
    await flush();
    expect(scanned()).toEqual(['/S', '/T']);
    expect(itemStatus(c, 'w1').textContent).toBe(' Not checked yet');
    await act(async () => scans[0].answer.resolve([entry('a.mov', 'new')]));
    expect(itemStatus(c, 'w1').textContent).toBe(' Not checked yet');
    await act(async () => scans[1].answer.resolve([]));
    fireEvent.click(item('w1'));
    await flush();
    expect(scanned()).toEqual(['/S', '/T', '/S']);
    await act(async () => scans[2].answer.resolve([entry('a.mov', 'new')]));
    expect(itemStatus(c, 'w1').textContent).toBe(' 1 new');

    // Checked before: its last result shows again.
    refresh();
    await flush();
    expect(itemStatus(c, 'w1').textContent).toBe('Checking…');
    fireEvent.click(item('w2'));
    refresh();
    await flush();
    expect(scanned()).toEqual(['/S', '/T', '/S', '/S', '/T']);
    expect(itemStatus(c, 'w1').textContent).toBe(' 1 new');
    expect(itemStatus(c, 'w2').textContent).toBe('Checking…');
  });

  it('draws the file lines in view; scrolling shows the later group and, at the end, its last files', async () => {
    const many = [
      ...Array.from({ length: 300 }, (_, i) => entry(`a${String(i).padStart(3, '0')}.mov`, 'synced')),
      ...Array.from({ length: 100 }, (_, i) => ({ ...entry(`b${String(i).padStart(3, '0')}.wav`, 'new'), path: `/S/Z/b${i}.wav` })),
    ];
    const { c } = await mount({ answer: (cmd, args) => (cmd === 'watch_status' && args.quick === false ? Promise.resolve(many) : undefined) });
    openWatches();
    await flush();
    const body = c.querySelector<HTMLElement>('.cf-wv-files .cf-tbody')!;
    const groups = () => [...body.querySelectorAll('.cf-wv-grouprow-name')].map((g) => g.textContent);
    expect(c.querySelector('.cf-wv-files .cf-pane-meta .cf-wv-counts')?.textContent).toBe('100 new300 synced');
    expect(groups()).toEqual(['S']);
    expect(fileStates(c)[0]).toBe('a000.mov:Synced');
    expect(fileStates(c).length).toBeLessThan(40);
    const scrollTo = (top: number) =>
      act(() => {
        body.scrollTop = top;
        fireEvent.scroll(body);
      });
    scrollTo(295 * 38); // the heading of Z follows the 300 files of S
    expect(groups()).toEqual(['Z']);
    expect(fileStates(c)).toContain('a299.mov:Synced');
    expect(fileStates(c)).toContain('b000.wav:New');
    scrollTo(1e6);
    expect(fileStates(c).at(-1)).toBe('b099.wav:New');
    expect(fileStates(c)).not.toContain('a000.mov:Synced');
  });

  it('scans again when the selected watch stops syncing, not when the selection leaves a syncing watch', async () => {
    const runs = [deferred(), deferred()];
    let started = 0;
    const { bridge, c } = await mount({
      watches: [w1, w2],
      answer: (cmd, args) => {
        if (cmd === 'watch_status' && args.quick === false) return Promise.resolve([entry('a.mov', 'synced')]);
        if (cmd === 'sync_dir') return runs[started++].promise;
      },
    });
    const fullScans = () => callsOf(bridge, 'watch_status').filter((a) => a.quick === false).map((a) => a.remotePath);
    const item = (id: string) => c.querySelector(`.cf-wv-item[data-watch="${id}"]`) as HTMLElement;
    openWatches();
    await flush();
    fireEvent.click(item('w2'));
    await flush();
    fireEvent.click(item('w1'));
    await flush();
    expect(fullScans()).toEqual(['/S', '/T']);

    fireEvent.click(within(item('w1')).getByRole('button', { name: 'Sync now' }));
    await flush();
    fireEvent.click(item('w2')); // w2 has its files already: nothing to scan
    await flush();
    expect(fullScans()).toEqual(['/S', '/T']);
    await act(async () => runs[0].resolve({ total: 1, to_copy: 0, copied: 0, skipped: 0, failed: 0 }));
    expect(fullScans()).toEqual(['/S', '/T']); // the run's watch is no longer selected

    fireEvent.click(within(item('w2')).getByRole('button', { name: 'Sync now' }));
    await flush();
    expect(fullScans()).toEqual(['/S', '/T']);
    await act(async () => runs[1].resolve({ total: 1, to_copy: 0, copied: 0, skipped: 0, failed: 0 }));
    expect(fullScans()).toEqual(['/S', '/T', '/T']);
  });

  it('the start-up quick scan counts pending files per watch, one watch at a time', async () => {
    const answers = [deferred(), deferred()];
    let asked = 0;
    const { bridge, c } = await mount({
      watches: [w1, { ...w2, provider: undefined }],
      answer: (cmd, args) => {
        if (cmd === 'watch_status' && args.quick === true) return answers[asked++].promise;
      },
    });
    expect(callsOf(bridge, 'watch_status')).toHaveLength(1);
    await act(async () => answers[0].resolve([entry('a', 'new'), entry('b', 'changed'), entry('c', 'synced')]));
    const quick = callsOf(bridge, 'watch_status');
    expect(quick.map((a) => [a.remotePath, a.quick, a.provider])).toEqual([['/S', true, 'dropbox'], ['/T', true, 'dropbox']]);
    expect(quick[0].scanId).not.toBe(quick[1].scanId);
    await act(async () => answers[1].reject('not authenticated'));
    expect(c.querySelector('.cf-dock-watch-tag-pend')?.textContent).toBe('2 pending');
  });
});

describe('watch controls follow the watch’s own provider', () => {
  it('with Dropbox shown and signed out, a OneDrive watch syncs and is scanned; the Dropbox watch waits for its sign-in', async () => {
    const { bridge, c } = await mount({
      watches: [w1, w2],
      answer: (cmd, args) => {
        if (cmd === 'provider_account' && args.provider === 'dropbox') return Promise.resolve(null);
        if (cmd === 'provider_connect') return Promise.resolve(ana);
        if (cmd === 'watch_status' && args.quick === false) return Promise.resolve([entry('a.mov', 'synced')]);
        if (cmd === 'sync_dir') return Promise.resolve({ total: 1, to_copy: 0, copied: 0, skipped: 0, failed: 0 });
      },
    });
    const item = (id: string) => c.querySelector(`.cf-wv-item[data-watch="${id}"]`) as HTMLElement;
    const fullScans = () => callsOf(bridge, 'watch_status').filter((a) => a.quick === false).map((a) => [a.remotePath, a.provider]);
    openWatches();
    await flush();
    expect(itemStatus(c, 'w1').textContent).toBe(' Not checked yet');
    expect(c.querySelector('.cf-wv-files .cf-tbody')?.textContent).toBe('Connect your Dropbox to check and sync this watch.');
    expect(within(item('w1')).queryByRole('button', { name: 'Sync now' })).toBeNull();
    expect(fullScans()).toEqual([]);

    fireEvent.click(item('w2'));
    await flush();
    expect(fullScans()).toEqual([['/T', 'onedrive']]);
    fireEvent.click(within(item('w2')).getByRole('button', { name: 'Sync now' }));
    await flush();
    expect(callsOf(bridge, 'sync_dir').map((a) => [a.remotePath, a.provider])).toEqual([['/T', 'onedrive']]);

    fireEvent.click(item('w1'));
    fireEvent.click(screen.getByRole('button', { name: 'Db Dropbox' }));
    fireEvent.click(screen.getByRole('button', { name: 'Authorise with Dropbox' }));
    await flush();
    expect(fullScans().at(-1)).toEqual(['/S', 'dropbox']);
  });

  it('the dock follows a run of a OneDrive watch while the Dropbox shown is signed out', async () => {
    const { bridge, c } = await mount({
      watches: [w2],
      answer: (cmd, args) => {
        if (cmd === 'provider_account' && args.provider === 'dropbox') return Promise.resolve(null);
        if (cmd === 'sync_dir') return new Promise(() => undefined);
      },
    });
    openWatches();
    fireEvent.click(screen.getByRole('button', { name: 'Sync now' }));
    await flush();
    act(() => bridge.emit('transfer-progress', { remote_path: '/T/a.mov', transferred: 0, total: 10, status: 'queued', checksum: 'idle', message: null }));
    await dockFrame();
    expect([...c.querySelectorAll('.cf-xfer-name')].map((n) => n.textContent)).toEqual(['a.mov']);
  });

  it('in preview a watch reads Not checked yet and its panel points to the desktop app', async () => {
    window.history.replaceState(null, '', '/?demo');
    try {
      const { c } = await mount();
      fireEvent.click(screen.getByTitle(/^Keep the .* folder you're browsing copied/));
      const dialog = screen.getByRole('dialog', { name: 'Watch this folder' });
      fireEvent.change(within(dialog).getByLabelText('Destination folder'), { target: { value: '/dest' } });
      fireEvent.click(within(dialog).getByRole('button', { name: 'Add watch' }));
      openWatches();
      expect(c.querySelector('.cf-wv-item-status')?.textContent).toBe(' Not checked yet');
      expect(c.querySelector('.cf-wv-files .cf-tbody')?.textContent).toBe('File-level status is available in the desktop app.');
    } finally {
      window.history.replaceState(null, '', '/');
    }
  });
});

describe('start-up scan and Sync all follow each watch’s own provider', () => {
  it('with Dropbox shown and signed out, the OneDrive watch gets its start-up count and Sync all runs it alone', async () => {
    const { bridge, c } = await mount({
      watches: [w1, w2],
      answer: (cmd, args) => {
        if (cmd === 'provider_account' && args.provider === 'dropbox') return Promise.resolve(null);
        if (cmd === 'watch_status' && args.quick === true) return Promise.resolve([entry('a', 'new'), entry('b', 'changed')]);
        if (cmd === 'sync_dir') return Promise.resolve({ total: 1, to_copy: 0, copied: 0, skipped: 0, failed: 0 });
      },
    });
    await flush();
    expect(callsOf(bridge, 'watch_status').map((a) => [a.remotePath, a.quick, a.provider])).toEqual([['/T', true, 'onedrive']]);
    expect(c.querySelector('.cf-dock-watch-tag-pend')?.textContent).toBe('2 pending');
    openWatches();
    fireEvent.click(screen.getByRole('button', { name: 'Sync all' }));
    await flush();
    expect(callsOf(bridge, 'sync_dir').map((a) => [a.remotePath, a.provider])).toEqual([['/T', 'onedrive']]);
  });
});

describe('a Frame.io watch keeps to its share', () => {
  const shareA = { link: 'https://f.io/a', name: 'Client A' };
  const shareB = { link: 'https://f.io/b', name: 'Client B' };
  const wf = { id: 'wf', provider: 'frameio', remotePath: '/P', remoteName: 'P', dest: '/clientA', subfolders: true, shareLink: shareA.link };
  const shares = (active: string) => (cmd: string, args: Record<string, unknown>) => {
    if (cmd === 'frameio_load') return Promise.resolve({ shares: [shareA, shareB], active });
    if (cmd === 'frameio_set_active') return Promise.resolve({ account_id: `id-${String(args.link)}`, email: 'Client A', display_name: 'Client A', root_namespace_id: null });
    if (cmd === 'watch_status') return Promise.resolve([entry('a.mov', 'new')]);
    if (cmd === 'sync_dir') return Promise.resolve({ total: 1, to_copy: 1, copied: 1, skipped: 0, failed: 0 });
    if (cmd === 'provider_latest_cursor') return Promise.resolve('f1');
    if (cmd === 'provider_poll_changes') return new Promise(() => undefined);
    return undefined;
  };
  const touchesShare = (bridge: FakeBridge) =>
    ['watch_status', 'sync_dir'].flatMap((cmd) => callsOf(bridge, cmd).filter((a) => a.dest === '/clientA').map(() => cmd));

  it('a watch added on a share records that share’s link, beside the other keys', async () => {
    const { bridge } = await mount({ watches: [], answer: shares(shareA.link) });
    fireEvent.click(screen.getByRole('button', { name: 'Fi Frame.io' }));
    fireEvent.click(screen.getByRole('button', { name: /Watch this folder/ }));
    const dialog = screen.getByRole('dialog', { name: 'Watch this folder' });
    fireEvent.change(within(dialog).getByLabelText('Destination folder'), { target: { value: '/clientA' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Add watch' }));
    const saved = callsOf(bridge, 'save_watch_dirs').at(-1)?.dirs as Record<string, unknown>[];
    expect(Object.keys(saved[0]).sort()).toEqual(['archive', 'dest', 'id', 'mode', 'provider', 'remoteName', 'remotePath', 'shareLink', 'subfolders']);
    expect(saved[0]).toMatchObject({ provider: 'frameio', shareLink: shareA.link, dest: '/clientA' });
  });

  it('a watch saved before shares were recorded is bound to the share active at the first read, and saved so', async () => {
    const { provider: _p, shareLink: _s, ...old } = { ...wf, extra: 1 };
    const { bridge } = await mount({ watches: [{ ...old, provider: 'frameio' }, w1], answer: shares(shareA.link) });
    await flush();
    expect(callsOf(bridge, 'save_watch_dirs').map((a) => a.dirs)).toEqual([[{ ...old, provider: 'frameio', shareLink: shareA.link }, w1]]);
  });

  it('while another share is active it is neither scanned nor synced by any path, says its share, and picking it brings it back', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { bridge, c } = await mount({ watches: [wf, w1], active: 'wf', answer: shares(shareB.link) });
    await flush();
    // The start-up scan, the toolbar's Sync now (the watch is active), Auto, Sync all, the view.
    fireEvent.click(screen.getByRole('button', { name: 'Sync now' }));
    fireEvent.click(screen.getByRole('button', { name: 'Auto' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Show' }));
    openWatches();
    fireEvent.click(screen.getByRole('button', { name: 'Sync all' }));
    await flush();
    expect(touchesShare(bridge)).toEqual([]);
    expect(callsOf(bridge, 'sync_dir').map((a) => a.dest)).toEqual(['/m', '/m']); // Auto's pass and Sync all ran the other watch
    const item = c.querySelector('.cf-wv-item[data-watch="wf"]') as HTMLElement;
    expect(within(item).queryByRole('button', { name: 'Sync now' })).toBeNull();
    expect(item.querySelector('.cf-wv-item-share')?.textContent).toBe('Client A');
    const why = 'This watch belongs to the Frame.io share “Client A”. Pick that share to check and sync it.';
    expect(c.querySelector('.cf-wv-files .cf-tbody')?.textContent).toBe(why);
    expect(c.querySelector('.cf-xfer-failed .cf-xfer-msg')?.textContent).toBe(why); // the refused Sync now

    fireEvent.click(screen.getByRole('button', { name: 'Fi Frame.io' }));
    fireEvent.click(screen.getByRole('tab', { name: /Browser/ }));
    fireEvent.click(screen.getByRole('button', { name: /Shares/ }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Frame.io shares' })).getAllByTitle('Browse this share')[0]);
    await flush();
    openWatches();
    await flush();
    expect(touchesShare(bridge)).toEqual(['watch_status']);
    fireEvent.click(within(item).getByRole('button', { name: 'Sync now' }));
    await flush();
    expect(touchesShare(bridge)).toEqual(['watch_status', 'watch_status', 'sync_dir']); // the run's end scans it again
  });

  it('loaded into the Browser while another share is active, it shows its notice in place of a listing; nothing of the active share is offered or synced into its folder', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const wb = { ...wf, id: 'wb', remotePath: '/WB', remoteName: 'WB', dest: '/clientB', shareLink: shareB.link };
    const commonOfA = { path: '/WB/common.mxf', id: 'a-common', name: 'common.mxf', kind: 'file', size: 3072, content_hash: null, modified: null };
    const { bridge, c } = await mount({
      watches: [wb],
      answer: (cmd, args) => {
        if (cmd === 'provider_list_folder' && args.provider === 'frameio') return Promise.resolve(args.path === '/WB' ? [commonOfA] : []);
        if (cmd === 'plugin:dialog|open') return Promise.resolve(null);
        return shares(shareA.link)(cmd, args);
      },
    });
    const remote = () => c.querySelector('section[aria-label="Remote"]') as HTMLElement;
    const frameioListings = () => callsOf(bridge, 'provider_list_folder').filter((a) => a.provider === 'frameio').map((a) => a.path);
    const why = 'This watch belongs to the Frame.io share “Client B”. Pick that share to check and sync it.';
    openWatches();
    fireEvent.click(screen.getByRole('button', { name: 'Load this watch into the Browser' }));
    await flush();
    expect(remote().querySelector('.cf-crumb-last')?.textContent).toBe('WB');
    expect(c.querySelector('section[aria-label="Local"] .cf-pane-sub')?.textContent).toBe('/clientB');
    expect(remote().querySelector('.cf-tbody')?.textContent).toBe(why);
    expect(remote().querySelectorAll('.cf-row')).toHaveLength(0);
    expect(frameioListings()).toEqual([]);

    // The toolbar's Sync now runs the watch (refused) and, once it is removed, the Browser's folders: refused too.
    fireEvent.click(screen.getByRole('button', { name: 'Sync now' }));
    openWatches();
    fireEvent.click(screen.getByRole('button', { name: 'Remove watch' }));
    fireEvent.click(screen.getByRole('tab', { name: /Browser/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Sync now' }));
    await flush();
    expect(callsOf(bridge, 'sync_dir')).toEqual([]);
    fireEvent.click(screen.getByTitle('Expand queue'));
    expect([...c.querySelectorAll('.cf-xfer-failed .cf-xfer-msg')].map((m) => m.textContent)).toEqual([why]);
    expect(frameioListings()).toEqual([]);

    // Picking that share shows its root, listed.
    fireEvent.click(screen.getByRole('button', { name: /Shares/ }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Frame.io shares' })).getAllByTitle('Browse this share')[1]);
    await flush();
    expect(frameioListings()).toEqual(['']);
    expect(remote().querySelector('.cf-tbody')?.textContent).toBe('Empty folder');
  });
});

describe('the start-up quick scan', () => {
  it('stops for good when the watch list changes: the answer in flight is dropped, the rest never scanned', async () => {
    const first = deferred();
    const { bridge, c } = await mount({
      watches: [w1, w2, { ...w1, id: 'w3' }],
      answer: (cmd, args) => (cmd === 'watch_status' && args.quick === true ? first.promise : undefined),
    });
    openWatches();
    fireEvent.click(within(c.querySelector('.cf-wv-item[data-watch="w3"]') as HTMLElement).getByRole('button', { name: 'Remove watch' }));
    await act(async () => first.resolve([entry('a', 'new')]));
    expect(callsOf(bridge, 'watch_status').filter((a) => a.quick === true)).toHaveLength(1);
    expect(c.querySelector('.cf-dock-watch-tag-pend')).toBeNull();
  });

  it('runs once in strict mode, whose double effect would otherwise stop it at once', async () => {
    const bridge = new FakeBridge((cmd, args) => {
      if (cmd === 'provider_account') return Promise.resolve(ana);
      if (cmd === 'load_watch_dirs') return Promise.resolve([w1, w2]);
      if (cmd === 'watch_status' && args.quick === true) return Promise.resolve([entry('a', 'new')]);
      return Promise.resolve([]);
    });
    window.__QUARLANE__ = bridge;
    vi.resetModules();
    const { AppRoot } = await import('./AppRoot');
    const { StrictMode } = await import('react');
    const view = render(<StrictMode><AppRoot /></StrictMode>);
    await flush();
    await flush();
    const quick = callsOf(bridge, 'watch_status').filter((a) => a.quick === true).map((a) => a.remotePath);
    expect(quick).toEqual(['/S', '/T']);
    expect(view.container.querySelector('.cf-dock-watch-tag-pend')?.textContent).toBe('2 pending');
  });
});

describe('the watch list', () => {
  it('adds a watch from the dialog, makes it active and saves; saves never overlap and the newest list wins', async () => {
    const saves: ReturnType<typeof deferred>[] = [];
    const { bridge, c } = await mount({
      answer: (cmd) => {
        if (cmd === 'save_watch_dirs') {
          const d = deferred();
          saves.push(d);
          return d.promise;
        }
      },
    });
    openWatches();
    fireEvent.click(screen.getByRole('button', { name: 'Remove watch' }));
    expect(screen.getByText('No watches yet.')).toBeTruthy();
    fireEvent.click(within(c.querySelector('.cf-wv-split') as HTMLElement).getByRole('button', { name: 'Add watch' }));
    const dialog = screen.getByRole('dialog', { name: 'Watch this folder' });
    expect(within(dialog).getByTitle('Dropbox (root)')).toBeTruthy();
    const add = within(dialog).getByRole('button', { name: 'Add watch' }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText('Destination folder'), { target: { value: '/dest' } });
    fireEvent.click(within(dialog).getByRole('switch', { name: 'Archive changed files' }));
    fireEvent.click(add);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(localStorage.getItem('quarlane.activeWatch')).toMatch(/^[0-9a-f-]{36}$/);
    expect(callsOf(bridge, 'save_watch_dirs')).toEqual([{ dirs: [] }]); // the add waits for the removal's save
    await act(async () => saves[0].resolve(null));
    const saved = callsOf(bridge, 'save_watch_dirs').map((a) => a.dirs as Record<string, unknown>[]);
    expect(saved).toHaveLength(2);
    expect(saved[1]).toEqual([{
      id: localStorage.getItem('quarlane.activeWatch'), provider: 'dropbox', remotePath: '', remoteName: 'Dropbox',
      dest: '/dest', mode: 'show', subfolders: true, archive: false,
    }]);
    expect(document.querySelector('.cf-pair-select')?.textContent).toContain('/dest');
  });

  it('the add-watch dialog keeps the folder and provider of its opening when a sign-in finishes meanwhile', async () => {
    const signIn = deferred();
    const { bridge } = await mount({
      active: 'w1',
      answer: (cmd, args) => {
        if (cmd === 'provider_account' && args.provider === 'onedrive') return Promise.resolve(null);
        if (cmd === 'provider_connect') return signIn.promise;
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'OD OneDrive' }));
    fireEvent.click(screen.getByRole('button', { name: /Authorise with OneDrive/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.click(screen.getByRole('button', { name: /Watch this folder/ }));
    const dialog = screen.getByRole('dialog', { name: 'Watch this folder' });
    fireEvent.change(within(dialog).getByLabelText('Destination folder'), { target: { value: '/dest' } });
    await act(async () => signIn.resolve({ ...ana, account_id: 'id-od' }));
    expect(document.querySelector('.cf-conn-pill')?.textContent).toContain('OneDrive'); // the sign-in shows its root
    expect(within(dialog).getByTitle('/S')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Add watch' }));
    const saved = callsOf(bridge, 'save_watch_dirs').at(-1)?.dirs as Record<string, unknown>[];
    expect(saved.at(-1)).toMatchObject({ provider: 'dropbox', remotePath: '/S', remoteName: 'S', dest: '/dest' });
  });

  it('preview mode inside the shell adds, activates and removes watches without touching the stored active watch', async () => {
    localStorage.setItem('quarlane.activeWatch', 'w1');
    window.history.replaceState(null, '', '/?demo');
    try {
      const { bridge, c } = await mount();
      fireEvent.click(screen.getByTitle(/^Keep the .* folder you're browsing copied/));
      const dialog = screen.getByRole('dialog', { name: 'Watch this folder' });
      fireEvent.change(within(dialog).getByLabelText('Destination folder'), { target: { value: '/dest' } });
      fireEvent.click(within(dialog).getByRole('button', { name: 'Add watch' }));
      expect(c.querySelector('.cf-pair-select')?.textContent).toContain('/dest');
      expect(localStorage.getItem('quarlane.activeWatch')).toBe('w1');
      openWatches();
      fireEvent.click(screen.getByRole('button', { name: 'Remove watch' }));
      expect(screen.getByText('No watches yet.')).toBeTruthy();
      expect(localStorage.getItem('quarlane.activeWatch')).toBe('w1');
      expect(bridge.commands()).not.toContain('save_watch_dirs');
    } finally {
      window.history.replaceState(null, '', '/');
    }
  });

  it.each(['', '   ', 'media/shoot'])('a saved destination %j is no destination: nothing is copied, synced or scanned there', async (dest) => {
    const bad = { ...w1, dest };
    const { bridge, c } = await mount({
      watches: [bad],
      active: 'w1',
      answer: (cmd) => {
        if (cmd === 'provider_list_folder') return Promise.resolve([{ path: '/S/a.mov', id: null, name: 'a.mov', kind: 'file', size: 1, content_hash: null, modified: null }]);
        if (cmd === 'plugin:dialog|open') return Promise.resolve(null);
        if (cmd === 'watch_status') return Promise.resolve([]);
      },
    });
    expect(screen.getByText('Choose a local destination folder to copy into.')).toBeTruthy();
    fireEvent.click(c.querySelector('section[aria-label="Remote"] .cf-row[data-row="a.mov"] .cf-checkbox')!);
    expect(c.querySelector<HTMLButtonElement>('.cf-copy-toolbar')!.disabled).toBe(true);
    openWatches();
    fireEvent.click(screen.getByRole('button', { name: 'Sync now' }));
    await flush();
    expect(callsOf(bridge, 'plugin:dialog|open')).toHaveLength(1); // the picker instead of a run
    for (const cmd of ['list_local', 'start_copy', 'sync_dir', 'watch_status']) expect(callsOf(bridge, cmd), cmd).toEqual([]);
    expect(itemStatus(c, 'w1').textContent).toBe(' Check failed');
  });

  it('removing the active watch forgets it in storage; the Browser keeps its folders', async () => {
    const { c } = await mount({ watches: [w1, w2], active: 'w2' });
    openWatches();
    fireEvent.click(within(c.querySelector('.cf-wv-item[data-watch="w1"]') as HTMLElement).getByRole('button', { name: 'Remove watch' }));
    expect(localStorage.getItem('quarlane.activeWatch')).toBe('w2');
    fireEvent.click(within(c.querySelector('.cf-wv-item[data-watch="w2"]') as HTMLElement).getByRole('button', { name: 'Remove watch' }));
    expect(localStorage.getItem('quarlane.activeWatch')).toBeNull();
  });
});

describe('an unread watch list', () => {
  const addFromBrowser = (dest: string) => {
    fireEvent.click(screen.getByRole('tab', { name: /Browser/ }));
    fireEvent.click(screen.getByRole('button', { name: /Watch this folder/ }));
    const dialog = screen.getByRole('dialog', { name: 'Watch this folder' });
    fireEvent.change(within(dialog).getByLabelText('Destination folder'), { target: { value: dest } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Add watch' }));
  };
  const savedIds = (bridge: FakeBridge) => callsOf(bridge, 'save_watch_dirs').map((a) => (a.dirs as { id: string }[]).map((w) => w.id));

  it('a failed read shows its reason and Load again; a watch added meanwhile is saved only with the list read', async () => {
    const loads = [deferred(), deferred()];
    let asked = 0;
    const { bridge, c } = await mount({ answer: (cmd) => (cmd === 'load_watch_dirs' ? loads[asked++].promise : undefined) });
    openWatches();
    const view = c.querySelector('.cf-wv-split') as HTMLElement;
    expect(view.textContent).toContain('Reading the saved watches…');
    await act(async () => loads[0].reject('EOF while parsing a value at line 1 column 0'));
    expect(view.textContent).not.toContain('No watches yet.');
    expect(within(view).getByRole('alert').textContent).toContain('EOF while parsing a value at line 1 column 0');

    addFromBrowser('/dest');
    openWatches();
    expect(view.querySelectorAll('.cf-wv-item')).toHaveLength(1);
    expect(within(view).getByRole('alert')).toBeTruthy(); // still unread: nothing is saved
    expect(callsOf(bridge, 'save_watch_dirs')).toEqual([]);

    fireEvent.click(within(view).getByRole('button', { name: 'Load again' }));
    expect(callsOf(bridge, 'load_watch_dirs')).toHaveLength(2);
    await act(async () => loads[1].resolve([w1]));
    expect(within(view).queryByRole('alert')).toBeNull();
    const added = localStorage.getItem('quarlane.activeWatch');
    expect([...view.querySelectorAll('.cf-wv-item')].map((i) => i.getAttribute('data-watch'))).toEqual(['w1', added]);
    expect(savedIds(bridge)).toEqual([['w1', added]]);
  });

  it('keeps the saved records it cannot read in their places and every unknown key at each save, and says how many it skipped', async () => {
    const handMade = { ...w1, colour: 'red', subfolders: 'yes' };
    const skipped = [{ id: 42, remotePath: '/x' }, 'old'];
    const { bridge, c } = await mount({ watches: [skipped[0], handMade, skipped[1]] });
    openWatches();
    const view = c.querySelector('.cf-wv-split') as HTMLElement;
    expect(within(view).getByRole('note').textContent).toBe(' 2 saved watches could not be read; they are kept as saved.');
    addFromBrowser('/dest');
    const added = callsOf(bridge, 'save_watch_dirs').at(-1)?.dirs as unknown[];
    expect(added.slice(0, 3)).toEqual([skipped[0], handMade, skipped[1]]);
    expect(added[3]).toMatchObject({ dest: '/dest' });
    openWatches();
    fireEvent.click(within(view.querySelector('.cf-wv-item[data-watch="w1"]') as HTMLElement).getByRole('button', { name: 'Remove watch' }));
    await flush(); // the removal's save waits for the add's
    expect(callsOf(bridge, 'save_watch_dirs').at(-1)?.dirs).toEqual([skipped[0], skipped[1], added[3]]);
  });

  it.each([
    [{ w1 }, 'an object'],
    ['w1', 'a text'],
    [null, 'null'],
  ])('a saved value that is no list (%j) is a failed read: its reason, Load again, and nothing saved over it', async (saved, kind) => {
    const { bridge, c } = await mount({ answer: (cmd) => (cmd === 'load_watch_dirs' ? Promise.resolve(saved) : undefined) });
    openWatches();
    const view = c.querySelector('.cf-wv-split') as HTMLElement;
    expect(within(view).getByRole('alert').textContent).toContain(`the saved value is not a list but ${kind}`);
    expect(within(view).getByRole('button', { name: 'Load again' })).toBeTruthy();
    addFromBrowser('/dest');
    expect(callsOf(bridge, 'save_watch_dirs')).toEqual([]);
  });

  it('a watch added while the list is being read is saved after the read, with the saved watches', async () => {
    const load = deferred();
    const { bridge } = await mount({ answer: (cmd) => (cmd === 'load_watch_dirs' ? load.promise : undefined) });
    addFromBrowser('/dest');
    expect(callsOf(bridge, 'save_watch_dirs')).toEqual([]);
    await act(async () => load.resolve([w1]));
    expect(savedIds(bridge)).toEqual([['w1', localStorage.getItem('quarlane.activeWatch')]]);
  });
});

describe('sync runs', () => {
  it('a second Sync now of a watch still syncing joins the running run instead of starting another', async () => {
    const run = deferred();
    const { bridge } = await mount({ active: 'w1', answer: (cmd) => (cmd === 'sync_dir' ? run.promise : undefined) });
    const syncNow = screen.getByRole('button', { name: 'Sync now' });
    fireEvent.click(syncNow);
    fireEvent.click(syncNow);
    expect(callsOf(bridge, 'sync_dir')).toEqual([{
      remotePath: '/S', dest: '/m', subfolders: true, archive: false, skipMetadata: true,
      options: { connections: 8, chunk_size: 16_777_216, verify: true, archive_tpl: '_Archive/{name}_{date}' }, provider: 'dropbox',
    }]);
    expect(document.querySelector('.cf-dock-watch')?.textContent).toContain('1 syncing');
    await act(async () => run.resolve({ total: 4, to_copy: 2, copied: 1, skipped: 0, failed: 1 }));
    fireEvent.click(syncNow);
    expect(callsOf(bridge, 'sync_dir')).toHaveLength(2);
  });

  it('Sync all runs the watches in turn; a failed run shows in danger, failed files in warning', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const runs = [deferred(), deferred()];
    let started = 0;
    const { bridge, c } = await mount({
      watches: [w1, w2],
      answer: (cmd) => (cmd === 'sync_dir' ? runs[started++].promise : undefined),
    });
    fireEvent.click(screen.getByRole('tab', { name: /Watches/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Sync all' }));
    expect(callsOf(bridge, 'sync_dir').map((a) => [a.dest, a.provider])).toEqual([['/m', 'dropbox']]);
    await act(async () => runs[0].resolve({ total: 3, to_copy: 2, copied: 1, skipped: 0, failed: 1 }));
    expect(callsOf(bridge, 'sync_dir').map((a) => [a.dest, a.provider, a.archive])).toEqual([['/m', 'dropbox', false], ['/n', 'onedrive', true]]);
    await act(async () => runs[1].reject('x'.repeat(150)));
    const w2Line = itemStatus(c, 'w2');
    expect(w2Line.textContent).toBe(` Sync failed: ${'x'.repeat(140)} · just now`);
    expect((w2Line.querySelector('svg') as SVGElement).style.color).toBe('var(--danger-500)');
    expect(console.error).toHaveBeenCalledWith('sync failed:', 'x'.repeat(150));
    // w1 is selected, so its run end scans it again; its pending count is the failed file until then.
    expect(callsOf(bridge, 'watch_status').filter((a) => a.quick === false).length).toBeGreaterThan(0);
  });

  it.each([
    ['a watch removed during the pass is skipped', 'remove', ['/m', '/o']],
    ['a sign-out during the pass ends it', 'sign out', ['/m']],
  ])('Sync all: %s', async (_name, change, dests) => {
    const w3 = { ...w1, id: 'w3', remotePath: '/U', dest: '/o' };
    const first = deferred();
    const { bridge, c } = await mount({
      watches: [w1, w2, w3],
      answer: (cmd, args) => {
        if (cmd === 'sync_dir') return args.dest === '/m' ? first.promise : Promise.resolve({ total: 0, to_copy: 0, copied: 0, skipped: 0, failed: 0 });
        if (cmd === 'provider_disconnect') return Promise.resolve(null);
      },
    });
    openWatches();
    fireEvent.click(screen.getByRole('button', { name: 'Sync all' }));
    if (change === 'remove') {
      fireEvent.click(within(c.querySelector('.cf-wv-item[data-watch="w2"]') as HTMLElement).getByRole('button', { name: 'Remove watch' }));
    } else {
      fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
      fireEvent.click(screen.getByRole('tab', { name: 'General' }));
      fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
      await flush();
    }
    await act(async () => first.resolve({ total: 1, to_copy: 0, copied: 0, skipped: 0, failed: 0 }));
    await flush();
    expect(callsOf(bridge, 'sync_dir').map((a) => a.dest)).toEqual(dests);
  });

  it('a refused Sync now of the Browser’s folders shows its reason in the dock', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { bridge, c } = await mount({
      watches: [],
      answer: (cmd) => {
        if (cmd === 'plugin:dialog|open') return Promise.resolve('/m');
        if (cmd === 'sync_dir') return Promise.reject('i/o error: Permission denied (os error 13)');
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Choose destination…' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Sync now' }));
    await flush();
    expect(callsOf(bridge, 'sync_dir').map((a) => [a.remotePath, a.dest])).toEqual([['', '/m']]);
    const failed = [...c.querySelectorAll('.cf-xfer-failed')].map((r) => [r.querySelector('.cf-xfer-name')?.textContent, r.querySelector('.cf-xfer-msg')?.textContent]);
    expect(failed).toEqual([['Dropbox', 'i/o error: Permission denied (os error 13)']]);
  });

  it('Cancel during Sync all ends the pass: the run under way says it was cancelled with what landed, no later watch runs, a later pass runs all', async () => {
    const first = deferred();
    let started = 0;
    const { bridge, c } = await mount({
      watches: [w1, w2],
      answer: (cmd) => {
        if (cmd === 'sync_dir') return started++ === 0 ? first.promise : Promise.resolve({ total: 1, to_copy: 0, copied: 0, skipped: 0, failed: 0 });
        if (cmd === 'cancel_transfers') return Promise.resolve(null);
        if (cmd === 'watch_status') return Promise.resolve([entry('b.mov', 'synced')]);
      },
    });
    const dests = () => callsOf(bridge, 'sync_dir').map((a) => a.dest);
    fireEvent.click(c.querySelector('.cf-wv-item[data-watch="w2"]') as HTMLElement); // w1 is never scanned: its line shows its run
    openWatches();
    fireEvent.click(screen.getByRole('button', { name: 'Sync all' }));
    act(() => bridge.emit('transfer-progress', { remote_path: '/S/a.mov', transferred: 0, total: 10, status: 'queued', checksum: 'idle', message: null }));
    await dockFrame();
    fireEvent.click(screen.getByTitle('Cancel all transfers'));
    await flush();
    // The cancel is told once, at the press; the run's later answer shows in its line alone.
    const told = screen.getByRole('status').firstChild;
    expect(told?.textContent).toBe('Transfers cancelled · 0 copied');
    await act(async () => first.resolve({ total: 3, to_copy: 3, copied: 1, skipped: 0, failed: 0 }));
    await flush();
    expect(callsOf(bridge, 'cancel_transfers')).toHaveLength(1);
    expect(dests()).toEqual(['/m']);
    expect(itemStatus(c, 'w1').textContent).toBe(' Cancelled · 1 copied · just now');
    expect(screen.getByRole('status').firstChild).toBe(told);
    expect(c.querySelector('.cf-dock-watch-tag-pend')?.textContent).toBe('2 pending');

    fireEvent.click(screen.getByRole('button', { name: 'Sync all' }));
    await flush();
    expect(dests()).toEqual(['/m', '/m', '/n']);
    expect(itemStatus(c, 'w1').textContent).toBe(' Up to date · 1 files · just now');
  });

  it('shows each of two remote files of one path on a line of its own, the later one not copied', async () => {
    const errors = vi.spyOn(console, 'error');
    const { c } = await mount({
      watches: [w1],
      answer: (cmd) =>
        cmd === 'watch_status' ? Promise.resolve([entry('clip.mov', 'new'), { ...entry('clip.mov', 'duplicate'), size: 6 }, entry('x.mov', 'synced')]) : undefined,
    });
    openWatches();
    await flush();
    expect(fileStates(c)).toEqual(['clip.mov:New', 'clip.mov:Not copied', 'x.mov:Synced']);
    expect(new Set([...c.querySelectorAll('.cf-wv-files .cf-row')].map((r) => r.getAttribute('data-key'))).size).toBe(3);
    expect(itemStatus(c, 'w1').textContent).toBe(' 1 new');
    expect(errors.mock.calls.filter((call) => String(call[0]).includes('same key'))).toEqual([]);
  });

  it('shows a file the run refuses as not copied, with the reason the core gives, neither pending nor synced', async () => {
    const reason = 'i/o error: unsafe file name';
    const { c } = await mount({
      watches: [w1],
      answer: (cmd) =>
        cmd === 'watch_status' ? Promise.resolve([{ ...entry('over.mov', 'refused'), dest_path: '', message: reason }, entry('x.mov', 'synced')]) : undefined,
    });
    openWatches();
    await flush();
    expect(fileStates(c)).toEqual(['over.mov:Not copied', 'x.mov:Synced']);
    expect(c.querySelector('.cf-wv-files .cf-row[data-file="over.mov"] .cf-state-refused')?.getAttribute('title')).toBe(`Not copied: ${reason}`);
    expect(itemStatus(c, 'w1').textContent).toBe(' Up to date · 2 files');
    expect([...c.querySelectorAll('.cf-wv-files .cf-pane-meta .cf-wv-counts .cf-state')].map((s) => s.textContent)).toEqual(['1 synced', '1 not copied']);
  });

  it('a run that failed after its watch was scanned is what its line and the dock say, until a newer scan', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let removed = false;
    const { c } = await mount({
      watches: [w1, w2],
      answer: (cmd, args) => {
        if (cmd === 'watch_status') return Promise.resolve([entry('a.mov', 'synced')]);
        if (cmd === 'sync_dir' && args.dest === '/n' && removed) return Promise.reject('provider API error: HTTP 404 itemNotFound');
      },
    });
    openWatches();
    fireEvent.click(c.querySelector('.cf-wv-item[data-watch="w2"]') as HTMLElement);
    await flush();
    fireEvent.click(c.querySelector('.cf-wv-item[data-watch="w1"]') as HTMLElement);
    await flush();
    expect(itemStatus(c, 'w2').textContent).toBe(' Up to date · 1 files');
    removed = true;
    fireEvent.click(within(c.querySelector('.cf-wv-item[data-watch="w2"]') as HTMLElement).getByRole('button', { name: 'Sync now' }));
    await flush();
    const line = itemStatus(c, 'w2');
    expect(line.textContent).toBe(' Sync failed: provider API error: HTTP 404 itemNotFound · just now');
    expect((line.querySelector('svg') as SVGElement).style.color).toBe('var(--danger-500)');
    expect(c.querySelector('.cf-dock-watch')?.textContent).toBe('2 watches1 failed');
    expect(screen.getByRole('status').textContent).toBe('T: Sync failed: provider API error: HTTP 404 itemNotFound');
    // A newer scan is the newest fact again.
    removed = false;
    fireEvent.click(c.querySelector('.cf-wv-item[data-watch="w2"]') as HTMLElement);
    await flush();
    expect(itemStatus(c, 'w2').textContent).toBe(' Up to date · 1 files');
    expect(c.querySelector('.cf-dock-watch')?.textContent).toBe('2 watchesup to date');
  });

  it('a failed check is counted in the dock as a failed run is', async () => {
    const { c } = await mount({
      watches: [w1, w2],
      answer: (cmd, args) => (cmd === 'watch_status' && args.dest === '/m' ? Promise.reject('path not found: /S') : undefined),
    });
    openWatches();
    await flush();
    expect(itemStatus(c, 'w1').textContent).toBe(' Check failed');
    expect(c.querySelector('.cf-dock-watch')?.textContent).toBe('2 watches1 failed');
  });

  it('a failed run of an unscanned watch never shows the success tick; failed files show in warning', async () => {
    const { c } = await mount({
      watches: [w1, w2],
      answer: (cmd, args) => {
        if (cmd === 'sync_dir' && args.dest === '/n') return Promise.resolve({ total: 3, to_copy: 2, copied: 1, skipped: 0, failed: 1 });
        if (cmd === 'watch_status' && args.dest === '/m') return Promise.resolve([entry('a.mov', 'synced')]);
      },
    });
    openWatches();
    fireEvent.click(within(c.querySelector('.cf-wv-item[data-watch="w2"]') as HTMLElement).getByRole('button', { name: 'Sync now' }));
    await flush();
    const line = itemStatus(c, 'w2');
    expect(line.textContent).toBe(' 1 copied · 1 failed · just now');
    expect((line.querySelector('svg') as SVGElement).style.color).toBe('var(--warning-500)');
    expect(c.querySelector('.cf-dock-watch-tag-pend')?.textContent).toBe('1 pending');
  });
});

describe('automatic sync', () => {
  it('runs a pass, takes the active watch cursor at its provider and restarts when the watch list changes', async () => {
    const polls: ReturnType<typeof deferred>[] = [];
    const { bridge } = await mount({
      watches: [w2],
      active: 'w2',
      answer: (cmd) => {
        if (cmd === 'sync_dir') return Promise.resolve({ total: 0, to_copy: 0, copied: 0, skipped: 0, failed: 0 });
        if (cmd === 'provider_latest_cursor') return Promise.resolve('c1');
        if (cmd === 'provider_poll_changes') {
          const d = deferred();
          polls.push(d);
          return d.promise;
        }
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Auto' }));
    await flush();
    expect(callsOf(bridge, 'sync_dir').map((a) => a.dest)).toEqual(['/n']);
    expect(callsOf(bridge, 'provider_latest_cursor')).toEqual([{ remotePath: '/T', recursive: false, provider: 'onedrive' }]);
    expect(callsOf(bridge, 'provider_poll_changes')).toEqual([{ cursor: 'c1', provider: 'onedrive' }]);
    await act(async () => polls[0].resolve({ changes: true, backoff: null, cursor: 'c2' }));
    expect(callsOf(bridge, 'sync_dir')).toHaveLength(2);
    expect(callsOf(bridge, 'provider_poll_changes')).toHaveLength(2);
    openWatches();
    fireEvent.click(screen.getByRole('button', { name: 'Remove watch' }));
    await flush();
    // The new loop has no watches: one run of the Browser's pair (the folders stay, shown at
    // the provider of the watch that put them there), then its feed.
    expect(callsOf(bridge, 'sync_dir').at(-1)).toMatchObject({ remotePath: '/T', dest: '/n', subfolders: true, provider: 'onedrive' });
    expect(callsOf(bridge, 'provider_latest_cursor').at(-1)).toEqual({ remotePath: '/T', recursive: true, provider: 'onedrive' });
    await act(async () => polls[1].resolve({ changes: true, backoff: null, cursor: 'c3' }));
    expect(callsOf(bridge, 'sync_dir')).toHaveLength(3); // the stopped loop drops its answer
    fireEvent.click(screen.getByRole('button', { name: 'Show' }));
  });
  it('the dock’s Cancel ends the pass under way; the loop goes on to its feed, and its next pass runs every watch', async () => {
    const first = deferred();
    const polls: ReturnType<typeof deferred>[] = [];
    let started = 0;
    const { bridge } = await mount({
      watches: [w1, w2],
      answer: (cmd) => {
        if (cmd === 'sync_dir') return started++ === 0 ? first.promise : Promise.resolve({ total: 1, to_copy: 0, copied: 0, skipped: 1, failed: 0 });
        if (cmd === 'cancel_transfers') return Promise.resolve(null);
        if (cmd === 'provider_latest_cursor') return Promise.resolve('c1');
        if (cmd === 'provider_poll_changes') {
          const d = deferred();
          polls.push(d);
          return d.promise;
        }
      },
    });
    const dests = () => callsOf(bridge, 'sync_dir').map((a) => a.dest);
    fireEvent.click(screen.getByRole('button', { name: 'Auto' }));
    act(() => bridge.emit('transfer-progress', { remote_path: '/S/a.mov', transferred: 0, total: 10, status: 'queued', checksum: 'idle', message: null }));
    await dockFrame();
    fireEvent.click(screen.getByTitle('Cancel all transfers'));
    await act(async () => first.resolve({ total: 3, to_copy: 3, copied: 1, skipped: 0, failed: 0 }));
    expect(dests()).toEqual(['/m']);
    expect(callsOf(bridge, 'provider_poll_changes')).toHaveLength(1);
    await act(async () => polls[0].resolve({ changes: true, backoff: null, cursor: 'c2' }));
    expect(dests()).toEqual(['/m', '/m', '/n']);
    fireEvent.click(screen.getByRole('button', { name: 'Show' }));
  });
});
