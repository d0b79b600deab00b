// The end-to-end runner: serves ../dist on 127.0.0.1, opens Debian's headless chromium through
// playwright-core, runs each check of the modules beside it on a fresh page (preview mode, the
// stand-in bridge a check names, or the real core through the headless host when one is
// built), saves screenshots into e2e-output/, and exits non-zero when any check fails.
// `node e2e/run.mjs <text>` runs only the checks whose names contain the text.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { a11yChecks } from './a11y.mjs';
import { autoSyncChecks } from './auto-sync.mjs';
import { coreChecks, makeMediaFolder } from './core-checks.mjs';
import { copyRunChecks, copyRunsShare } from './copy-runs.mjs';
import { forwardingBridge, freePort, startCoreHost } from './core-host.mjs';
import { startFakes } from './fakes.mjs';
import { journeyData } from './journey.mjs';
import { keyboardChecks } from './keyboard.mjs';
import { layoutChecks } from './layout.mjs';
import { listChecks } from './lists.mjs';
import { pairRunChecks } from './pair-runs.mjs';
import { liveChecks } from './live.mjs';
import { previewChecks } from './preview.mjs';
import { serveDir } from './server.mjs';
import { stubBridge } from './stub-bridge.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const only = process.argv[2];
const distDir = join(here, '..', '..', 'dist');
const outDir = join(here, '..', 'e2e-output');
rmSync(outDir, { recursive: true, force: true });
mkdirSync(outDir, { recursive: true });

// Each entry of a module: { stub, check } (`stub` null: preview mode) or { core: true, check }
// (with `demo: true`, preview mode inside a page whose bridge reaches the real core); with
// `clock: true` the page's time passes only when the check runs it on (`page.clock`).
const suites = [previewChecks, liveChecks, listChecks, keyboardChecks, layoutChecks, a11yChecks];
const runs = suites.flatMap((suite) => Object.entries(suite).map(([name, entry]) => ({ name, ...entry })));

// The real core through a test bridge: every core command goes to the headless core host
// over JSON lines and its events come back to the page; the providers are loopback fakes.
const coreHostPath = process.env.QUARLANE_CORE_HOST ?? join(here, '..', '..', 'build-page', 'tools', 'core-host', 'core-host');
const withCore = existsSync(coreHostPath);

const server = await serveDir(distDir);
const profile = mkdtempSync(join(tmpdir(), 'quarlane-e2e-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1100, height: 720 },
  args: [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ],
});

let core = null;
let fakes = null;
let currentPage = null;
const coreContext = { cleanup: [] };
if (withCore) {
  // The Dropbox tree starts empty: its checks add their own files.
  const data = { ...journeyData(), dropbox: {} };
  fakes = await startFakes({ ...data, frameio: [data.frameio, copyRunsShare] });
  const appData = mkdtempSync(join(tmpdir(), 'quarlane-app-data-'));
  // The sign-in listener gets a port of its own, so no other sign-in on this machine meets it.
  const listenPort = await freePort();
  const flags = ['--app-data', appData, '--listen-port', String(listenPort)];
  for (const [name, url] of Object.entries(fakes.endpoints)) flags.push('--base', `${name}=${url}`);
  core = startCoreHost(coreHostPath, flags);
  core.onEvent((event, payload) => {
    currentPage?.evaluate(([e, p]) => window.__coreEvent?.(e, p), [event, payload]).catch(() => {});
  });
  Object.assign(coreContext, { core, fakes, listenPort, data, outDir, mediaDir: makeMediaFolder() });
  coreContext.cleanup.push(appData, coreContext.mediaDir);
  for (const suite of [coreChecks, copyRunChecks, pairRunChecks, autoSyncChecks]) runs.push(...Object.entries(suite).map(([name, entry]) => ({ name, ...entry })));
  await context.exposeBinding('__coreInvoke', (_source, cmd, args) => core.call(cmd, args));
} else {
  console.log(`  skip  real-core checks (no core host at ${coreHostPath})`);
}

let failed = 0;
let ran = 0;
try {
  for (const [index, { name, check, core: viaCore = false, stub = null, demo = false, clock = false }] of runs.entries()) {
    if (only !== undefined && !name.includes(only)) continue;
    ran++;
    const live = viaCore || stub !== null;
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    try {
      currentPage = viaCore ? page : null;
      // A check that moves the page's time itself gets a clock that runs only when it says.
      if (clock) await page.clock.install();
      if (viaCore) await page.addInitScript(forwardingBridge);
      else if (live) await page.addInitScript(stubBridge, stub);
      await page.goto(live && !demo ? server.url : `${server.url}?demo`);
      await page.locator('.cf-panes').waitFor({ timeout: 10000 });
      await check(page, coreContext);
      if (errors.length > 0) throw new Error(`page errors: ${errors.join('; ')}`);
      console.log(`  ok    ${name}`);
    } catch (e) {
      failed++;
      console.log(`  FAIL  ${name}\n        ${e instanceof Error ? e.message : String(e)}`);
      if (viaCore) console.log(`        core host's last output:\n${core.stderr().split('\n').slice(-15).join('\n')}`);
      await page.screenshot({ path: join(outDir, `failed-${index}.png`) }).catch(() => {});
    } finally {
      await page.close();
    }
  }
} finally {
  await context.close();
  await server.close();
  if (core) await core.close();
  if (fakes) await fakes.close();
  for (const dir of coreContext.cleanup) rmSync(dir, { recursive: true, force: true });
  rmSync(profile, { recursive: true, force: true });
}

console.log(`e2e: ${ran - failed} passed, ${failed} failed (screenshots in ui/e2e-output/)`);
process.exit(failed === 0 ? 0 : 1);
