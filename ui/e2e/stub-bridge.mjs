// The stand-in bridge of the live-mode checks that need no core: canned answers in the core's
// shapes, and `window.__emit` to deliver a core event as the shell does.

// A stand-in for the shell's bridge, injected at document start as the shell does, for one
// look at the live mode: nothing signed in, then a sign-in through the connect dialog.
// `listed`: the number of entries the folder listing answers (0: a small folder);
// `connectRefusal`: the first sign-in fails with this text; `listRefusal`: listings fail so.
// `remote`, `local`, `watches`, `frameio`: the answers of the remote and local listings, of the
// saved watch list and of the saved Frame.io shares, in the core's shapes, in place of the
// small defaults; `watchFiles`: the answer of every watch scan (none: scans are refused).
export const stubBridge = ({
  listed = 0, connectRefusal = null, listRefusal = null, remote = null, local = null, watches = [],
  frameio = { shares: [], active: null }, watchFiles = null,
} = {}) => {
  const callbacks = new Map();
  let refuseConnect = connectRefusal !== null;
  let next = 1;
  window.__calls = [];
  const entry = (path, name, kind, size) => ({
    path, id: null, name, kind, size, content_hash: kind === 'file' ? 'a1b2c3d4e5f6' : null,
    modified: kind === 'file' ? '2026-06-14T21:47:00Z' : null,
  });
  const answers = {
    provider_account: () => Promise.resolve(null),
    frameio_load: () => Promise.resolve(frameio),
    'plugin:app|version': () => Promise.resolve('1.2.2'),
    load_watch_dirs: () => Promise.resolve(watches),
    save_watch_dirs: () => Promise.resolve(null),
    provider_connect: () => {
      if (refuseConnect) {
        refuseConnect = false;
        return Promise.reject(connectRefusal);
      }
      return new Promise((resolve) => setTimeout(() => resolve({
        account_id: 'id', email: 'ana@example.com', display_name: 'Ana', root_namespace_id: null,
      }), 300));
    },
    provider_list_folder: () => listRefusal !== null ? Promise.reject(listRefusal) : Promise.resolve(remote ?? (listed > 0
      ? Array.from({ length: listed }, (_, i) => {
        const name = `clip${String(i).padStart(4, '0')}.mov`;
        return entry(`/${name}`, name, 'file', 1024 * (i + 1));
      })
      : [entry('/Shoot', 'Shoot', 'folder', null), entry('/a.mov', 'a.mov', 'file', 5 * 1024 ** 3)])),
    list_local: () => Promise.resolve(local ?? [{ path: '/m/a.mov', name: 'a.mov', kind: 'file', size: 1, modified: null }]),
    'plugin:dialog|open': () => Promise.resolve('/m'),
    'plugin:updater|check': () => Promise.resolve({ version: '1.3.0', currentVersion: '1.2.2' }),
    start_copy: () => Promise.resolve(0),
    sync_dir: () => Promise.resolve({ total: 0, to_copy: 0, copied: 0, skipped: 0, failed: 0 }),
    cancel_transfers: () => Promise.resolve(null),
    ...(watchFiles !== null && { watch_status: () => Promise.resolve(watchFiles) }),
    'plugin:event|listen': () => Promise.resolve(next++),
    'plugin:event|unlisten': () => Promise.resolve(null),
  };
  window.__QUARLANE__ = {
    invoke(cmd, args) {
      window.__calls.push([cmd, args]);
      const answer = answers[cmd];
      return answer ? answer(args) : Promise.reject(`Command ${cmd} not found`);
    },
    listen(event, cb) {
      const id = next++;
      callbacks.set(id, { event, cb });
      return id;
    },
    unlisten() {},
  };
  // Delivers a core event to the page's listeners, as the shell does.
  window.__emit = (event, payload) => {
    for (const [id, entry] of callbacks) if (entry.event === event) entry.cb({ event, id, payload });
  };
};
