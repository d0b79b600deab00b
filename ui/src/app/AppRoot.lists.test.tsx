// @vitest-environment jsdom
// The root in live mode against a fake shell bridge: the long lists as a keyboard and a screen
// reader meet them (table semantics, the focused row kept while it scrolls away) and the first
// row in view kept in place when rows arrive above it.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderApp } from '../test/renderApp';
import { FakeBridge, deferred } from '../test/fakeBridge';
import { dockFrame } from '../test/dockFrame';

const ana = { account_id: 'id-ana', email: 'ana@example.com', display_name: 'Ana', root_namespace_id: null };
const watch = { id: 'w', remotePath: '/S', remoteName: 'S', dest: '/m', subfolders: true };
const remote = (name: string, kind = 'file') => ({
  path: `/S/${name}`,
  id: null,
  name,
  kind,
  size: kind === 'folder' ? null : 1000,
  content_hash: kind === 'folder' ? null : 'h1',
  modified: null,
});
const local = (name: string) => ({ path: `/m/${name}`, name, kind: 'file', size: 1, modified: null });
const entry = (path: string, state: string) => ({ path, name: path.split('/').pop(), size: 5, state, dest_path: `/m${path}` });
const progress = (name: string, status: string) => ({
  remote_path: `/S/${name}`,
  transferred: status === 'done' ? 1000 : 0,
  total: 1000,
  status,
  checksum: 'idle',
  message: null,
});
const names = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix}${String(i).padStart(3, '0')}.mov`);

type Override = (cmd: string, args: Record<string, unknown>) => Promise<unknown> | undefined;

/** Live, signed in, with the watch /S -> /m active, so both panes are listed. */
async function mount(opts: { remoteRows?: unknown[]; localRows?: () => unknown[]; answer?: Override } = {}) {
  localStorage.setItem('quarlane.activeWatch', 'w');
  const bridge = new FakeBridge((cmd, args) => {
    const own = opts.answer?.(cmd, args);
    if (own) return own;
    if (cmd === 'provider_account') return Promise.resolve(ana);
    if (cmd === 'load_watch_dirs') return Promise.resolve([watch]);
    if (cmd === 'provider_list_folder') return Promise.resolve(opts.remoteRows ?? []);
    if (cmd === 'list_local') return Promise.resolve(opts.localRows?.() ?? []);
    return Promise.reject('x');
  });
  return renderApp(bridge);
}

/** Delivers progress events, then waits until the dock has taken them. */
async function emitProgress(bridge: FakeBridge, ...payloads: unknown[]) {
  act(() => {
    for (const p of payloads) bridge.emit('transfer-progress', p);
  });
  await dockFrame();
}

const scrollTo = (list: HTMLElement, top: number) =>
  act(() => {
    list.scrollTop = top;
    fireEvent.scroll(list);
  });
/** The rows drawn in a list, by the attribute that names them. */
const drawn = (list: Element, attr: string) => [...list.querySelectorAll(`[${attr}]`)].map((r) => r.getAttribute(attr));
const spacers = (list: Element) =>
  [...list.querySelectorAll<HTMLElement>(':scope > [aria-hidden="true"]')].reduce((h, el) => h + parseFloat(el.style.height), 0);
const rowIndexes = (table: HTMLElement) => within(table).getAllByRole('row').map((r) => r.getAttribute('aria-rowindex'));

const ROW = 38; // a table row, as the test layout gives it
const XFER = 70; // a queue row
const QUEUE_GAP = 6; // the queue's padding and the gap between its rows

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__QUARLANE__;
  vi.restoreAllMocks();
});

describe('table semantics', () => {
  it('gives each list a named table with its size, each row its position, and a scroll box that takes the focus', async () => {
    const scan = deferred();
    const { bridge } = await mount({
      remoteRows: [remote('Day1', 'folder'), remote('a.mov'), remote('b.wav')],
      localRows: () => [local('a.mov'), local('c.txt')],
      answer: (cmd, args) => (cmd === 'watch_status' && args.quick === false ? scan.promise : undefined),
    });

    const remoteTable = screen.getByRole('table', { name: 'Remote files' });
    expect(remoteTable.getAttribute('aria-rowcount')).toBe('4');
    expect(rowIndexes(remoteTable)).toEqual(['1', '2', '3', '4']);
    expect(within(remoteTable).getAllByRole('columnheader').map((h) => h.textContent)).toEqual(['', 'Name', 'Size', 'Modified', 'Checksum', 'State']);
    expect(within(remoteTable).getByRole('columnheader', { name: /Name/ }).getAttribute('aria-sort')).toBe('ascending');
    expect(within(remoteTable).getAllByRole('row')[2].textContent).toContain('a.mov');
    for (const name of ['Day1', 'a.mov', 'b.wav']) expect(screen.getByRole('checkbox', { name: `Select ${name}` })).toBeTruthy();
    expect(screen.getByRole('checkbox', { name: 'Select a.mov' }).getAttribute('title')).toBe('Select file');
    expect(screen.getByRole('rowgroup', { name: 'Remote file list' }).tabIndex).toBe(0);

    const localTable = screen.getByRole('table', { name: 'Local files' });
    expect(localTable.getAttribute('aria-rowcount')).toBe('3');
    expect(rowIndexes(localTable)).toEqual(['1', '2', '3']);
    expect(screen.getByRole('rowgroup', { name: 'Local file list' }).tabIndex).toBe(0);

    await emitProgress(bridge, progress('a.mov', 'queued'), progress('b.wav', 'queued'));
    fireEvent.click(screen.getByRole('button', { name: 'Expand queue' }));
    const queue = screen.getByRole('table', { name: 'Transfer queue' });
    expect(queue.getAttribute('aria-rowcount')).toBe('2');
    expect(within(queue).getAllByRole('row').map((r) => `${r.getAttribute('aria-rowindex')}:${r.getAttribute('data-transfer')}`)).toEqual([
      '1:b.wav',
      '2:a.mov',
    ]);
    expect(queue.tabIndex).toBe(0);

    fireEvent.click(screen.getByRole('tab', { name: /Watches/ }));
    const watchTable = screen.getByRole('table', { name: 'Watch files' });
    expect(watchTable.getAttribute('aria-rowcount')).toBe('2'); // the heading and "Listing files…"
    expect(within(watchTable).getAllByRole('row')[1].textContent).toContain('Listing files…');
    await act(async () => scan.resolve([entry('/S/a.mov', 'new'), entry('/S/b.wav', 'synced'), entry('/S/Z/c.mov', 'changed')]));
    expect(watchTable.getAttribute('aria-rowcount')).toBe('6'); // the heading, two groups and three files
    expect(within(watchTable).getAllByRole('row').map((r) => `${r.getAttribute('aria-rowindex')}:${r.textContent}`)).toEqual([
      '1:NameSizeState',
      '2:S1 new1 synced',
      '3:a.mov5 BNew',
      '4:b.wav5 BSynced',
      '5:Z1 changed',
      '6:c.mov5 BChanged',
    ]);
    expect(screen.getByRole('rowgroup', { name: 'Watch file list' }).tabIndex).toBe(0);
  });
});

describe('keyboard focus in a long list', () => {
  it('keeps the focused check box drawn while its row scrolls out of view, at its place in the list', async () => {
    const clips = names('clip', 500);
    const { c } = await mount({ remoteRows: clips.map((n) => remote(n)) });
    const body = c.querySelector<HTMLElement>('section[aria-label="Remote"] .cf-tbody')!;
    const box = body.querySelector<HTMLElement>('.cf-row[data-row="clip003.mov"] .cf-checkbox')!;
    act(() => box.focus());
    expect(document.activeElement).toBe(box);

    scrollTo(body, 400 * ROW);
    expect(drawn(body, 'data-row')).toContain('clip400.mov');
    expect(box.isConnected).toBe(true);
    expect(document.activeElement).toBe(box);
    // Three rows above it, then the rows between it and the view, as spacers: the list keeps its height.
    expect((body.firstElementChild as HTMLElement).style.height).toBe(`${3 * ROW}px`);
    expect(spacers(body) + drawn(body, 'data-row').length * ROW).toBe(500 * ROW);
    fireEvent.click(box);
    expect(c.querySelector('.cf-gutter-num')?.textContent).toBe('1');

    act(() => box.blur());
    scrollTo(body, 300 * ROW);
    expect(drawn(body, 'data-row')).not.toContain('clip003.mov'); // no longer focused: drawn only in view
  });
});

describe('rows arriving above the view', () => {
  it('leaves the first queue row in view where it was, and shows new rows at the very top', async () => {
    const { bridge, c } = await mount();
    await emitProgress(bridge, ...names('old', 300).map((n) => progress(n, 'queued')));
    fireEvent.click(screen.getByRole('button', { name: 'Expand queue' }));
    const queue = c.querySelector<HTMLElement>('.cf-queue-body')!;
    const start = (i: number) => QUEUE_GAP + i * (XFER + QUEUE_GAP); // where the queue row at i begins
    expect(drawn(queue, 'data-transfer')[0]).toBe('old299.mov');

    scrollTo(queue, start(100));
    expect(drawn(queue, 'data-transfer')).toContain('old199.mov'); // newest first: row 100 is old199
    await emitProgress(bridge, ...names('new', 60).map((n) => progress(n, 'queued')));
    await waitFor(() => expect(queue.scrollTop).toBe(start(160))); // written on the list's next frame
    act(() => {
      fireEvent.scroll(queue);
    });
    expect(drawn(queue, 'data-transfer')).toContain('old199.mov');
    expect(drawn(queue, 'data-transfer')).not.toContain('new000.mov');

    scrollTo(queue, 0);
    await emitProgress(bridge, ...names('top', 20).map((n) => progress(n, 'queued')));
    expect(queue.scrollTop).toBe(0);
    expect(drawn(queue, 'data-transfer')[0]).toBe('top019.mov');
  });

  it('leaves the first local row in view where it was when a re-listing brings files that sort above it', async () => {
    let listed = names('m', 300);
    const { bridge, c } = await mount({ localRows: () => listed.map(local) });
    const body = c.querySelector<HTMLElement>('section[aria-label="Local"] .cf-tbody')!;
    scrollTo(body, 100 * ROW);
    expect(drawn(body, 'data-row')).toContain('m100.mov');

    listed = [...names('a', 50), ...listed];
    const listings = () => bridge.commands().filter((x) => x === 'list_local').length;
    await emitProgress(bridge, progress('x.mov', 'done'));
    await waitFor(() => expect(listings()).toBe(2));
    await waitFor(() => expect(body.scrollTop).toBe(150 * ROW));
    act(() => {
      fireEvent.scroll(body);
    });
    expect(drawn(body, 'data-row')).toContain('m100.mov');
    expect(drawn(body, 'data-row')).not.toContain('a049.mov');
  });
});

describe('the dock', () => {
  it('is given the height of its content: its bar, and when expanded its queue rows', async () => {
    const { bridge, c } = await mount();
    const dock = c.querySelector<HTMLElement>('.cf-dock')!;
    fireEvent.click(screen.getByRole('button', { name: 'Expand queue' }));
    expect(dock.className).not.toContain('cf-dock-sized'); // an empty queue keeps its text's height
    await emitProgress(bridge, ...names('f', 3).map((n) => progress(n, 'queued')));
    expect(dock.className).toContain('cf-dock-sized');
    expect(dock.style.getPropertyValue('--queue-rows')).toBe(`${QUEUE_GAP + 3 * (XFER + QUEUE_GAP)}px`);
    fireEvent.click(screen.getByRole('button', { name: 'Collapse' }));
    expect(dock.className).toContain('cf-dock-sized');
    expect(dock.style.getPropertyValue('--queue-rows')).toBe('');
  });
});
