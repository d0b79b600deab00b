// @vitest-environment jsdom
// The root in live mode against a fake shell bridge: work that outlives the action that
// started it (a copy, its question, the automatic loop, a probe, a copy after a sign-out)
// runs with what the user chose then, and is dropped rather than redirected when that changes.
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderApp, flush } from '../test/renderApp';
import { FakeBridge, deferred } from '../test/fakeBridge';
import { dockFrame } from '../test/dockFrame';

const ana = { account_id: 'id-ana', email: 'ana@example.com', display_name: 'Ana', root_namespace_id: null };
const dropboxWatch = { id: 'wd', provider: 'dropbox', remotePath: '/S', remoteName: 'S', dest: '/m', subfolders: true };
const onedriveWatch = { id: 'wo', provider: 'onedrive', remotePath: '/T', remoteName: 'T', dest: '/n', subfolders: false };
const remote = (path: string, kind = 'file') => ({
  path,
  id: null,
  name: path.slice(path.lastIndexOf('/') + 1),
  kind,
  size: kind === 'folder' ? null : 1000,
  content_hash: null,
  modified: null,
});
const local = (path: string, kind = 'file') => ({ path, name: path.slice(path.lastIndexOf('/') + 1), kind, size: 1, modified: null });
const summary = { total: 0, to_copy: 0, copied: 0, skipped: 0, failed: 0 };

type Override = (cmd: string, args: Record<string, unknown>) => Promise<unknown> | undefined;

/**
 * Live, with every provider signed in unless `accounts` says otherwise; the remote folder
 * /S holds a.mov and the folder D, the local folder /m holds nothing.
 */
async function mount(opts: { watches?: unknown[]; active?: string; accounts?: Record<string, unknown>; answer?: Override } = {}) {
  if (opts.active) localStorage.setItem('quarlane.activeWatch', opts.active);
  const bridge = new FakeBridge((cmd, args) => {
    const own = opts.answer?.(cmd, args);
    if (own) return own;
    if (cmd === 'provider_account') {
      const id = args.provider as string;
      return Promise.resolve(opts.accounts !== undefined && id in opts.accounts ? opts.accounts[id] : ana);
    }
    if (cmd === 'frameio_load') return Promise.resolve({ shares: [{ link: 'https://f.io/s', name: 'Cut' }], active: 'https://f.io/s' });
    if (cmd === 'load_watch_dirs') return Promise.resolve(opts.watches ?? [dropboxWatch]);
    if (cmd === 'provider_list_folder') {
      return Promise.resolve(args.path === '/S' ? [remote('/S/D', 'folder'), remote('/S/a.mov')] : []);
    }
    if (cmd === 'list_local') return Promise.resolve([]);
    if (cmd === 'start_copy') return Promise.resolve(0);
    if (cmd === 'sync_dir') return Promise.resolve(summary);
    if (cmd === 'save_watch_dirs' || cmd === 'cancel_transfers' || cmd === 'provider_disconnect') return Promise.resolve(null);
    return Promise.reject('x');
  });
  return renderApp(bridge);
}

const callsOf = (bridge: FakeBridge, cmd: string) => bridge.calls.filter((x) => x.cmd === cmd).map((x) => x.args as Record<string, unknown>);
const remoteRow = (c: HTMLElement, name: string) => c.querySelector<HTMLElement>(`section[aria-label="Remote"] .cf-row[data-row="${name}"]`)!;
const localRow = (c: HTMLElement, name: string) => c.querySelector<HTMLElement>(`section[aria-label="Local"] .cf-row[data-row="${name}"]`)!;
const select = (c: HTMLElement, name: string) => fireEvent.click(remoteRow(c, name).querySelector('.cf-checkbox')!);
const selectedCount = (c: HTMLElement) => c.querySelectorAll('section[aria-label="Remote"] .cf-row-sel').length;
/** Presses Copy and lets the fresh listing of the destination answer (when it is not held). */
async function pressCopy(c: HTMLElement) {
  fireEvent.click(c.querySelector('.cf-copy-toolbar')!);
  await flush();
}
const railButton = (c: HTMLElement, id: string) => c.querySelector<HTMLElement>(`.cf-rail-prov[data-provider="${id}"]`)!;
const conflictQuestion = () => screen.queryByRole('dialog', { name: 'Some files already exist' });
const dockRows = (c: HTMLElement) =>
  [...c.querySelectorAll('.cf-xfer')].map((r) => `${r.querySelector('.cf-xfer-name')?.textContent}:${r.className.split('cf-xfer-')[1]}`);
const shownProvider = (c: HTMLElement) => c.querySelector('.cf-rail-prov-on')?.getAttribute('data-provider');

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__QUARLANE__;
  vi.restoreAllMocks();
});

describe('a copy keeps the provider, rows and folder of its press', () => {
  it('a copy waiting for its folder listing is dropped when another provider is shown, never sent there', async () => {
    const listing = deferred();
    const { bridge, c } = await mount({
      active: 'wd',
      answer: (cmd) => (cmd === 'list_local' ? listing.promise : undefined),
    });
    select(c, 'a.mov');
    await pressCopy(c);
    fireEvent.click(railButton(c, 'onedrive'));
    await act(async () => listing.resolve([]));
    expect(shownProvider(c)).toBe('onedrive');
    expect(callsOf(bridge, 'start_copy')).toEqual([]);
    expect(conflictQuestion()).toBeNull();
  });

  it('the conflict question closes when a sign-in shows another provider; no copy goes there', async () => {
    const signIn = deferred();
    const { bridge, c } = await mount({
      active: 'wd',
      accounts: { onedrive: null },
      answer: (cmd) => {
        if (cmd === 'list_local') return Promise.resolve([local('/m/a.mov')]);
        if (cmd === 'provider_connect') return signIn.promise;
      },
    });
    // A OneDrive sign-in is started and its dialog closed; the browser step goes on.
    fireEvent.click(railButton(c, 'onedrive'));
    fireEvent.click(screen.getByRole('button', { name: /Authorise with OneDrive/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    select(c, 'a.mov');
    await pressCopy(c);
    expect(conflictQuestion()).not.toBeNull();

    await act(async () => signIn.resolve(ana));
    expect(shownProvider(c)).toBe('onedrive');
    expect(conflictQuestion()).toBeNull();
    expect(callsOf(bridge, 'start_copy')).toEqual([]);
  });

  it('a failed listing of the folder is not an empty folder: the copy lists it again and asks, or is refused', async () => {
    const cases: { second: 'fails' | 'holds a.mov'; refused: boolean }[] = [
      { second: 'fails', refused: true },
      { second: 'holds a.mov', refused: false },
    ];
    for (const { second, refused } of cases) {
      let listings = 0;
      const { bridge, c } = await mount({
        active: 'wd',
        answer: (cmd) => {
          if (cmd !== 'list_local') return undefined;
          listings++;
          if (listings === 1 || second === 'fails') return Promise.reject('Permission denied (os error 13)');
          return Promise.resolve([local('/m/a.mov')]);
        },
      });
      select(c, 'a.mov');
      await pressCopy(c);
      await flush();
      expect(listings, second).toBe(2);
      expect(callsOf(bridge, 'start_copy'), second).toEqual([]);
      if (refused) {
        expect(dockRows(c), second).toEqual(['a.mov:failed']);
        expect(c.querySelector('.cf-xfer-msg')?.textContent, second).toBe(
          'destination folder not listed: Permission denied (os error 13)',
        );
        expect(selectedCount(c), second).toBe(1);
      } else {
        expect(conflictQuestion(), second).not.toBeNull();
      }
      cleanup();
      delete window.__QUARLANE__;
    }
  });
});

describe('a Frame.io copy keeps the share of its press', () => {
  const shareA = { link: 'https://f.io/a', name: 'Cut A' };
  const shareB = { link: 'https://f.io/b', name: 'Cut B' };

  /**
   * Frame.io shown with share A active and its folder /F (holding a.mov) open; the local
   * folder /m holds D and a.mov. `answer` comes first.
   */
  async function mountFrameio(answer: Override) {
    const mounted = await mount({
      active: 'wd',
      answer: (cmd, args) => {
        const own = answer(cmd, args);
        if (own) return own;
        if (cmd === 'frameio_load') return Promise.resolve({ shares: [shareA, shareB], active: shareA.link });
        if (cmd === 'provider_list_folder' && args.provider === 'frameio') {
          return Promise.resolve(args.path === '' ? [remote('/F', 'folder')] : [remote('/F/a.mov')]);
        }
        if (cmd === 'list_local' && args.path === '/m') return Promise.resolve([local('/m/D', 'folder'), local('/m/a.mov')]);
      },
    });
    fireEvent.click(railButton(mounted.c, 'frameio'));
    await flush();
    fireEvent.click(remoteRow(mounted.c, 'F'));
    await flush();
    return mounted;
  }
  const sharesDialog = () => {
    fireEvent.click(screen.getByTitle('Add or switch Frame.io share links'));
    return screen.getByRole('dialog', { name: 'Frame.io shares' });
  };

  it('choosing or removing a share drops a copy waiting for its listing and closes its question, before the core answers', async () => {
    const cases: { waits: 'for its listing' | 'for an answer'; change: 'choose B' | 'remove A' }[] = [
      { waits: 'for its listing', change: 'choose B' },
      { waits: 'for an answer', change: 'remove A' },
    ];
    for (const { waits, change } of cases) {
      const name = `${waits}, ${change}`;
      const listing = deferred();
      const shareCommand = deferred();
      const { bridge, c } = await mountFrameio((cmd, args) => {
        if (cmd === 'list_local' && args.path === '/m/D') return listing.promise;
        if (cmd === 'frameio_set_active' || cmd === 'frameio_remove_share') return shareCommand.promise;
      });
      if (waits === 'for its listing') {
        fireEvent.click(localRow(c, 'D'));
        await flush();
      }
      select(c, 'a.mov');
      await pressCopy(c);
      expect(conflictQuestion() !== null, name).toBe(waits === 'for an answer');

      const dialog = sharesDialog();
      if (change === 'choose B') fireEvent.click(within(dialog).getAllByTitle('Browse this share')[1]);
      else fireEvent.click(within(dialog).getByRole('button', { name: 'Remove Cut A' }));
      expect(conflictQuestion(), name).toBeNull();
      await act(async () => listing.resolve([]));
      await act(async () =>
        shareCommand.resolve(
          change === 'choose B'
            ? { account_id: shareB.link, email: 'Cut B', display_name: 'Cut B', root_namespace_id: null }
            : { shares: [shareB], active: shareB.link },
        ),
      );
      expect(callsOf(bridge, 'start_copy'), name).toEqual([]);
      expect(conflictQuestion(), name).toBeNull();
      cleanup();
      delete window.__QUARLANE__;
    }
  });

  it('removing the active share empties the selection and keeps the folder; removing another keeps both', async () => {
    const cases: [string, unknown, number][] = [
      ['Remove Cut A', { shares: [shareB], active: shareB.link }, 0],
      ['Remove Cut B', { shares: [shareA], active: shareA.link }, 1],
    ];
    for (const [button, state, selected] of cases) {
      const { bridge, c } = await mountFrameio((cmd) => (cmd === 'frameio_remove_share' ? Promise.resolve(state) : undefined));
      select(c, 'a.mov');
      fireEvent.click(within(sharesDialog()).getByRole('button', { name: button }));
      await flush();
      const last = callsOf(bridge, 'provider_list_folder').at(-1)!;
      expect(`${last.provider}:${last.path}`, button).toBe('frameio:/F');
      expect(remoteRow(c, 'a.mov'), button).not.toBeNull();
      expect(selectedCount(c), button).toBe(selected);
      cleanup();
      delete window.__QUARLANE__;
    }
  });
});

describe('the automatic loop', () => {
  /** Auto mode with each poll held until the test answers it. */
  async function mountAuto(opts: { watches?: unknown[]; active?: string }) {
    const polls: ReturnType<typeof deferred>[] = [];
    const mounted = await mount({
      ...opts,
      answer: (cmd, args) => {
        if (cmd === 'provider_latest_cursor') return Promise.resolve('c1');
        if (cmd === 'provider_poll_changes') {
          const d = deferred();
          polls.push(d);
          return d.promise;
        }
        if (cmd === 'list_local' && args.path === '/m') return Promise.resolve([local('/m/D', 'folder')]);
        if (cmd === 'plugin:dialog|open') return Promise.resolve('/m');
      },
    });
    return { ...mounted, polls };
  }

  it('a pass after a change uses the settings of now and the folders the loop started with, not a local folder opened since', async () => {
    const { bridge, c, polls } = await mountAuto({ watches: [] });
    fireEvent.click(screen.getByRole('button', { name: 'Choose destination…' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Auto' }));
    await flush();
    expect(callsOf(bridge, 'sync_dir').map((a) => [a.dest, a.archive])).toEqual([['/m', true]]);

    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    fireEvent.click(screen.getByRole('tab', { name: /Archive/ }));
    fireEvent.click(screen.getByRole('switch', { name: 'Archive' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.click(localRow(c, 'D'));
    await flush();
    await act(async () => polls.at(-1)!.resolve({ changes: true, backoff: null, cursor: 'c2' }));
    expect(c.querySelector('section[aria-label="Local"] .cf-pane-sub')?.textContent).toBe('/m/D');
    expect(callsOf(bridge, 'sync_dir').map((a) => [a.dest, a.archive])).toEqual([['/m', true], ['/m', false]]);
    // The same loop: opening a local folder restarts nothing (and the poll's own cursor is kept).
    expect(callsOf(bridge, 'provider_latest_cursor')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Show' }));
  });

  it('runs one run of the Browser’s folders at a time: Sync now is not offered while they sync, says why, and Auto’s pass waits for that run', async () => {
    const held = deferred();
    let runs = 0;
    const { bridge } = await mount({
      watches: [],
      answer: (cmd) => {
        if (cmd === 'plugin:dialog|open') return Promise.resolve('/m');
        if (cmd === 'sync_dir') return runs++ === 0 ? held.promise : Promise.resolve(summary);
        if (cmd === 'provider_latest_cursor') return Promise.resolve('c1');
        if (cmd === 'provider_poll_changes') return new Promise(() => undefined);
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Choose destination…' }));
    await flush();
    const syncNow = () => screen.getByRole('button', { name: 'Sync now' });
    fireEvent.click(syncNow());
    await flush();
    expect([syncNow().hasAttribute('disabled'), syncNow().title]).toEqual([true, 'Dropbox is syncing now: one run of these folders at a time']);
    fireEvent.click(syncNow());
    fireEvent.click(screen.getByRole('button', { name: 'Auto' }));
    await flush();
    expect(callsOf(bridge, 'sync_dir')).toHaveLength(1);
    expect(callsOf(bridge, 'provider_latest_cursor')).toHaveLength(1);
    await act(async () => held.resolve(summary));
    await flush();
    expect(callsOf(bridge, 'sync_dir').map((a) => [a.remotePath, a.dest, a.chosenFolder])).toEqual([['', '/m', '/m'], ['', '/m', '/m']]);
    fireEvent.click(screen.getByRole('button', { name: 'Show' }));
    expect([syncNow().hasAttribute('disabled'), syncNow().title]).toEqual([false, 'Copy new/changed files now']);
  });

  it('says in the toolbar what its feed failed with while it waits to ask again', async () => {
    const { c } = await mount({
      answer: (cmd) => {
        if (cmd === 'provider_latest_cursor') return Promise.reject('network error: offline');
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Auto' }));
    await flush();
    expect(c.querySelector('.cf-auto-wait')?.textContent).toBe('Auto sync of Dropbox waits: network error: offline — trying again');
    fireEvent.click(screen.getByRole('button', { name: 'Show' }));
    expect(c.querySelector('.cf-auto-wait')).toBeNull();
  });

  it('with a watch active, opening remote folders neither restarts the loop nor syncs again', async () => {
    const { bridge, c } = await mountAuto({ watches: [dropboxWatch], active: 'wd' });
    fireEvent.click(screen.getByRole('button', { name: 'Auto' }));
    await flush();
    expect(callsOf(bridge, 'sync_dir')).toHaveLength(1);
    fireEvent.click(remoteRow(c, 'D'));
    await flush();
    fireEvent.click(c.querySelector('section[aria-label="Remote"] .cf-crumb')!);
    await flush();
    expect(callsOf(bridge, 'provider_list_folder').map((a) => a.path)).toContain('/S/D');
    expect(callsOf(bridge, 'sync_dir')).toHaveLength(1);
    expect(callsOf(bridge, 'provider_latest_cursor')).toHaveLength(1);
    expect(callsOf(bridge, 'provider_poll_changes')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Show' }));
  });
});

describe('the file information dialog', () => {
  const verdict = (ok: boolean) => ({ kind: 'video', container: ok ? 'MP4' : 'MOV', checked: true, ok, issues: [], duration_secs: null, video: null, image: null });

  it.each([
    ['i/o error: Permission denied (os error 13)', 'i/o error: Permission denied (os error 13)'],
    [new Error('worker gone'), 'worker gone'],
    [{ code: 1 }, 'Could not read file info'],
  ])('shows a rejected probe %j as %j', async (reason, text) => {
    const { c } = await mount({
      active: 'wd',
      answer: (cmd) => {
        if (cmd === 'list_local') return Promise.resolve([local('/m/a.mov')]);
        if (cmd === 'probe_media') return Promise.reject(reason);
      },
    });
    await flush();
    fireEvent.click(localRow(c, 'a.mov'));
    const dialog = screen.getByRole('dialog', { name: 'a.mov' });
    await flush();
    expect(dialog.querySelector('.cf-info-verdict')?.textContent).toBe(text);
  });

  it('shows only the answer of its own opening, matched by path, not by name', async () => {
    const cases = [
      { name: 'another file of the same name', second: '/m/D/a.mov' },
      { name: 'the same file opened again', second: '/m/a.mov' },
    ];
    for (const { name, second } of cases) {
      const probes = new Map<string, ReturnType<typeof deferred>[]>();
      const { c } = await mount({
        active: 'wd',
        answer: (cmd, args) => {
          if (cmd === 'list_local') {
            return Promise.resolve(args.path === '/m' ? [local('/m/a.mov'), local('/m/D', 'folder')] : [local('/m/D/a.mov')]);
          }
          if (cmd === 'probe_media') {
            const d = deferred();
            const path = args.path as string;
            probes.set(path, [...(probes.get(path) ?? []), d]);
            return d.promise;
          }
        },
      });
      fireEvent.click(localRow(c, 'a.mov'));
      fireEvent.click(screen.getByRole('button', { name: 'Close' }));
      if (second !== '/m/a.mov') {
        fireEvent.click(localRow(c, 'D'));
        await flush();
      }
      fireEvent.click(localRow(c, 'a.mov'));
      const dialog = screen.getByRole('dialog', { name: 'a.mov' });
      // The first opening's probe (the dialog's, not a background check) answers late.
      const first = probes.get('/m/a.mov')!.at(second === '/m/a.mov' ? -2 : -1)!;
      await act(async () => first.resolve(verdict(false)));
      expect(within(dialog).getByText('Inspecting…'), name).toBeTruthy();
      await act(async () => probes.get(second)!.at(-1)!.resolve(verdict(true)));
      expect(within(dialog).getByText('File looks intact.'), name).toBeTruthy();
      cleanup();
      delete window.__QUARLANE__;
    }
  });
});

describe('a watch opened in the Browser', () => {
  it('is listed at its own provider, never at the one shown before', async () => {
    const frameioWatch = { id: 'wf', provider: 'frameio', remotePath: '/Cut', remoteName: 'Cut', dest: '/f', subfolders: true };
    const { bridge, c } = await mount({ watches: [dropboxWatch, onedriveWatch, frameioWatch], active: 'wo' });
    expect(shownProvider(c)).toBe('onedrive');
    const listed = () => callsOf(bridge, 'provider_list_folder').map((a) => `${a.provider}:${a.path}`);
    expect(listed()).toContain('onedrive:/T');

    fireEvent.click(screen.getByRole('tab', { name: /Watches/ }));
    for (const [id, provider, path] of [['wf', 'frameio', '/Cut'], ['wd', 'dropbox', '/S']] as const) {
      const item = c.querySelector(`.cf-wv-item[data-watch="${id}"]`) as HTMLElement;
      fireEvent.click(within(item).getByRole('button', { name: 'Load this watch into the Browser' }));
      await flush();
      expect(shownProvider(c), id).toBe(provider);
      expect(listed().at(-1), id).toBe(`${provider}:${path}`);
      fireEvent.click(screen.getByRole('tab', { name: /Watches/ }));
    }
    for (const [provider, path] of [['dropbox', '/T'], ['dropbox', '/Cut'], ['onedrive', '/S'], ['frameio', '/S']]) {
      expect(listed()).not.toContain(`${provider}:${path}`);
    }
  });
});

describe('a sign-out while a copy runs', () => {
  it('keeps the rows of running copies, still follows them and lets Cancel reach the core', async () => {
    const { bridge, c } = await mount({ active: 'wd' });
    const progress = (name: string, status: string, transferred = 0) => ({
      remote_path: `/S/${name}`, transferred, total: 1000, status, checksum: 'idle', message: null,
    });
    const emit = async (...payloads: unknown[]) => {
      act(() => {
        for (const p of payloads) bridge.emit('transfer-progress', p);
      });
      await dockFrame();
    };
    await emit(progress('a.mov', 'downloading', 100), progress('b.mov', 'downloading', 100), progress('c.mov', 'done', 1000));
    fireEvent.click(screen.getByRole('button', { name: 'Expand queue' }));
    expect(dockRows(c)).toEqual(['c.mov:done', 'b.mov:active', 'a.mov:active']);
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    fireEvent.click(screen.getByRole('tab', { name: 'General' }));
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    await flush();
    expect(callsOf(bridge, 'provider_disconnect')).toEqual([{ provider: 'dropbox' }]);
    expect(screen.getByText('Choose a local destination folder to copy into.')).toBeTruthy();
    expect(dockRows(c)).toEqual(['b.mov:active', 'a.mov:active']);

    await emit(progress('a.mov', 'done', 1000));
    expect(dockRows(c)).toEqual(['b.mov:active', 'a.mov:done']);
    fireEvent.click(screen.getByRole('button', { name: /Cancel/ }));
    expect(callsOf(bridge, 'cancel_transfers')).toEqual([{}]);
    expect(dockRows(c)).toEqual(['a.mov:done']);
    await flush();
    // Nothing runs any more: the listener of the signed-out period ends.
    expect(bridge.unlistened.map((u) => u.event)).toContain('transfer-progress');
  });
});

describe('the folder picker', () => {
  const refusal =
    'Cannot use \u201c/m/caf\ufffd\u201d: its path cannot be represented as UTF-8 text. Rename the folder or choose another one.';

  it('shows its refusal of a folder in the local pane and in the add-watch dialog, not like a cancel', async () => {
    let answer = (): Promise<unknown> => Promise.reject(refusal);
    const { c } = await mount({
      watches: [],
      answer: (cmd) => (cmd === 'plugin:dialog|open' ? answer() : undefined),
    });
    fireEvent.click(screen.getByRole('button', { name: 'Choose destination…' }));
    await flush();
    const pane = c.querySelector('section[aria-label="Local"]') as HTMLElement;
    expect(within(pane).getByRole('alert').textContent).toBe(` ${refusal}`);
    answer = () => Promise.resolve('/m');
    fireEvent.click(screen.getByRole('button', { name: 'Choose destination…' }));
    await flush();
    expect(within(pane).queryByRole('alert')).toBeNull();
    expect(within(pane).getByText('/m')).toBeTruthy();

    answer = () => Promise.reject(refusal);
    fireEvent.click(screen.getByRole('button', { name: /Watch this folder/ }));
    const dialog = screen.getByRole('dialog', { name: 'Watch this folder' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Browse' }));
    await flush();
    expect(within(dialog).getByRole('alert').textContent).toBe(` ${refusal}`);
    expect(within(dialog).getByRole<HTMLInputElement>('textbox', { name: 'Destination folder' }).value).toBe('/m');
  });
});

describe('the folder picker', () => {
  it('opens at the local folder shown, and with no folder before a destination is chosen', async () => {
    const { bridge, c } = await mount({
      watches: [],
      answer: (cmd, args) => {
        if (cmd === 'list_local' && args.path === '/m') return Promise.resolve([local('/m/D', 'folder')]);
        if (cmd === 'plugin:dialog|open') return Promise.resolve('/m');
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Choose destination…' }));
    await flush();
    fireEvent.click(localRow(c, 'D'));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Change…' }));
    await flush();
    expect(callsOf(bridge, 'plugin:dialog|open').map((a) => a.options)).toEqual([
      { directory: true, multiple: false },
      { directory: true, multiple: false, defaultPath: '/m/D' },
    ]);
  });
});
