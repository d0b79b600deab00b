// The headless core host as a child process speaking JSON lines, and the test bridge that
// puts it behind the page: every core command goes to the host, every host event comes
// back to the page's listeners; only the shell's own "plugin:…" commands are answered here.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { createInterface } from 'node:readline';

/** A port on 127.0.0.1 that nothing listens on right now. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

/**
 * Starts the host with `flags`. `call` sends one command and resolves to { ok } or { err };
 * `onEvent` sets the receiver of host events (event, payload); `nextOpenUrl` resolves to the
 * next address the host would open in the browser.
 */
export function startCoreHost(path, flags = []) {
  const child = spawn(path, flags, { stdio: ['pipe', 'pipe', 'pipe'] });
  const waiting = new Map();
  const openUrls = [];
  const urlWaiters = [];
  let receiver = () => {};
  let next = 1;
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr = (stderr + chunk).slice(-20000);
  });
  createInterface({ input: child.stdout }).on('line', (line) => {
    const msg = JSON.parse(line);
    if ('event' in msg) return receiver(msg.event, msg.payload);
    if ('open_url' in msg) {
      const waiter = urlWaiters.shift();
      return waiter ? waiter(msg.open_url) : openUrls.push(msg.open_url);
    }
    const settle = waiting.get(msg.id);
    if (!settle) return;
    waiting.delete(msg.id);
    settle('err' in msg ? { err: msg.err } : { ok: msg.ok });
  });
  return {
    call(cmd, args) {
      const id = next++;
      child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      return new Promise((resolve) => waiting.set(id, resolve));
    },
    onEvent(fn) {
      receiver = fn;
    },
    nextOpenUrl: () =>
      openUrls.length > 0 ? Promise.resolve(openUrls.shift()) : new Promise((resolve) => urlWaiters.push(resolve)),
    /** The host's last lines of standard error, for a failure report. */
    stderr: () => stderr,
    close: () => new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.on('exit', resolve);
      child.stdin.end();
      // Calls that never answer (a sign-in still waiting) would keep the host alive.
      setTimeout(() => child.kill('SIGTERM'), 5000).unref();
    }),
  };
}

/**
 * The page side of the test bridge, injected at document start as the shell injects its own:
 * core commands go through the exposed `__coreInvoke`; the folder picker answers
 * `window.__pickAnswer`; `window.__coreEvent(event, payload)` delivers a host event to the
 * listeners registered through "plugin:event|listen", as the shell does. `window.__calls`
 * records the commands sent and `window.__delivered` the events with their listener counts.
 */
export const forwardingBridge = () => {
  window.__calls = [];
  window.__pickAnswer = null;
  const callbacks = new Map();
  const listeners = new Map();
  let nextCallback = 1;
  let nextEvent = 1;
  const shell = {
    'plugin:app|version': () => '1.2.2',
    'plugin:dialog|open': () => window.__pickAnswer,
    'plugin:updater|check': () => null,
    'plugin:window|minimize': () => null,
    'plugin:window|toggle_maximize': () => null,
    'plugin:window|hide': () => null,
    'plugin:event|listen': (args) => {
      const id = nextEvent++;
      listeners.set(id, { event: args.event, handler: args.handler });
      return id;
    },
    'plugin:event|unlisten': (args) => {
      listeners.delete(args.eventId);
      return null;
    },
  };
  window.__QUARLANE__ = {
    invoke(cmd, args) {
      window.__calls.push([cmd, args]);
      if (cmd.startsWith('plugin:')) {
        const answer = shell[cmd];
        return answer ? Promise.resolve(answer(args)) : Promise.reject(`Command ${cmd} not found`);
      }
      return window.__coreInvoke(cmd, args).then((r) => ('err' in r ? Promise.reject(r.err) : r.ok));
    },
    listen(event, cb) {
      const id = nextCallback++;
      callbacks.set(id, cb);
      return id;
    },
    unlisten(event, id) {
      const entry = listeners.get(id);
      if (entry && entry.event === event) {
        callbacks.delete(entry.handler);
        listeners.delete(id);
      } else {
        callbacks.delete(id);
      }
    },
  };
  // Each delivery is recorded with the number of listeners that received it.
  window.__delivered = [];
  window.__coreEvent = (event, payload) => {
    let heard = 0;
    for (const [id, entry] of listeners) {
      const cb = entry.event === event ? callbacks.get(entry.handler) : undefined;
      if (cb) {
        heard++;
        cb({ event, id, payload });
      }
    }
    window.__delivered.push({ event, payload, heard });
  };
};
