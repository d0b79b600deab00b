// @vitest-environment jsdom
// The root in live mode against a fake shell bridge: the copy flow, the transfer dock fed by
// progress events, the settings dialog, the Frame.io shares and the update prompt.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderApp, flush } from '../test/renderApp';
import { FakeBridge, deferred } from '../test/fakeBridge';
import { dockFrame } from '../test/dockFrame';

const ana = { account_id: 'id-ana', email: 'ana@example.com', display_name: 'Ana', root_namespace_id: null };
const watch = { id: 'w', remotePath: '/S', remoteName: 'S', dest: '/m', subfolders: false };
const remote = (name: string, kind = 'file', size: number | null = 1000) => ({
  path: `/S/${name}`,
  id: null,
  name,
  kind,
  size: kind === 'folder' ? null : size,
  content_hash: kind === 'folder' ? null : 'h1',
  modified: null,
});
const local = (name: string, kind = 'file') => ({ path: `/m/${name}`, name, kind, size: 1, modified: null });
const progress = (name: string, status: string, over: Record<string, unknown> = {}) => ({
  remote_path: `/S/${name}`,
  transferred: 0,
  total: 1000,
  status,
  checksum: 'idle',
  message: null,
  ...over,
});


/** Delivers progress events, then waits until the dock has taken them. */
async function emitProgress(bridge: FakeBridge, ...payloads: unknown[]) {
  act(() => {
    for (const p of payloads) bridge.emit('transfer-progress', p);
  });
  await dockFrame();
}

/** Live, signed in, with the watch /S -> /m active, so both panes are listed. */
/** A test's own answers; `undefined` falls back to the defaults below. */
type Override = (cmd: string, args: Record<string, unknown>) => Promise<unknown> | undefined;

async function mountCopying(opts: { remoteRows?: unknown[]; localRows?: unknown[]; answer?: Override; watches?: unknown[] } = {}) {
  if (opts.watches === undefined) localStorage.setItem('quarlane.activeWatch', 'w');
  const remoteRows = opts.remoteRows ?? [remote('Day1', 'folder'), remote('a.mov'), remote('b.wav')];
  const bridge = new FakeBridge((cmd, args) => {
    const own = opts.answer?.(cmd, args);
    if (own) return own;
    if (cmd === 'provider_account') return Promise.resolve(ana);
    if (cmd === 'load_watch_dirs') return Promise.resolve(opts.watches ?? [watch]);
    if (cmd === 'provider_list_folder') return Promise.resolve(remoteRows);
    if (cmd === 'list_local') return Promise.resolve(opts.localRows ?? []);
    if (cmd === 'start_copy') return Promise.resolve(0);
    if (cmd === 'sync_dir') return Promise.resolve({ total: 0, to_copy: 0, copied: 0, skipped: 0, failed: 0 });
    if (cmd === 'cancel_transfers') return Promise.resolve(null);
    return Promise.reject('x');
  });
  return renderApp(bridge);
}

const select = (c: HTMLElement, ...names: string[]) => {
  for (const n of names) fireEvent.click(c.querySelector(`section[aria-label="Remote"] .cf-row[data-row="${n}"] .cf-checkbox`)!);
};
const copyButton = (c: HTMLElement) => c.querySelector<HTMLButtonElement>('.cf-copy-toolbar')!;
/** Presses Copy and lets the fresh listing of the destination answer. */
async function pressCopy(c: HTMLElement) {
  fireEvent.click(copyButton(c));
  await flush();
}
const rows = (c: HTMLElement) =>
  [...c.querySelectorAll('.cf-xfer')].map((r) => `${r.querySelector('.cf-xfer-name')?.textContent}:${r.className.split('cf-xfer-')[1]}`);
const dockText = (c: HTMLElement) => c.querySelector('.cf-dock-status')?.textContent?.trim();
const callsOf = (bridge: FakeBridge, cmd: string) => bridge.calls.filter((x) => x.cmd === cmd).map((x) => x.args);

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__QUARLANE__;
  vi.restoreAllMocks();
});

describe('copy flow', () => {
  it('sends two files in one start_copy and the folder as a sync_dir, queues rows and empties the selection', async () => {
    const { bridge, c } = await mountCopying();
    select(c, 'a.mov', 'Day1', 'b.wav');
    await pressCopy(c);
    const options = { connections: 8, chunk_size: 16_777_216, verify: true, archive_tpl: '_Archive/{name}_{date}' };
    expect(callsOf(bridge, 'start_copy')).toEqual([
      {
        items: [
          { remote_path: '/S/a.mov', id: null, size: 1000, content_hash: 'h1', dest_path: '/m/a.mov', archive: false, replace: false },
          { remote_path: '/S/b.wav', id: null, size: 1000, content_hash: 'h1', dest_path: '/m/b.wav', archive: false, replace: false },
        ],
        options,
        provider: 'dropbox',
      },
    ]);
    expect(callsOf(bridge, 'sync_dir')).toEqual([
      {
        remotePath: '/S/Day1',
        dest: '/m/Day1',
        subfolders: true,
        archive: false,
        skipMetadata: true,
        options,
        provider: 'dropbox',
        chosenFolder: '/m',
      },
    ]);
    expect(c.querySelectorAll('.cf-row-sel')).toHaveLength(0);
    expect(c.querySelector('.cf-dock-expanded')).not.toBeNull();
    expect(rows(c)).toEqual(['b.wav:queued', 'a.mov:queued']);
    expect(dockText(c)).toBe('Copying 0 of 2 files');
  });

  it('asks about existing names; Cancel keeps the selection, the choices copy with or without archiving', async () => {
    const { bridge, c } = await mountCopying({ localRows: [local('a.mov', 'folder'), local('B.WAV')] });
    select(c, 'a.mov', 'b.wav', 'Day1');
    await pressCopy(c);
    const dialog = screen.getByRole('dialog', { name: 'Some files already exist' });
    expect(within(dialog).getByText('1 item already in m · 2 new')).toBeTruthy();
    expect([...dialog.querySelectorAll('.cf-conflict-name')].map((n) => n.textContent)).toEqual(['a.mov']);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(c.querySelectorAll('.cf-row-sel')).toHaveLength(3);
    expect(callsOf(bridge, 'start_copy')).toHaveLength(0);

    for (const [button, archive] of [['Archive existing', true], ['Overwrite', false]] as const) {
      if (c.querySelectorAll('.cf-row-sel').length === 0) select(c, 'a.mov', 'b.wav', 'Day1');
      await pressCopy(c);
      fireEvent.click(screen.getByRole('button', { name: button }));
      const last = callsOf(bridge, 'start_copy').at(-1) as { items: { archive: boolean }[] };
      expect(last.items.map((i) => i.archive), button).toEqual([archive, archive]);
      expect((callsOf(bridge, 'sync_dir').at(-1) as { archive: boolean }).archive, button).toBe(archive);
      expect(c.querySelectorAll('.cf-row-sel'), button).toHaveLength(0);
      expect(screen.queryByRole('dialog'), button).toBeNull();
    }
    expect(rows(c).filter((r) => r.startsWith('a.mov'))).toHaveLength(1); // copied again: one row per path
  });

  it('asks from the destination as it is at the press: a file written there after the folder was listed is asked about', async () => {
    let listings = 0;
    const { bridge, c } = await mountCopying({
      // The pane's listing holds nothing; another program writes a.mov before the press.
      answer: (cmd) => (cmd === 'list_local' ? Promise.resolve(++listings === 1 ? [] : [local('a.mov')]) : undefined),
    });
    expect(c.querySelector('section[aria-label="Local"] .cf-row')).toBeNull();
    select(c, 'a.mov', 'b.wav');
    await pressCopy(c);
    const dialog = screen.getByRole('dialog', { name: 'Some files already exist' });
    expect([...dialog.querySelectorAll('.cf-conflict-name')].map((n) => n.textContent)).toEqual(['a.mov']);
    expect(callsOf(bridge, 'list_local').map((a) => (a as { path: string }).path)).toEqual(['/m', '/m']);
    expect(callsOf(bridge, 'start_copy')).toEqual([]);
  });

  it.each([
    { local: [], button: null, sent: [['a.mov', false, false], ['b.wav', false, false]] },
    { local: ['a.mov'], button: 'Overwrite', sent: [['a.mov', false, true], ['b.wav', false, false]] },
    { local: ['a.mov'], button: 'Archive existing', sent: [['a.mov', true, true], ['b.wav', true, false]] },
    { local: ['a.mov', 'Day1'], button: 'Overwrite', sent: [['a.mov', false, true], ['b.wav', false, false]] },
  ])('with $local at the destination and $button chosen, only the files asked about may replace theirs', async ({ local: names, button, sent }) => {
    const { bridge, c } = await mountCopying({ localRows: names.map((n) => local(n, n === 'Day1' ? 'folder' : 'file')) });
    select(c, 'a.mov', 'b.wav', 'Day1');
    await pressCopy(c);
    if (button !== null) fireEvent.click(screen.getByRole('button', { name: button }));
    const items = (callsOf(bridge, 'start_copy')[0] as { items: { dest_path: string; archive: boolean; replace: boolean }[] }).items;
    expect(items.map((i) => [i.dest_path.slice('/m/'.length), i.archive, i.replace])).toEqual(sent);
    const run = callsOf(bridge, 'sync_dir')[0] as { dest: string; chosenFolder: string };
    expect([run.dest, run.chosenFolder]).toEqual(['/m/Day1', '/m']);
  });

  // Opens Day1 on the local side, whose listing stays pending until the test resolves
  // day1, and asks to copy a.mov into it.
  async function copyIntoDay1WhileItsListingIsPending() {
    const day1 = deferred();
    const { bridge, c } = await mountCopying({
      answer: (cmd, args) => {
        if (cmd !== 'list_local') return undefined;
        return args.path === '/m/Day1' ? day1.promise : Promise.resolve([local('Day1', 'folder')]);
      },
    });
    fireEvent.click(c.querySelector('section[aria-label="Local"] .cf-row[data-row="Day1"]')!);
    await flush();
    select(c, 'a.mov');
    await pressCopy(c);
    return { bridge, c, day1 };
  }

  it('checks names against the listing of the folder the copy goes into, waiting for it', async () => {
    const { bridge, day1 } = await copyIntoDay1WhileItsListingIsPending();
    await flush();
    // The rows on screen still belong to /m; nothing is sent before /m/Day1 is listed.
    expect(callsOf(bridge, 'start_copy')).toEqual([]);
    expect(screen.queryByRole('dialog')).toBeNull();

    await act(async () => day1.resolve([{ path: '/m/Day1/a.mov', name: 'a.mov', kind: 'file', size: 1, modified: null }]));
    const dialog = screen.getByRole('dialog', { name: 'Some files already exist' });
    expect(within(dialog).getByText('1 item already in Day1')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Archive existing' }));
    const sent = callsOf(bridge, 'start_copy') as { items: { dest_path: string; archive: boolean }[] }[];
    expect(sent.map((s) => s.items.map((i) => [i.dest_path, i.archive]))).toEqual([[['/m/Day1/a.mov', true]]]);
  });

  it('drops a copy waiting for a listing when the local folder changes again', async () => {
    const { bridge, c, day1 } = await copyIntoDay1WhileItsListingIsPending();
    fireEvent.click(c.querySelector('section[aria-label="Local"] .cf-crumb')!);
    await flush();
    await act(async () => day1.resolve([]));
    expect(callsOf(bridge, 'start_copy')).toEqual([]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(c.querySelectorAll('.cf-row-sel')).toHaveLength(1); // the selection stays for another try
  });

  it('Cancel drops a copy waiting for its folder listing: nothing of it is sent or queued', async () => {
    const { bridge, c, day1 } = await copyIntoDay1WhileItsListingIsPending();
    await emitProgress(bridge, progress('b.wav', 'downloading', { transferred: 10 }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await act(async () => day1.resolve([]));
    expect(callsOf(bridge, 'start_copy')).toEqual([]);
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Expand queue' }));
    expect(rows(c)).toEqual([]);
  });

  it.each([
    ['done', 'still asks: the file is on disk though the folder was not listed again', 1],
    ['error', 'copies at once: nothing landed', 2],
  ])('counts a file the page is copying into the folder as existing; once it ends %s it %s', async (status, _what, copies) => {
    const { bridge, c } = await mountCopying({
      answer: (cmd, args) =>
        cmd === 'provider_list_folder' && args.path === '/S/Day1'
          ? Promise.resolve([{ ...remote('a.mov'), path: '/S/Day1/a.mov' }])
          : undefined,
    });
    select(c, 'a.mov');
    await pressCopy(c);
    // Another folder's a.mov into the same local folder, whose listing stays without it.
    fireEvent.click(c.querySelector('section[aria-label="Remote"] .cf-row[data-row="Day1"]')!);
    await flush();
    select(c, 'a.mov');
    await pressCopy(c);
    const dialog = screen.getByRole('dialog', { name: 'Some files already exist' });
    expect(within(dialog).getByText('1 item already in m')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(callsOf(bridge, 'start_copy')).toHaveLength(1);

    await emitProgress(bridge, progress('a.mov', status, { transferred: 1000 }));
    await pressCopy(c);
    expect(screen.queryByRole('dialog') !== null).toBe(copies === 1);
    expect(callsOf(bridge, 'start_copy')).toHaveLength(copies);
  });

  it.each(['queued', 'downloading', 'verifying', 'done', 'error'])(
    'a file that a running watch run reported %s counts as existing in the watch’s folder unless it failed',
    async (status) => {
      const { bridge, c } = await mountCopying({ answer: (cmd) => (cmd === 'sync_dir' ? new Promise(() => undefined) : undefined) });
      fireEvent.click(screen.getByRole('button', { name: 'Sync now' }));
      expect(callsOf(bridge, 'sync_dir')).toMatchObject([{ remotePath: '/S', dest: '/m' }]);
      await emitProgress(bridge, progress('a.mov', status === 'error' ? 'queued' : status), progress('b.wav', 'queued'));
      if (status === 'error') await emitProgress(bridge, progress('a.mov', 'error', { message: 'gone' }));
      select(c, 'a.mov');
      await pressCopy(c);
      if (status === 'error') {
        expect(screen.queryByRole('dialog')).toBeNull();
        expect(callsOf(bridge, 'start_copy')).toHaveLength(1);
      } else {
        expect(screen.getByRole('dialog', { name: 'Some files already exist' })).toBeTruthy();
        expect(callsOf(bridge, 'start_copy')).toEqual([]);
      }
    },
  );

  it('counts a file of a folder still being copied as existing in that folder', async () => {
    const { bridge, c } = await mountCopying({
      localRows: [local('Day1', 'folder')],
      answer: (cmd, args) => {
        if (cmd === 'list_local' && args.path === '/m/Day1') return Promise.resolve([]);
        if (cmd === 'sync_dir') return new Promise(() => undefined);
      },
    });
    select(c, 'Day1');
    await pressCopy(c);
    fireEvent.click(screen.getByRole('button', { name: 'Overwrite' }));
    await emitProgress(bridge, progress('Day1/a.mov', 'downloading'));
    fireEvent.click(c.querySelector('section[aria-label="Local"] .cf-row[data-row="Day1"]')!);
    await flush();
    select(c, 'a.mov', 'b.wav');
    await pressCopy(c);
    const dialog = screen.getByRole('dialog', { name: 'Some files already exist' });
    expect([...dialog.querySelectorAll('.cf-conflict-name')].map((n) => n.textContent)).toEqual(['a.mov']);
    expect(callsOf(bridge, 'start_copy')).toEqual([]);
  });

  it('shows the reason of a rejected folder copy as a failed row of that folder', async () => {
    const { c } = await mountCopying({
      answer: (cmd) => (cmd === 'sync_dir' ? Promise.reject('path not found: /S/Day1') : undefined),
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    select(c, 'Day1');
    await pressCopy(c);
    await flush();
    const failed = [...c.querySelectorAll('.cf-xfer-failed')].map((r) => [r.querySelector('.cf-xfer-name')?.textContent, r.querySelector('.cf-xfer-msg')?.textContent]);
    expect(failed).toEqual([['Day1', 'path not found: /S/Day1']]);
    expect(dockText(c)).toBe('1 failed');
  });

  it('while the next remote folder loads, the rows still shown cannot be selected or copied', async () => {
    const next = deferred();
    const { bridge, c } = await mountCopying({
      answer: (cmd, args) => (cmd === 'provider_list_folder' && args.skipMetadata === false ? next.promise : undefined),
    });
    const gutterCopy = () => screen.getByRole<HTMLButtonElement>('button', { name: 'Copy here' });
    select(c, 'a.mov');
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    fireEvent.click(screen.getByRole('switch', { name: 'Skip metadata files' })); // lists the folder again
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect([copyButton(c).disabled, gutterCopy().disabled]).toEqual([true, true]);
    await pressCopy(c);
    fireEvent.click(gutterCopy());
    const checkbox = c.querySelector('section[aria-label="Remote"] .cf-row[data-row="b.wav"] .cf-checkbox')!;
    expect(checkbox.getAttribute('aria-disabled')).toBe('true');
    select(c, 'b.wav');
    fireEvent.click(c.querySelector('section[aria-label="Remote"] .cf-row[data-row="b.wav"]')!);
    fireEvent.click(c.querySelector('section[aria-label="Remote"] .cf-thead .cf-checkbox')!);
    expect(c.querySelectorAll('.cf-row-sel')).toHaveLength(1);
    expect(callsOf(bridge, 'start_copy')).toEqual([]);

    await act(async () => next.resolve([remote('a.mov'), remote('b.wav')]));
    expect([copyButton(c).disabled, gutterCopy().disabled]).toEqual([false, false]);
    expect(checkbox.getAttribute('aria-disabled')).toBeNull();
    select(c, 'b.wav');
    await pressCopy(c);
    expect(callsOf(bridge, 'start_copy').map((a) => (a as { items: { remote_path: string }[] }).items.map((i) => i.remote_path))).toEqual([
      ['/S/a.mov', '/S/b.wav'],
    ]);
  });

  it('selects each of two files of one name and path on its own, with unique keys in the pane; the question names only the one copied', async () => {
    const errors = vi.spyOn(console, 'error');
    // Frame.io lists both entries of a folder that holds two files of one name: one remote
    // path, two asset ids.
    const twins = [{ ...remote('clip.mov', 'file', 3000), id: 'asset-1' }, { ...remote('clip.mov', 'file', 5000), id: 'asset-2' }];
    const { c } = await mountCopying({ remoteRows: twins, localRows: [local('clip.mov')] });
    const twinRows = () => [...c.querySelectorAll('section[aria-label="Remote"] .cf-row[data-row="clip.mov"]')];
    const selected = () => twinRows().map((r) => r.classList.contains('cf-row-sel'));
    fireEvent.click(twinRows()[0].querySelector('.cf-checkbox')!);
    expect(selected()).toEqual([true, false]);
    expect(c.querySelector('.cf-gutter-num')?.textContent).toBe('1');
    fireEvent.click(twinRows()[1]);
    expect(selected()).toEqual([true, true]);
    fireEvent.click(twinRows()[0]);
    expect(selected()).toEqual([false, true]);
    fireEvent.click(twinRows()[0]);
    await pressCopy(c);
    const dialog = screen.getByRole('dialog', { name: 'Some files already exist' });
    // Only the first is copied (the later one is refused), so only it replaces the local file.
    expect([...dialog.querySelectorAll('.cf-conflict-name')].map((n) => n.textContent)).toEqual(['clip.mov']);
    expect(within(dialog).getByText('1 item already in m')).toBeTruthy();
    expect(errors).not.toHaveBeenCalled();
  });

  it('copies the first of two selected files of one name and path, and shows and tells the later one as not copied', async () => {
    // Frame.io lists both entries of a folder that holds two files of one name.
    const twins = [{ ...remote('clip.mov', 'file', 3000), id: 'asset-1' }, { ...remote('clip.mov', 'file', 5000), id: 'asset-2' }];
    const { bridge, c } = await mountCopying({ remoteRows: twins });
    const said = () => screen.getByRole('status').textContent;
    for (const box of c.querySelectorAll('section[aria-label="Remote"] .cf-row[data-row="clip.mov"] .cf-checkbox')) fireEvent.click(box);
    expect(c.querySelector('.cf-gutter-num')?.textContent).toBe('2');
    await pressCopy(c);
    await flush();
    const items = (callsOf(bridge, 'start_copy')[0] as { items: { id: string; dest_path: string }[] }).items;
    expect(items.map((i) => [i.id, i.dest_path])).toEqual([['asset-1', '/m/clip.mov']]);
    expect(rows(c)).toEqual(['clip.mov:queued', 'clip.mov:failed']);
    expect(c.querySelector('.cf-xfer-failed .cf-xfer-msg')?.textContent).toBe('another selected file has the same name');
    expect(said()).toBe('clip.mov not copied: another selected file has the same name');
    await emitProgress(bridge, progress('clip.mov', 'queued', { total: 3000 }), progress('clip.mov', 'done', { total: 3000, transferred: 3000 }));
    expect(rows(c)).toEqual(['clip.mov:done', 'clip.mov:failed']);
    expect(dockText(c)).toBe('1 failed');
    expect(said()).toBe('All transfers complete · 1 copied · 1 failed: another selected file has the same name');
  });

  it('refuses unsafe names and unknown sizes, and fails the rows of a rejected start_copy', async () => {
    const { bridge, c } = await mountCopying({
      remoteRows: [remote('..'), remote('nosize.mov', 'file', null), remote('a.mov')],
      answer: (cmd) => (cmd === 'start_copy' ? Promise.reject('not authenticated') : undefined),
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    select(c, '..', 'nosize.mov', 'a.mov');
    await pressCopy(c);
    await flush();
    expect(callsOf(bridge, 'start_copy').map((a) => (a as { items: { remote_path: string }[] }).items.map((i) => i.remote_path))).toEqual([['/S/a.mov']]);
    const failed = [...c.querySelectorAll('.cf-xfer-failed')].map((r) => [r.querySelector('.cf-xfer-name')?.textContent, r.querySelector('.cf-xfer-msg')?.textContent]);
    expect(failed).toEqual([
      ['a.mov', 'not authenticated'],
      ['nosize.mov', 'size unknown'],
      ['..', 'i/o error: unsafe file name'],
    ]);
    expect(dockText(c)).toBe('3 failed');
    expect(c.querySelector('.cf-dock-failed')).not.toBeNull();
    expect(console.error).toHaveBeenCalledWith('copy failed:', 'not authenticated');
  });
});

describe('transfer dock', () => {
  it('follows progress events to done and failed rows; Cancel removes what is queued or running, Clear finished the rest', async () => {
    const { bridge, c } = await mountCopying();
    await emitProgress(
      bridge,
      progress('a.mov', 'queued'),
      progress('b.wav', 'queued'),
      progress('c.txt', 'queued'),
      progress('a.mov', 'downloading', { transferred: 500 }),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Expand queue' }));
    expect(rows(c)).toEqual(['c.txt:queued', 'b.wav:queued', 'a.mov:active']);
    expect(dockText(c)).toBe('Copying 1 of 3 files');
    expect(c.querySelector('.cf-xfer-active .cf-threads')?.children).toHaveLength(8);

    await emitProgress(
      bridge,
      progress('a.mov', 'done', { transferred: 1000, checksum: 'verified' }),
      progress('b.wav', 'error', { checksum: 'mismatch', message: 'content hash mismatch' }),
    );
    expect(rows(c)).toEqual(['c.txt:queued', 'b.wav:failed', 'a.mov:done']);
    expect(c.querySelector('.cf-xfer-failed .cf-xfer-msg')?.textContent).toBe('Hash mismatch');
    expect(c.querySelector('.cf-xfer-done .cf-ck')?.textContent).toBe(' Checksum verified');
    expect(dockText(c)).toBe('Copying 0 of 1 files');

    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(callsOf(bridge, 'cancel_transfers')).toEqual([{}]);
    expect(rows(c)).toEqual(['b.wav:failed', 'a.mov:done']);
    // Not a green "All transfers complete": the run was cancelled, and this is what landed.
    expect(dockText(c)).toBe('Cancelled · 1 copied · 1 failed');
    expect([c.querySelector('.cf-dock-cancelled'), c.querySelector('.cf-dock-ok')].map((e) => e !== null)).toEqual([true, false]);
    fireEvent.click(screen.getByRole('button', { name: 'Clear finished' }));
    expect(rows(c)).toEqual([]);
    expect(dockText(c)).toBe('Cancelled · 1 copied · 1 failed');
    await emitProgress(bridge, progress('d.mov', 'queued'));
    expect(dockText(c)).toBe('Copying 0 of 1 files');
  });

  const starts: [string, (c: HTMLElement) => Promise<void>][] = [
    ['copy', async (c) => {
      select(c, 'a.mov');
      await pressCopy(c);
    }],
    ['sync run', async () => void fireEvent.click(screen.getByRole('button', { name: 'Sync now' }))],
  ];
  for (const [what, start] of starts) {
    it(`drops late events of rows that Cancel removed until another ${what} starts`, async () => {
      const { bridge, c } = await mountCopying();
      await emitProgress(bridge, progress('a.mov', 'downloading', { transferred: 10 }), progress('b.wav', 'done', { transferred: 1000 }));
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
      await emitProgress(bridge, progress('a.mov', 'downloading', { transferred: 500 }), progress('b.wav', 'done', { transferred: 1000 }));
      fireEvent.click(screen.getByRole('button', { name: 'Expand queue' }));
      expect(rows(c)).toEqual(['b.wav:done']);
      expect(dockText(c)).toBe('Cancelled · 1 copied');

      await start(c);
      await emitProgress(bridge, progress('a.mov', 'downloading', { transferred: 20 }));
      expect(rows(c)).toEqual(['a.mov:active', 'b.wav:done']);
      expect(dockText(c)).toBe('Copying 1 of 1 files');
    });
  }

  it('follows the whole run: finished files count in full, failed ones at what they had, small files move the figures', async () => {
    const MiB = 1024 * 1024;
    let clock = 1_000_000;
    vi.spyOn(Date, 'now').mockImplementation(() => clock);
    const sizes: [string, number][] = [['a.mov', 4 * MiB], ['b.wav', 4 * MiB], ['c.txt', 4 * MiB], ['d.mov', 40 * MiB]];
    const { bridge, c } = await mountCopying({ remoteRows: sizes.map(([n, size]) => remote(n, 'file', size)) });
    select(c, ...sizes.map(([n]) => n));
    await pressCopy(c);
    await emitProgress(bridge, ...sizes.map(([n, total]) => progress(n, 'queued', { total })));
    const figures = () => [
      (c.querySelector('.cf-dock-prog-fill') as HTMLElement).style.width,
      ...[...c.querySelectorAll('.cf-dock-stat b')].map((b) => b.textContent),
    ];
    expect(figures()).toEqual(['0%', '0.0 MB/s', '0', '—']);
    // One second later two small files are done (one event each) and one failed at 2 MiB.
    clock += 1000;
    await emitProgress(
      bridge,
      progress('a.mov', 'done', { total: 4 * MiB, transferred: 4 * MiB }),
      progress('b.wav', 'done', { total: 4 * MiB, transferred: 4 * MiB }),
      progress('c.txt', 'error', { total: 4 * MiB, transferred: 2 * MiB, message: 'network error' }),
    );
    // 10 of 50 MiB landed at 10 MiB/s: 40 MiB left take 4 s.
    expect(figures()).toEqual(['20%', '10.0 MB/s', '0', '0:04']);
  });

  it('announces in one polite region the failed files, the end of a run with its counts, a cancel, a refused copy and a sync run, never a byte count', async () => {
    let refuse = false;
    const { bridge, c } = await mountCopying({
      remoteRows: ['a.mov', 'b.wav', 'c.txt', 'd.mov', 'e.mov'].map((n) => remote(n)),
      answer: (cmd) => (cmd === 'start_copy' && refuse ? Promise.reject('not authenticated') : undefined),
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const regions = screen.getAllByRole('status');
    expect(regions).toHaveLength(1);
    expect(regions[0].getAttribute('aria-live')).toBe('polite');
    const said = () => regions[0].textContent;

    await emitProgress(bridge, progress('a.mov', 'queued'), progress('b.wav', 'queued'), progress('c.txt', 'queued'));
    await emitProgress(bridge, progress('a.mov', 'downloading', { transferred: 500 }));
    expect(said()).toBe('');
    await emitProgress(bridge, progress('b.wav', 'error', { message: 'network error' }));
    expect(said()).toBe('b.wav failed: network error');
    const node = regions[0].firstChild;
    await emitProgress(bridge, progress('a.mov', 'downloading', { transferred: 900 }));
    expect(regions[0].firstChild).toBe(node); // progress alone says nothing
    await emitProgress(bridge, progress('a.mov', 'done', { transferred: 1000 }), progress('c.txt', 'done', { transferred: 1000 }));
    expect(said()).toBe('All transfers complete · 2 copied · 1 failed: network error');

    select(c, 'd.mov');
    await pressCopy(c);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await flush();
    expect(said()).toBe('Transfers cancelled · 0 copied');

    refuse = true;
    select(c, 'e.mov');
    await pressCopy(c);
    await flush();
    expect(said()).toBe('All transfers complete · 0 copied · 1 failed: not authenticated');

    fireEvent.click(screen.getByRole('button', { name: 'Sync now' }));
    await flush();
    expect(said()).toBe('S: Up to date · 0 files');
  });

  it('shows a copy under way from the press until its folder run has answered, and tells its end once', async () => {
    const run = deferred();
    const { bridge, c } = await mountCopying({ answer: (cmd) => (cmd === 'sync_dir' ? run.promise : undefined) });
    const said = () => screen.getByRole('status').textContent;
    select(c, 'Day1', 'a.mov');
    await pressCopy(c);
    expect(dockText(c)).toBe('Copying 0 of 1 files');
    // The file lands while the folder is still listed and compared: nothing has ended.
    await emitProgress(bridge, progress('a.mov', 'queued'), progress('a.mov', 'done', { transferred: 1000 }));
    expect(dockText(c)).toBe('Preparing Day1…');
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    expect(said()).toBe('');
    // Its size is not known while the folder is listed: no figure, not a full bar.
    const bar = () => c.querySelector('.cf-dock-prog') as HTMLElement;
    expect([bar().classList.contains('cf-dock-prog-indet'), bar().querySelector<HTMLElement>('.cf-dock-prog-fill')!.style.width]).toEqual([true, '']);
    await emitProgress(bridge, progress('Day1/x.mov', 'queued'));
    expect(dockText(c)).toBe('Copying 0 of 1 files');
    expect([bar().classList.contains('cf-dock-prog-indet'), bar().querySelector<HTMLElement>('.cf-dock-prog-fill')!.style.width]).toEqual([false, '50%']);
    await emitProgress(bridge, progress('Day1/x.mov', 'done', { transferred: 1000 }));
    expect(said()).toBe('');
    await act(async () => run.resolve({ total: 1, to_copy: 1, copied: 1, skipped: 0, failed: 0 }));
    expect(dockText(c)).toBe('All transfers complete');
    expect(said()).toBe('All transfers complete · 2 copied');
  });

  it('tells the end of "Sync now" of the Browser\'s folders once, also when it had nothing to copy', async () => {
    const { c } = await mountCopying({
      watches: [],
      answer: (cmd) => {
        if (cmd === 'sync_dir') return Promise.resolve({ total: 2, to_copy: 0, copied: 0, skipped: 2, failed: 0 });
        if (cmd === 'plugin:dialog|open') return Promise.resolve('/m');
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Choose destination…' }));
    fireEvent.click(c.querySelector('section[aria-label="Remote"] .cf-row[data-row="Day1"]')!);
    await flush();
    const region = screen.getByRole('status');
    fireEvent.click(screen.getByRole('button', { name: 'Sync now' }));
    await flush();
    expect(region.textContent).toBe('Day1: Up to date · 2 files');
    expect(region.childNodes).toHaveLength(1);
  });

  it('shows "Sync now" of the Browser\'s folders under way while it lists, with a Cancel that ends it', async () => {
    const run = deferred();
    const { bridge, c } = await mountCopying({
      watches: [],
      answer: (cmd) => {
        if (cmd === 'sync_dir') return run.promise;
        if (cmd === 'plugin:dialog|open') return Promise.resolve('/m');
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Choose destination…' }));
    fireEvent.click(c.querySelector('section[aria-label="Remote"] .cf-row[data-row="Day1"]')!);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Sync now' }));
    expect(callsOf(bridge, 'sync_dir')).toMatchObject([{ remotePath: '/S/Day1', dest: '/m' }]);
    expect(dockText(c)).toBe('Preparing Day1…');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await flush();
    expect(callsOf(bridge, 'cancel_transfers')).toHaveLength(1);
    expect(dockText(c)).toBe('Cancelled · 0 copied');
    expect(screen.getByRole('status').textContent).toBe('Transfers cancelled · 0 copied');
    await act(async () => run.resolve({ total: 0, to_copy: 0, copied: 0, skipped: 0, failed: 0 }));
    expect(dockText(c)).toBe('Cancelled · 0 copied');
  });

  it('counts a verifying file as in the queue: the dock is not complete and keeps Cancel', async () => {
    const { bridge, c } = await mountCopying();
    await emitProgress(bridge, progress('a.mov', 'done', { transferred: 1000, checksum: 'verified' }), progress('b.wav', 'verifying', { transferred: 1000, checksum: 'verifying' }));
    expect(dockText(c)).toBe('Copying 0 of 1 files');
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    await emitProgress(bridge, progress('b.wav', 'error', { transferred: 1000, checksum: 'mismatch', message: 'content hash mismatch' }));
    expect(dockText(c)).toBe('1 failed');
  });

  it('with Verify off, claims no check: queued rows, and finished rows read "Not verified"', async () => {
    const { bridge, c } = await mountCopying();
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    fireEvent.click(screen.getByRole('switch', { name: 'Verify checksums' }));
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    select(c, 'a.mov', 'b.wav');
    await pressCopy(c);
    expect((callsOf(bridge, 'start_copy')[0] as { options: { verify: boolean } }).options.verify).toBe(false);
    const label = (name: string) => c.querySelector(`[data-transfer="${name}"] .cf-ck`);
    expect([label('a.mov')?.textContent, label('a.mov')?.className]).toEqual([' SHA-256 queued', 'cf-ck cf-ck-idle']);
    await emitProgress(bridge, progress('a.mov', 'done', { transferred: 1000 }), progress('b.wav', 'downloading', { transferred: 10 }));
    expect([label('a.mov')?.textContent, label('a.mov')?.className]).toEqual([' Not verified', 'cf-ck cf-ck-idle']);
    expect(c.querySelectorAll('.cf-ck-ok')).toHaveLength(0);
  });

  it('offers no "Pause all" (the core cannot pause), and keeps its one listener when the connections slider moves', async () => {
    const { bridge, c } = await mountCopying();
    await emitProgress(bridge, progress('a.mov', 'downloading', { transferred: 100 }));
    expect(dockText(c)).toBe('Copying 1 of 1 files');
    expect(screen.getByRole('button', { name: /Cancel/ })).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Pause all/ })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    fireEvent.change(screen.getByRole('slider', { name: 'Parallel connections' }), { target: { value: '3' } });
    expect(screen.getByText('3 connections')).toBeTruthy();
    await emitProgress(bridge, progress('a.mov', 'downloading', { transferred: 400 }));
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    fireEvent.click(screen.getByRole('button', { name: 'Expand queue' }));
    expect(c.querySelector('.cf-xfer-active .cf-threads')?.children).toHaveLength(3);
    expect(c.querySelector('.cf-xfer-pct')?.textContent).toBe('40%');
    expect(bridge.commands().filter((x) => x === 'plugin:event|listen')).toHaveLength(1);
  });
});

describe('long lists', () => {
  const ROW = 38; // the style sheet's row height, as the test layout gives it
  const clips = (n: number) => Array.from({ length: n }, (_, i) => `clip${String(i).padStart(3, '0')}.mov`);
  /** The names of the rows drawn in a list, and the height its spacers and rows add up to. */
  const drawn = (list: Element, attr: string) => [...list.querySelectorAll(`[${attr}]`)].map((r) => r.getAttribute(attr));
  const spacers = (list: Element) =>
    [...list.querySelectorAll<HTMLElement>(':scope > [aria-hidden="true"]')].reduce((h, el) => h + parseFloat(el.style.height), 0);
  const scrollTo = (list: HTMLElement, top: number) =>
    act(() => {
      list.scrollTop = top;
      fireEvent.scroll(list);
    });

  it('scrolling the remote pane shows its later rows, and a selection made there survives scrolling away and back', async () => {
    const names = clips(500);
    const { c } = await mountCopying({ remoteRows: names.map((n) => remote(n)) });
    const pane = c.querySelector('section[aria-label="Remote"]')!;
    const body = pane.querySelector<HTMLElement>('.cf-tbody')!;
    expect(pane.querySelector('.cf-pane-meta .cf-chip')?.textContent).toBe('500 items');
    const top = drawn(body, 'data-row');
    expect(top[0]).toBe('clip000.mov');
    expect(top.length).toBeLessThan(40);
    expect(top).not.toContain('clip400.mov');
    expect(spacers(body) + top.length * ROW).toBe(500 * ROW);

    scrollTo(body, 400 * ROW);
    expect(drawn(body, 'data-row')).toContain('clip400.mov');
    expect(drawn(body, 'data-row')).not.toContain('clip000.mov');
    expect(spacers(body) + drawn(body, 'data-row').length * ROW).toBe(500 * ROW);
    select(c, 'clip400.mov');
    expect(c.querySelector('.cf-gutter-num')?.textContent).toBe('1');

    scrollTo(body, 0);
    expect(drawn(body, 'data-row')).not.toContain('clip400.mov');
    expect(c.querySelector('.cf-row-sel')).toBeNull();
    scrollTo(body, 400 * ROW);
    expect(c.querySelector('.cf-row-sel')?.getAttribute('data-row')).toBe('clip400.mov');
    expect(c.querySelector('.cf-gutter-num')?.textContent).toBe('1');

    fireEvent.click(pane.querySelector('.cf-thead .cf-checkbox')!); // select all: every row, drawn or not
    expect(c.querySelector('.cf-gutter-num')?.textContent).toBe('500');
    scrollTo(body, 0);
    expect(body.querySelectorAll('.cf-row:not(.cf-row-sel)')).toHaveLength(0);
  });

  it('the queue draws the newest rows first and shows the oldest when scrolled to its end', async () => {
    const { bridge, c } = await mountCopying();
    await emitProgress(bridge, ...clips(300).map((n) => progress(n, 'queued')));
    fireEvent.click(screen.getByRole('button', { name: 'Expand queue' }));
    const queue = c.querySelector<HTMLElement>('.cf-queue-body')!;
    expect(drawn(queue, 'data-transfer')[0]).toBe('clip299.mov');
    expect(drawn(queue, 'data-transfer')).not.toContain('clip000.mov');
    expect(dockText(c)).toBe('Copying 0 of 300 files');
    scrollTo(queue, 1e6);
    expect(drawn(queue, 'data-transfer').at(-1)).toBe('clip000.mov');
    await emitProgress(bridge, progress('clip000.mov', 'done', { transferred: 1000 }));
    expect(queue.querySelector('[data-transfer="clip000.mov"]')?.className).toBe('cf-xfer cf-xfer-done');
  });

  it('applies the events received before Cancel first, so Cancel removes their rows', async () => {
    const { bridge, c } = await mountCopying();
    await emitProgress(bridge, progress('a.mov', 'downloading', { transferred: 10 }), progress('c.txt', 'done', { transferred: 1000 }));
    act(() => bridge.emit('transfer-progress', progress('b.wav', 'queued'))); // collected, not yet applied
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
    fireEvent.click(screen.getByRole('button', { name: 'Expand queue' }));
    expect(rows(c)).toEqual(['c.txt:done']);
    expect(dockText(c)).toBe('Cancelled · 1 copied');
  });
});

describe('settings dialog', () => {
  it('reads the update check and disconnects the current provider', async () => {
    const check = deferred();
    let checks = 0;
    const { bridge, c } = await mountCopying({
      answer: (cmd) => {
        if (cmd !== 'plugin:updater|check') return cmd === 'provider_disconnect' ? Promise.resolve(null) : undefined;
        checks++;
        if (checks === 1) return Promise.resolve(null); // the start-up check
        if (checks === 2) return check.promise;
        return checks === 3 ? Promise.reject('offline') : Promise.resolve({ version: '1.3.0' });
      },
    });
    await emitProgress(bridge, progress('a.mov', 'queued'));
    expect(dockText(c)).toBe('Copying 0 of 1 files');
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    fireEvent.click(screen.getByRole('tab', { name: 'General' }));
    const button = () => screen.getByRole('button', { name: 'Check for updates' });
    fireEvent.click(button());
    expect(button()).toHaveProperty('disabled', true);
    await act(async () => check.resolve(null));
    expect(screen.getByText("You're on the latest version.")).toBeTruthy();
    fireEvent.click(button());
    await flush();
    expect(screen.getByText("Couldn't check for updates.")).toBeTruthy();
    fireEvent.click(button());
    await flush();
    expect(screen.getByText('Update 1.3.0 available — close Settings to install.')).toBeTruthy();
    expect(c.querySelector('.cf-update')?.textContent).toContain('Update 1.3.0 is available.');

    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    await flush();
    expect(callsOf(bridge, 'provider_disconnect')).toEqual([{ provider: 'dropbox' }]);
    expect(screen.getByText('Not connected', { selector: '.cf-account-meta b' })).toBeTruthy();
    // The copy still runs in the core: its row stays so that it can be followed and cancelled.
    expect(dockText(c)).toBe('Copying 0 of 1 files');
  });

  it('tells a refused sign-out with its reason in Settings and the remote pane, until a clean one', async () => {
    const refusal = 'token storage error: the keyring is locked';
    let disconnect = (): Promise<unknown> => Promise.reject(refusal);
    const { bridge, c } = await mountCopying({
      answer: (cmd) => {
        if (cmd === 'provider_disconnect') return disconnect();
        if (cmd === 'provider_connect') return Promise.resolve(ana);
        return undefined;
      },
    });
    const told =
      `Sign-out failed: ${refusal}. Dropbox is signed out until the page starts again, but its sign-in is still stored.`;
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    fireEvent.click(screen.getByRole('tab', { name: 'General' }));
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    await flush();
    expect(callsOf(bridge, 'provider_disconnect')).toEqual([{ provider: 'dropbox' }]);
    expect(screen.getByText('Not connected', { selector: '.cf-account-meta b' })).toBeTruthy();
    expect(within(screen.getByRole('dialog')).getByRole('alert').textContent).toBe(told);
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    const remotePane = c.querySelector('section[aria-label="Remote"]') as HTMLElement;
    expect(remotePane.querySelector('.cf-signout-failure')?.textContent).toBe(` ${told}`);

    // Signed in again, the reason goes; a sign-out the core accepts leaves none.
    fireEvent.click(within(remotePane).getByRole('button', { name: 'Connect Dropbox' }));
    fireEvent.click(screen.getByRole('button', { name: /Authorise with Dropbox/ }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: /Start browsing/ }));
    expect(remotePane.querySelector('.cf-signout-failure')).toBeNull();
    disconnect = () => Promise.resolve(null);
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    fireEvent.click(screen.getByRole('tab', { name: 'General' }));
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    await flush();
    expect(within(screen.getByRole('dialog')).queryByRole('alert')).toBeNull();
    expect(remotePane.querySelector('.cf-signout-failure')).toBeNull();
  });
});

describe('update prompt', () => {
  it('installs with progress of a known size, once, then restarts', async () => {
    const install = deferred();
    const { bridge, c } = await mountCopying({
      answer: (cmd) => {
        if (cmd === 'plugin:updater|check') return Promise.resolve({ version: '1.3.0', currentVersion: '1.2.2' });
        if (cmd === 'plugin:updater|download_and_install') return install.promise;
        if (cmd === 'plugin:process|restart') return Promise.resolve(null);
        return undefined;
      },
    });
    await flush();
    const banner = () => c.querySelector('.cf-update')?.textContent;
    expect(banner()).toBe('Update 1.3.0 is available.Later Install & restart');
    fireEvent.click(screen.getByRole('button', { name: 'Install & restart' }));
    expect(banner()).toBe('Downloading update 1.3.0… 0%');
    expect(callsOf(bridge, 'plugin:updater|download_and_install')).toHaveLength(1);
    const channel = (callsOf(bridge, 'plugin:updater|download_and_install')[0] as { onEvent: number }).onEvent;
    const steps: [unknown, string][] = [
      [{ event: 'Started', data: { contentLength: 1000 } }, 'Downloading update 1.3.0… 0%'],
      [{ event: 'Progress', data: { chunkLength: 250 } }, 'Downloading update 1.3.0… 25%'],
      [{ event: 'Progress', data: { chunkLength: 500 } }, 'Downloading update 1.3.0… 75%'],
      [{ event: 'Progress', data: { chunkLength: 900 } }, 'Installing update & restarting…'], // capped at 1
      [{ event: 'Finished' }, 'Installing update & restarting…'],
    ];
    for (const [message, text] of steps) {
      act(() => bridge.deliver(channel, message));
      expect(banner(), JSON.stringify(message)).toBe(text);
    }
    await act(async () => install.resolve(null));
    await vi.waitFor(() => expect(bridge.commands()).toContain('plugin:process|restart'), { timeout: 10_000 });
  });

  it('shows an unknown size without a percentage, and a failure with Retry; Later hides it', async () => {
    let attempt = 0;
    const installs = [deferred(), deferred()];
    const { bridge, c } = await mountCopying({
      answer: (cmd) => {
        if (cmd === 'plugin:updater|check') return Promise.resolve({ version: '1.3.0' });
        if (cmd === 'plugin:updater|download_and_install') return installs[attempt++].promise;
        return undefined;
      },
    });
    await flush();
    const banner = () => c.querySelector('.cf-update')?.textContent;
    fireEvent.click(screen.getByRole('button', { name: 'Install & restart' }));
    const channel = (callsOf(bridge, 'plugin:updater|download_and_install')[0] as { onEvent: number }).onEvent;
    act(() => bridge.deliver(channel, { event: 'Started', data: { contentLength: null } }));
    act(() => bridge.deliver(channel, { event: 'Progress', data: { chunkLength: 10 } }));
    expect(banner()).toBe('Downloading update 1.3.0…');
    expect(c.querySelector('.cf-update .cf-spinner')).not.toBeNull();
    await act(async () => installs[0].reject('signature verification failed'));
    expect(banner()).toBe('Update failed: signature verification failedLater Retry');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await act(async () => installs[1].reject({}));
    expect(banner()).toBe('Update failed: Update failedLater Retry');
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(c.querySelector('.cf-update')).toBeNull();
  });
});

describe('the focus after a control goes away', () => {
  it.each([
    ['Cancel', 'Copy'],
    ['Overwrite', 'the remote file list'],
    ['Archive existing', 'the remote file list'],
  ])('the question answered with %s from the keyboard gives the focus to %s', async (button, target) => {
    const { c } = await mountCopying({ localRows: [local('a.mov')] });
    select(c, 'a.mov');
    copyButton(c).focus();
    await pressCopy(c);
    const dialog = screen.getByRole('dialog', { name: 'Some files already exist' });
    const answer = within(dialog).getByRole('button', { name: button });
    answer.focus();
    fireEvent.click(answer);
    const expected = target === 'Copy' ? copyButton(c) : screen.getByRole('rowgroup', { name: 'Remote file list' });
    expect(document.activeElement).toBe(expected);
  });

  it('the dock\'s Cancel pressed from the keyboard leaves the focus in the dock', async () => {
    const { bridge, c } = await mountCopying();
    await emitProgress(bridge, progress('a.mov', 'downloading', { transferred: 10 }));
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    cancel.focus();
    fireEvent.click(cancel);
    await flush();
    expect(c.contains(cancel)).toBe(false);
    expect(document.activeElement).toBe(c.querySelector('.cf-dock-toggle'));
  });

  /** Live with an update offered, whose install waits for the test. */
  async function mountUpdate() {
    const install = deferred();
    const { c } = await mountCopying({
      answer: (cmd) => {
        if (cmd === 'plugin:updater|check') return Promise.resolve({ version: '1.3.0' });
        if (cmd === 'plugin:updater|download_and_install') return install.promise;
        return undefined;
      },
    });
    await flush();
    return { c, install };
  }

  it('a failed update is said in the live region', async () => {
    const { install } = await mountUpdate();
    fireEvent.click(screen.getByRole('button', { name: 'Install & restart' }));
    await act(async () => install.reject('signature verification failed'));
    expect(screen.getByRole('status').textContent).toBe('Update failed: signature verification failed');
  });

  it('the update banner keeps the focus near its buttons: on the banner while it installs, on Retry, then after Later on the next control', async () => {
    const { c, install } = await mountUpdate();
    const banner = c.querySelector('.cf-update');
    const installButton = screen.getByRole('button', { name: 'Install & restart' });
    installButton.focus();
    fireEvent.click(installButton);
    expect(document.activeElement, 'while it installs').toBe(banner);
    await act(async () => install.reject('signature verification failed'));
    expect(document.activeElement, 'after it failed').toBe(screen.getByRole('button', { name: 'Retry' }));
    const later = screen.getByRole('button', { name: 'Later' });
    later.focus();
    fireEvent.click(later);
    expect(c.querySelector('.cf-update')).toBeNull();
    expect(document.activeElement, 'after Later').toBe(c.querySelector('.cf-rail-prov'));
  });
});

describe('Frame.io shares', () => {
  const shareA = { link: 'https://f.io/a', name: 'Cut A' };
  const shareB = { link: 'https://f.io/b', name: 'Cut B' };

  it('adds, picks and removes shares and lists the share again each time', async () => {
    const { bridge, c } = await mountCopying({
      answer: (cmd, args) => {
        if (cmd === 'frameio_load') return Promise.resolve({ shares: [shareA], active: null });
        if (cmd === 'frameio_add_share') return Promise.resolve(args.link === 'dup' ? shareA : shareB);
        if (cmd === 'frameio_set_active') return Promise.resolve({ account_id: shareA.link, email: 'Cut A', display_name: 'Cut A', root_namespace_id: null });
        if (cmd === 'frameio_remove_share') return Promise.resolve({ shares: [shareA], active: shareA.link });
        return undefined;
      },
    });
    const frameioListings = () => callsOf(bridge, 'provider_list_folder').filter((a) => (a as { provider: string }).provider === 'frameio').length;
    fireEvent.click(screen.getByRole('button', { name: 'Fi Frame.io' }));
    const dialog = screen.getByRole('dialog', { name: 'Frame.io shares' });
    const field = within(dialog).getByRole('textbox', { name: 'Share link' });
    fireEvent.change(field, { target: { value: ' https://f.io/b ' } });
    fireEvent.submit(field);
    await flush();
    expect(callsOf(bridge, 'frameio_add_share')).toEqual([{ link: 'https://f.io/b' }]);
    expect((field as HTMLInputElement).value).toBe('');
    expect([...dialog.querySelectorAll('.cf-fio-share-name')].map((n) => n.textContent)).toEqual(['Cut A', 'Cut B']);
    expect(dialog.querySelector('.cf-fio-share-on .cf-fio-share-name')?.textContent).toBe('Cut B');
    expect(c.querySelector('.cf-conn-pill')?.textContent).toBe('FiFrame.io · Cut B');
    expect(frameioListings()).toBe(1);

    fireEvent.change(field, { target: { value: 'dup' } });
    fireEvent.submit(field);
    await flush();
    expect(dialog.querySelectorAll('.cf-fio-share')).toHaveLength(2); // no second entry
    expect(frameioListings()).toBe(2); // listed again although nothing else changed

    fireEvent.click(within(dialog).getByRole('button', { name: 'Remove Cut B' }));
    await flush();
    expect(callsOf(bridge, 'frameio_remove_share')).toEqual([{ link: 'https://f.io/b' }]);
    expect(frameioListings()).toBe(3);

    fireEvent.click(within(dialog).getByTitle('Browse this share'));
    await flush();
    expect(callsOf(bridge, 'frameio_set_active')).toEqual([{ link: 'https://f.io/a' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(frameioListings()).toBe(4);
  });

  it('in preview mode with the shell present, the shares dialog adds, picks and removes shares in the page alone: no core command is sent', async () => {
    window.history.replaceState(null, '', '/?demo');
    try {
      // The core would refuse every command: the page must never ask it.
      const bridge = new FakeBridge((cmd) => Promise.reject(`${cmd} reached the core`));
      await renderApp(bridge);
      fireEvent.click(screen.getByRole('button', { name: 'Fi Frame.io' }));
      fireEvent.click(screen.getByRole('button', { name: /Shares/ }));
      const dialog = screen.getByRole('dialog', { name: 'Frame.io shares' });
      const field = within(dialog).getByRole('textbox', { name: 'Share link' });
      const shown = () => [...dialog.querySelectorAll('.cf-fio-share')].map((s) => `${s.querySelector('.cf-fio-share-name')?.textContent}${s.classList.contains('cf-fio-share-on') ? '*' : ''}`);
      // [action, the shares listed after it (* the active one)]
      const steps: [string, () => void, string[]][] = [
        ['add a', () => (fireEvent.change(field, { target: { value: ' https://f.io/share/a ' } }), fireEvent.submit(field)), ['a*']],
        ['add b', () => (fireEvent.change(field, { target: { value: 'https://f.io/share/b' } }), fireEvent.submit(field)), ['a', 'b*']],
        ['add a again', () => (fireEvent.change(field, { target: { value: 'https://f.io/share/a' } }), fireEvent.submit(field)), ['a*', 'b']],
        ['remove the active a', () => fireEvent.click(within(dialog).getByRole('button', { name: 'Remove a' })), ['b*']],
        ['add c', () => (fireEvent.change(field, { target: { value: 'https://f.io/share/c' } }), fireEvent.submit(field)), ['b', 'c*']],
        ['remove b', () => fireEvent.click(within(dialog).getByRole('button', { name: 'Remove b' })), ['c*']],
      ];
      for (const [what, act, after] of steps) {
        act();
        await flush();
        expect(shown(), what).toEqual(after);
      }
      fireEvent.click(within(dialog).getByTitle('Browse this share'));
      await flush();
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(bridge.commands().filter((cmd) => !cmd.startsWith('plugin:'))).toEqual([]);
    } finally {
      window.history.replaceState(null, '', '/');
    }
  });

  it('shows why choosing or removing a share failed, and stays open', async () => {
    await mountCopying({
      answer: (cmd) => {
        if (cmd === 'frameio_load') return Promise.resolve({ shares: [shareA], active: null });
        if (cmd === 'frameio_set_active') return Promise.reject('share not accessible (private or expired)');
        if (cmd === 'frameio_remove_share') return Promise.reject('could not save the share list');
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Fi Frame.io' }));
    const dialog = screen.getByRole('dialog', { name: 'Frame.io shares' });
    const cases: [string, string][] = [
      ['Browse this share', 'share not accessible (private or expired)'],
      ['Remove this share', 'could not save the share list'],
    ];
    for (const [title, reason] of cases) {
      await act(async () => fireEvent.click(within(dialog).getByTitle(title)));
      expect(within(dialog).getByText(reason), title).toBeTruthy();
      expect(screen.getByRole('dialog', { name: 'Frame.io shares' }), title).toBe(dialog);
    }
  });
});
