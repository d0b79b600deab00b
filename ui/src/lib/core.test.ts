// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { FakeBridge, type Answer } from '../test/fakeBridge';
import * as core from './core';
import type { CopyItem, CopyOptions } from './types';

const item: CopyItem = { remote_path: '/a', id: null, size: 1, content_hash: null, dest_path: '/m/a', archive: false, replace: false };
const options: CopyOptions = { connections: 8, chunk_size: 16777216, verify: true, archive_tpl: '_Archive/{name}_{date}' };
const syncArgs = {
  remotePath: '/A', dest: '/m', subfolders: true, archive: false, skipMetadata: true, options, provider: 'dropbox' as const,
};
const scanArgs = {
  remotePath: '/A', dest: '/m', subfolders: false, scanId: 's1', quick: true, skipMetadata: true, provider: 'onedrive' as const,
};

function install(answer: Answer = () => Promise.resolve(null)) {
  const bridge = new FakeBridge(answer);
  window.__QUARLANE__ = bridge;
  return bridge;
}

afterEach(() => {
  delete window.__QUARLANE__;
});

describe('command wrappers', () => {
  it.each<[string, string, () => Promise<unknown>, object]>([
    ['providerConnect', 'provider_connect', () => core.providerConnect('dropbox'), { provider: 'dropbox' }],
    ['providerAccount', 'provider_account', () => core.providerAccount('onedrive'), { provider: 'onedrive' }],
    ['providerListFolder', 'provider_list_folder', () => core.providerListFolder('', true, 'frameio'), { path: '', skipMetadata: true, provider: 'frameio' }],
    ['providerDisconnect', 'provider_disconnect', () => core.providerDisconnect('frameio'), { provider: 'frameio' }],
    ['frameioLoad', 'frameio_load', () => core.frameioLoad(), {}],
    ['frameioAddShare', 'frameio_add_share', () => core.frameioAddShare('f.io/x'), { link: 'f.io/x' }],
    ['frameioSetActive', 'frameio_set_active', () => core.frameioSetActive('f.io/x'), { link: 'f.io/x' }],
    ['frameioRemoveShare', 'frameio_remove_share', () => core.frameioRemoveShare('f.io/x'), { link: 'f.io/x' }],
    ['probeMedia', 'probe_media', () => core.probeMedia('/m/a.mov'), { path: '/m/a.mov' }],
    ['listLocal', 'list_local', () => core.listLocal('/m'), { path: '/m' }],
    ['loadWatchDirs', 'load_watch_dirs', () => core.loadWatchDirs(), {}],
    ['saveWatchDirs', 'save_watch_dirs', () => core.saveWatchDirs([]), { dirs: [] }],
    ['startCopy', 'start_copy', () => core.startCopy([item], options, 'dropbox'), { items: [item], options, provider: 'dropbox' }],
    ['syncDir', 'sync_dir', () => core.syncDir(syncArgs), syncArgs],
    ['watchStatus', 'watch_status', () => core.watchStatus(scanArgs), scanArgs],
    ['providerLatestCursor', 'provider_latest_cursor', () => core.providerLatestCursor('/A', true, 'dropbox'), { remotePath: '/A', recursive: true, provider: 'dropbox' }],
    ['providerPollChanges', 'provider_poll_changes', () => core.providerPollChanges('c1', 'onedrive'), { cursor: 'c1', provider: 'onedrive' }],
    ['cancelTransfers', 'cancel_transfers', () => core.cancelTransfers(), {}],
    ['readAppVersion', 'plugin:app|version', () => core.readAppVersion().catch(() => ''), {}],
    ['minimizeWindow', 'plugin:window|minimize', () => core.minimizeWindow(), { label: 'main' }],
    ['toggleMaximizeWindow', 'plugin:window|toggle_maximize', () => core.toggleMaximizeWindow(), { label: 'main' }],
    ['hideWindow', 'plugin:window|hide', () => core.hideWindow(), { label: 'main' }],
    ['pickFolder', 'plugin:dialog|open', () => core.pickFolder(), { options: { directory: true, multiple: false } }],
    ['pickFolder at a folder', 'plugin:dialog|open', () => core.pickFolder('/data/copies'), { options: { directory: true, multiple: false, defaultPath: '/data/copies' } }],
  ])('%s sends %s with its exact arguments', async (_, cmd, call, args) => {
    const bridge = install();
    await call();
    expect(bridge.calls).toEqual([{ cmd, args }]);
    // Key order is part of the contract.
    expect(JSON.stringify(bridge.calls[0].args)).toBe(JSON.stringify(args));
  });

  it('passes the answer and the rejection text through unchanged', async () => {
    install((cmd) => (cmd === 'provider_account' ? Promise.resolve({ email: 'x' }) : Promise.reject('not authenticated')));
    await expect(core.providerAccount('dropbox')).resolves.toEqual({ email: 'x' });
    await expect(core.listLocal('/m')).rejects.toBe('not authenticated');
  });

  it.each([
    ['/home/ana', '/home/ana'],
    [null, null],
    [['/a'], null],
    [42, null],
  ])('the folder picker answering %j gives %j', async (answer, path) => {
    install(() => Promise.resolve(answer));
    await expect(core.pickFolder()).resolves.toBe(path);
  });
});

describe('without the shell', () => {
  it('rejects every command and listen without throwing', async () => {
    expect(core.shellPresent()).toBe(false);
    const calls = [core.invokeCommand('list_local', { path: '/' }), core.frameioLoad(), core.readAppVersion(), core.listenEvent('x', () => {})];
    for (const p of calls) await expect(p).rejects.toBeInstanceOf(TypeError);
  });

  it('makes window operations no-ops and the folder picker answer null', async () => {
    await expect(core.minimizeWindow()).resolves.toBeUndefined();
    await expect(core.toggleMaximizeWindow()).resolves.toBeUndefined();
    await expect(core.hideWindow()).resolves.toBeUndefined();
    await expect(core.pickFolder()).resolves.toBeNull();
  });
});

describe('listenEvent', () => {
  it('registers, hands only the payload to the handler, and stops in two steps', async () => {
    const bridge = install();
    const got: unknown[] = [];
    const stop = await core.listenTransferProgress((p) => got.push(p));
    expect(bridge.calls[0]).toEqual({
      cmd: 'plugin:event|listen',
      args: { event: 'transfer-progress', target: { kind: 'Any' }, handler: 1 },
    });
    bridge.emit('transfer-progress', { remote_path: '/a', status: 'done' });
    bridge.emit('watch-scan', { scanId: 's', kind: 'done' });
    expect(got).toEqual([{ remote_path: '/a', status: 'done' }]);

    stop();
    expect(bridge.unlistened).toEqual([{ event: 'transfer-progress', eventId: 102 }]);
    expect(bridge.calls[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'transfer-progress', eventId: 102 } });
    bridge.emit('transfer-progress', { remote_path: '/b', status: 'done' });
    expect(got).toHaveLength(1);
    expect(bridge.callbackCount()).toBe(0);
  });

  it('drops its callback when the shell refuses the listen', async () => {
    const bridge = install();
    bridge.listenRefusal = 'event.listen not allowed';
    await expect(core.listenWatchScan(() => {})).rejects.toBe('event.listen not allowed');
    expect(bridge.callbackCount()).toBe(0);
  });
});
