// Checks against the real core: the page's bridge forwards every core command to the headless
// core host (core-host.mjs), whose providers are the loopback fakes of fakes.mjs. Each check
// gets the run's context: the host, the fakes, the sign-in port, the fakes' data, the
// screenshot folder, a media folder and a list of folders to remove at the end.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { mainJourney } from './journey.mjs';
import { eq, row, rowNames, texts } from './page-helpers.mjs';

/** A good PNG, a whole MP4, the same MP4 cut inside its media data (movie box last), a text file. */
export function makeMediaFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'quarlane-media-'));
  const run = (cmd, args) => {
    const r = spawnSync(cmd, args, { stdio: 'ignore' });
    if (r.status !== 0) throw new Error(`${cmd} failed making fixtures`);
  };
  run('convert', ['-size', '64x48', 'gradient:red-blue', join(dir, 'good.png')]);
  run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-t', '1',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-y', join(dir, 'whole.mp4')]);
  const whole = readFileSync(join(dir, 'whole.mp4'));
  writeFileSync(join(dir, 'cut.mp4'), whole);
  truncateSync(join(dir, 'cut.mp4'), Math.floor(whole.length / 2));
  writeFileSync(join(dir, 'notes.txt'), 'shot list\n');
  return dir;
}

const checks = {
  async 'real core: a media folder shows Intact, Corrupt and On disk, and the MP4 information dialog'(page, { mediaDir, outDir }) {
    await page.evaluate((d) => (window.__pickAnswer = d), mediaDir);
    await page.getByRole('button', { name: 'Choose destination…' }).click();
    await row(page, 'Local', 'whole.mp4').waitFor();
    const mark = (name) => row(page, 'Local', name).locator('.cf-state');
    await page.waitForFunction(() => document.querySelectorAll('section[aria-label="Local"] .cf-spinner').length === 0);
    eq(await rowNames(page, 'Local'), ['cut.mp4', 'good.png', 'notes.txt', 'whole.mp4'], 'local rows');
    eq(await Promise.all(['good.png', 'cut.mp4', 'notes.txt', 'whole.mp4'].map((n) => mark(n).textContent())),
      ['Intact', 'Corrupt', 'On disk', 'Intact'], 'integrity marks');
    await page.screenshot({ path: join(outDir, 'core-integrity.png') });
    await row(page, 'Local', 'whole.mp4').click();
    const dialog = page.getByRole('dialog', { name: 'whole.mp4' });
    await dialog.getByText('File looks intact.').waitFor();
    const info = await dialog.locator('.cf-info-row').evaluateAll((rows) =>
      rows.map((r) => [...r.children].map((x) => x.textContent).join('=')));
    eq(info.slice(0, 3), ['Codec=H.264 / AVC (avc1)', 'Resolution=320 × 240', 'Frame rate=25 fps'], 'video properties');
    eq(await dialog.locator('.cf-modal-sub').textContent(), 'MP4', 'container');
    await page.screenshot({ path: join(outDir, 'core-file-info.png') });
    await dialog.getByRole('button', { name: 'Close' }).click();
    await row(page, 'Local', 'cut.mp4').click();
    const cut = page.getByRole('dialog', { name: 'cut.mp4' });
    await cut.getByText('Possibly corrupt — this file may not play correctly.').waitFor();
    eq((await texts(page, '.cf-info-issue')).length > 0, true, 'issues listed');
    await page.screenshot({ path: join(outDir, 'core-file-info-corrupt.png') });
  },

  async 'real core: a movie cut short that the probe passes with issues is marked Issues, never Intact, and its information lists every issue'(page, { core, outDir, cleanup }) {
    // The movie box first, then the media data cut short: the probe reads the movie and
    // reports the missing end as issues.
    const dir = mkdtempSync(join(tmpdir(), 'quarlane-cut-movie-'));
    cleanup.push(dir);
    const movie = join(dir, 'short.mp4');
    const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25', '-t', '1',
      '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', '-y', movie], { stdio: 'ignore' });
    if (made.status !== 0) throw new Error('ffmpeg failed making the movie');
    truncateSync(movie, Math.floor(readFileSync(movie).length * 0.6));
    const probed = await core.call('probe_media', { path: movie });
    const answer = typeof probed.ok === 'string' ? JSON.parse(probed.ok) : probed.ok;
    eq(answer.checked === true && answer.ok === true && answer.issues.length > 0, true, `the core passes the movie with issues (${JSON.stringify(answer)})`);

    await page.evaluate((d) => (window.__pickAnswer = d), dir);
    await page.getByRole('button', { name: 'Choose destination…' }).click();
    await row(page, 'Local', 'short.mp4').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('section[aria-label="Local"] .cf-spinner').length === 0);
    eq(await row(page, 'Local', 'short.mp4').locator('.cf-state').textContent(), 'Issues', 'the mark');
    await row(page, 'Local', 'short.mp4').click();
    const dialog = page.getByRole('dialog', { name: 'short.mp4' });
    await dialog.locator('.cf-info-verdict').waitFor();
    eq(await dialog.locator('.cf-info-verdict').textContent(), 'The check found issues — this file may be incomplete.', 'the verdict');
    eq(await dialog.locator('.cf-info-issue').allTextContents(), answer.issues.map((i) => `• ${i}`), 'every issue the probe gave');
    await page.screenshot({ path: join(outDir, 'core-file-info-issues.png') });
  },

  async 'real core: preview mode inside the shell adds, picks and removes Frame.io shares in the page alone, and the core\'s saved list never changes'(page, { core, data, outDir }) {
    const saved = async () => {
      const r = await core.call('frameio_load', {});
      return typeof r.ok === 'string' ? JSON.parse(r.ok) : r.ok;
    };
    const before = await saved();
    await page.locator('.cf-rail-prov[data-provider="frameio"]').click();
    await page.locator('.cf-toolbar button', { hasText: 'Shares' }).click();
    const dialog = page.getByRole('dialog', { name: 'Frame.io shares' });
    const link = `https://app.frame.io/share/${data.frameio.shareId}`;
    await dialog.getByLabel('Share link').fill(link);
    await dialog.getByRole('button', { name: 'Add' }).click();
    await dialog.locator('.cf-fio-share-on').waitFor();
    eq(await saved(), before, 'the core\'s saved share list after an add');
    eq(await dialog.locator('.cf-fio-share-on .cf-fio-share-name').textContent(), data.frameio.shareId, 'the share added, named after its link');
    await dialog.getByLabel('Share link').fill('https://app.frame.io/share/another');
    await dialog.getByRole('button', { name: 'Add' }).click();
    await dialog.locator('.cf-fio-share-on .cf-fio-share-name', { hasText: 'another' }).waitFor();
    await dialog.getByRole('button', { name: 'Remove another' }).click();
    await dialog.locator('.cf-fio-share-on .cf-fio-share-name', { hasText: data.frameio.shareId }).waitFor();
    await page.screenshot({ path: join(outDir, 'preview-shares.png') });
    await dialog.getByTitle('Browse this share').click();
    await dialog.waitFor({ state: 'detached' });
    const sent = await page.evaluate(() => window.__calls.map(([cmd]) => cmd).filter((cmd) => !cmd.startsWith('plugin:')));
    eq(sent, [], 'core commands sent in preview');
    eq(await saved(), before, 'the core\'s saved share list');
  },

  async 'real core: OneDrive sign-in, copies with verification, archiving and a failure, watches, a Frame.io share'(page, ctx) {
    await mainJourney(page, ctx);
  },
};

export const coreChecks = Object.fromEntries(Object.entries(checks).map(([name, check]) => [name, { core: true, demo: name.includes('preview mode'), check }]));
