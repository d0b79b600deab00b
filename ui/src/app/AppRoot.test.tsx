// @vitest-environment jsdom
// The root in live mode against a fake shell bridge: start-up, listings and sign-in.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge, deferred, type Answer } from '../test/fakeBridge';

const ana = { account_id: 'id-ana', email: 'ana@example.com', display_name: 'Ana', root_namespace_id: null };
const bo = { account_id: 'id-bo', email: 'bo@example.com', display_name: 'Bo', root_namespace_id: null };

async function mountLive(answer: Answer) {
  const bridge = new FakeBridge(answer);
  window.__QUARLANE__ = bridge;
  vi.resetModules(); // the run mode is decided when the module loads
  const { AppRoot } = await import('./AppRoot');
  const view = render(<AppRoot />);
  return { bridge, view };
}

const dotClass = (c: HTMLElement) => c.querySelector('.cf-conn-pill .cf-dot')?.className;
const railOff = (c: HTMLElement) =>
  [...c.querySelectorAll('.cf-rail-prov-off')].map((b) => b.getAttribute('data-provider'));
const flush = () => act(async () => {});

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__QUARLANE__;
});

describe('start-up', () => {
  it('sends its steps together and applies answers in whatever order they come', async () => {
    const pending = new Map<string, ReturnType<typeof deferred>>();
    const key = (cmd: string, args: Record<string, unknown>) => (cmd === 'provider_account' ? `${cmd}:${args.provider}` : cmd);
    const { bridge, view } = await mountLive((cmd, args) => {
      const d = deferred();
      pending.set(key(cmd, args), d);
      return d.promise;
    });
    const c = view.container;
    expect(bridge.calls).toEqual([
      { cmd: 'provider_account', args: { provider: 'dropbox' } },
      { cmd: 'provider_account', args: { provider: 'onedrive' } },
      { cmd: 'frameio_load', args: {} },
      { cmd: 'plugin:app|version', args: {} },
      { cmd: 'load_watch_dirs', args: {} },
    ]);
    expect(dotClass(c)).toBe('cf-dot cf-dot-connecting');
    expect(c.querySelector('.cf-conn-pill')?.textContent).toBe('DbDropbox · Connecting…');

    await act(async () => {
      pending.get('frameio_load')!.resolve({ shares: [{ link: 'https://f.io/s', name: 'Cut 3' }], active: 'https://f.io/s' });
      pending.get('plugin:app|version')!.resolve('1.2.2');
      pending.get('provider_account:onedrive')!.resolve(bo);
    });
    expect(dotClass(c)).toBe('cf-dot cf-dot-connecting'); // waits for both account checks
    expect(railOff(c)).toEqual(['dropbox', 'onedrive']);
    expect(c.querySelector('.cf-ver')?.textContent).toBe('v1.2.2');

    await act(async () => pending.get('provider_account:dropbox')!.resolve(null));
    expect(railOff(c)).toEqual(['dropbox']); // Frame.io stays connected
    expect(dotClass(c)).toBe('cf-dot cf-dot-unknown');
    expect(c.querySelector('.cf-conn-pill')?.textContent).toBe('DbDropbox · Not connected');
    expect(screen.getByText('Connect your Dropbox to browse and copy files.')).toBeTruthy();
    expect(bridge.commands()).not.toContain('provider_list_folder');
    // The update check loads its module first; once sent, it cannot reach the next test's bridge.
    await waitFor(() => expect(bridge.commands()).toContain('plugin:updater|check'));
  });

  it('swallows every failure silently but the failed watch list read, which the Watches view shows', async () => {
    const { bridge, view } = await mountLive(() => Promise.reject('network error: offline'));
    await flush();
    const c = view.container;
    expect(bridge.commands()).toHaveLength(6); // the five start-up steps and the update check
    expect(bridge.commands()).toContain('plugin:updater|check');
    expect(dotClass(c)).toBe('cf-dot cf-dot-unknown');
    expect(railOff(c)).toEqual(['dropbox', 'onedrive', 'frameio']);
    expect(c.querySelector('.cf-ver')).toBeNull();
    expect(c.querySelector('.cf-pair-select')?.textContent).toBe('Watchesnot read');
    const watchesView = c.querySelector('.cf-wv-split') as HTMLElement;
    expect(watchesView.querySelector('[role="alert"]')?.textContent).toContain('network error: offline');
    watchesView.remove();
    expect(c.textContent).not.toContain('offline');
  });

  it('restores the stored active watch from a damaged saved list and lists its folders', async () => {
    localStorage.setItem('quarlane.activeWatch', 'w2');
    const watch = { id: 'w2', provider: 'dropbox', remotePath: '/Shoot', remoteName: 'Shoot', dest: '/m/shoot', mode: 'show', subfolders: true, archive: true };
    const { bridge, view } = await mountLive((cmd) => {
      if (cmd === 'provider_account') return Promise.resolve(ana);
      if (cmd === 'load_watch_dirs') return Promise.resolve([{ id: 7 }, 'junk', watch]);
      if (cmd === 'provider_list_folder') {
        return Promise.resolve([{ path: '/Shoot/a.mov', id: null, name: 'a.mov', kind: 'file', size: 2048, content_hash: 'h', modified: null }]);
      }
      if (cmd === 'list_local') return Promise.resolve([{ path: '/m/shoot/b.wav', name: 'b.wav', kind: 'file', size: 1, modified: null }]);
      return Promise.reject('none');
    });
    await flush();
    const c = view.container;
    expect(c.querySelector('.cf-pair-select')?.textContent).toBe('Shoot/m/shoot');
    expect(c.querySelector('.cf-tab-badge')?.textContent).toBe('1');
    expect(bridge.calls).toContainEqual({ cmd: 'provider_list_folder', args: { path: '/Shoot', skipMetadata: true, provider: 'dropbox' } });
    expect(bridge.calls).toContainEqual({ cmd: 'list_local', args: { path: '/m/shoot' } });
    expect(screen.getByText('a.mov')).toBeTruthy();
    expect(screen.getByText('b.wav')).toBeTruthy();
  });

  it('ignores a stored watch id that matches no saved watch', async () => {
    localStorage.setItem('quarlane.activeWatch', 'gone');
    const { view } = await mountLive((cmd) =>
      cmd === 'load_watch_dirs' ? Promise.resolve([{ id: 'other', remotePath: '/S', remoteName: 'S', dest: '/m', subfolders: false }]) : Promise.reject('x'),
    );
    await flush();
    expect(view.container.querySelector('.cf-pair-select')?.textContent).toBe('Watches1 configured');
    expect(localStorage.getItem('quarlane.activeWatch')).toBe('gone');
  });
});

describe('local re-listing', () => {
  it('lists the local folder once, 400 ms after a burst of finished copies', async () => {
    localStorage.setItem('quarlane.activeWatch', 'w');
    const watch = { id: 'w', remotePath: '/S', remoteName: 'S', dest: '/m', subfolders: false };
    const { bridge } = await mountLive((cmd) => {
      if (cmd === 'provider_account') return Promise.resolve(ana);
      if (cmd === 'load_watch_dirs') return Promise.resolve([watch]);
      if (cmd === 'provider_list_folder' || cmd === 'list_local') return Promise.resolve([]);
      return Promise.reject('x');
    });
    await flush();
    const listings = () => bridge.commands().filter((c) => c === 'list_local').length;
    expect(listings()).toBe(1);
    expect(bridge.commands()).toContain('plugin:event|listen');
    vi.useFakeTimers();
    try {
      const done = { remote_path: '/S/a', transferred: 1, total: 1, status: 'done', checksum: 'idle', message: null };
      act(() => {
        for (let i = 0; i < 5; i++) bridge.emit('transfer-progress', done);
        bridge.emit('transfer-progress', { ...done, status: 'error', message: 'boom' });
      });
      await act(async () => vi.advanceTimersByTime(399));
      expect(listings()).toBe(1);
      await act(async () => vi.advanceTimersByTime(1));
      expect(listings()).toBe(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('remote listing', () => {
  it.each([
    ['path not found: /x', 'path not found: /x'],
    [new Error('network down'), 'network down'],
    [{ code: 1 }, 'Could not list this folder'],
  ])('shows a rejection %j as %j', async (reason, text) => {
    await mountLive((cmd) => {
      if (cmd === 'provider_account') return Promise.resolve(ana);
      if (cmd === 'provider_list_folder') return Promise.reject(reason);
      return Promise.reject('x');
    });
    await flush();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('drops the answer of a folder left before it arrived', async () => {
    const answers = new Map<string, ReturnType<typeof deferred>>();
    await mountLive((cmd, args) => {
      if (cmd === 'provider_account') return Promise.resolve(ana);
      if (cmd === 'provider_list_folder') {
        const d = deferred();
        answers.set(String(args.path), d);
        return d.promise;
      }
      return Promise.reject('x');
    });
    await flush();
    const entry = (path: string, name: string, kind = 'folder') => ({ path, id: null, name, kind, size: null, content_hash: null, modified: null });
    await act(async () => answers.get('')!.resolve([entry('/A', 'A')]));
    fireEvent.click(screen.getByText('A'));
    const slowA = answers.get('/A')!;
    // Back at the root before /A answers: its answer must not show.
    fireEvent.click(screen.getByText('Dropbox', { selector: '.cf-crumb' }));
    await act(async () => slowA.resolve([entry('/A/late.txt', 'late.txt', 'file')]));
    expect(screen.queryByText('late.txt')).toBeNull();
    await act(async () => answers.get('')!.resolve([entry('/A', 'A')]));
    expect(screen.queryByText('late.txt')).toBeNull();
    expect(screen.getByText('A')).toBeTruthy();
  });
});

describe('connect dialog', () => {
  it('shows a failed sign-in, then connects and lists the new provider root', async () => {
    let attempt = 0;
    const { bridge } = await mountLive((cmd) => {
      if (cmd === 'provider_account') return Promise.resolve(null);
      if (cmd === 'provider_connect') return attempt++ === 0 ? Promise.reject({}) : Promise.resolve(ana);
      if (cmd === 'provider_list_folder') return Promise.resolve([]);
      return Promise.reject('x');
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Connect Dropbox' }));
    expect(screen.getByRole('dialog', { name: 'Connect Dropbox' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Authorise with Dropbox' }));
    expect(screen.getByText('Waiting for authorisation in your browser')).toBeTruthy();
    await flush();
    expect(screen.getByText('Authorisation failed')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Authorise with Dropbox' }));
    await flush();
    expect(screen.getByText('Connected')).toBeTruthy();
    expect(screen.getAllByText('ana@example.com').length).toBeGreaterThan(0);
    expect(bridge.calls).toContainEqual({ cmd: 'provider_connect', args: { provider: 'dropbox' } });
    expect(bridge.calls).toContainEqual({ cmd: 'provider_list_folder', args: { path: '', skipMetadata: true, provider: 'dropbox' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start browsing' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(screen.getByText('Empty folder')).toBeTruthy());
  });

  it('switches provider only once a sign-in succeeds, also when the dialog was closed meanwhile', async () => {
    const signIn = deferred();
    const { bridge, view } = await mountLive((cmd) => {
      if (cmd === 'provider_account') return Promise.resolve(null);
      if (cmd === 'provider_connect') return signIn.promise;
      if (cmd === 'provider_list_folder') return Promise.resolve([]);
      return Promise.reject('x');
    });
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'OD OneDrive' }));
    fireEvent.click(screen.getByRole('button', { name: 'Authorise with OneDrive' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(view.container.querySelector('.cf-conn-pill')?.textContent).toBe('DbDropbox · Not connected');
    await act(async () => signIn.resolve(bo));
    expect(view.container.querySelector('.cf-conn-pill')?.textContent).toBe('ODOneDrive · bo@example.com');
    expect(bridge.calls).toContainEqual({ cmd: 'provider_list_folder', args: { path: '', skipMetadata: true, provider: 'onedrive' } });
  });

  it('opens the shares dialog slot, not sign-in, for an unconnected Frame.io', async () => {
    await mountLive(() => Promise.reject('x'));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Fi Frame.io' }));
    expect(screen.queryByRole('dialog', { name: /Connect/ })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Frame.io shares' })).toBeTruthy();
  });
});
