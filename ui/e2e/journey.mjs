// The page's main journey against the real core: OneDrive sign-in, browsing, a copy of two
// files and a folder, a copy again with archiving, a download that fails, two watches (a
// scan, "Sync now" and its summary) and a Frame.io share. The page runs with the
// forwarding bridge of core-host.mjs; the providers are the loopback fakes of fakes.mjs.
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sampleBytes } from './fakes.mjs';
import { eq, filesBelow, row, rowNames, sameBytes, texts, waitDone, watchFolder, xfer } from './page-helpers.mjs';

/** What the fakes serve: the OneDrive tree (one file always fails) and one Frame.io share. */
export function journeyData() {
  const file = (path, size) => [path, sampleBytes(path, size)];
  const onedrive = Object.fromEntries([
    file('/Shoot/A001.mxf', 2 * 1024 * 1024 + 17),
    file('/Shoot/A002.mxf', 1024 * 1024 + 5),
    file('/Shoot/Audio/take1.wav', 300 * 1024),
    file('/Shoot/Audio/take2.wav', 200 * 1024 + 3),
    file('/Shoot/broken.mxf', 2048),
    file('/Watched/w1.mxf', 64 * 1024),
    file('/Watched/w2.mxf', 96 * 1024),
    file('/Watched/w3.mxf', 128 * 1024),
    file('/Dailies/d1.mxf', 40 * 1024),
    file('/Dailies/d2.mxf', 50 * 1024),
  ]);
  return {
    onedrive,
    failing: ['/Shoot/broken.mxf'],
    account: { id: 'od-1', name: 'Ana Lima', email: 'ana@example.com' },
    frameio: {
      shareId: 'sh-journey',
      name: 'Festival selects',
      files: [
        { id: 'asset-1', name: 'Selects_01.mxf', bytes: sampleBytes('fio-1', 700 * 1024) },
        { id: 'asset-2', name: 'Selects_02.mxf', bytes: sampleBytes('fio-2', 300 * 1024) },
      ],
    },
  };
}

const pane = (name) => `section[aria-label="${name}"]`;

export async function mainJourney(page, { core, fakes, listenPort, data, outDir, cleanup }) {
  const root = mkdtempSync(join(tmpdir(), 'quarlane-journey-'));
  cleanup.push(root);
  const od = data.onedrive;

  // Connect OneDrive: the test plays the browser and brings the code back to the host's listener.
  await page.locator('.cf-rail-prov[data-provider="onedrive"]').click();
  const connect = page.getByRole('dialog', { name: 'Connect OneDrive' });
  await connect.getByRole('button', { name: 'Authorise with OneDrive' }).click();
  const authorizeUrl = await core.nextOpenUrl();
  eq(authorizeUrl.startsWith(`${fakes.endpoints.MICROSOFT_AUTHORIZE_URL}?`), true, 'authorization address');
  const { code, state } = fakes.approve(authorizeUrl);
  const redirect = await fetch(`http://127.0.0.1:${listenPort}/?code=${code}&state=${state}`);
  eq((await redirect.text()).includes("You're all set"), true, 'completion page');
  await connect.getByText('Connected', { exact: true }).waitFor();
  eq(await connect.locator('.cf-connect-done .eg-mono').textContent(), data.account.email, 'connected account');
  await connect.getByRole('button', { name: 'Start browsing' }).click();
  await row(page, 'Remote', 'Shoot').waitFor();
  eq(await rowNames(page, 'Remote'), ['Dailies', 'Shoot', 'Watched'], 'OneDrive root');
  eq(await page.locator('.cf-conn-pill').textContent(), `ODOneDrive · ${data.account.email}`, 'pill after sign-in');
  await page.screenshot({ path: join(outDir, 'journey-connected.png') });

  // Browse into Shoot, choose an empty destination, copy two files and a folder.
  await row(page, 'Remote', 'Shoot').click();
  await row(page, 'Remote', 'broken.mxf').waitFor();
  eq(await rowNames(page, 'Remote'), ['Audio', 'A001.mxf', 'A002.mxf', 'broken.mxf'], 'Shoot listing');
  const dest = join(root, 'Copies');
  mkdirSync(dest);
  await page.evaluate((d) => (window.__pickAnswer = d), dest);
  await page.getByRole('button', { name: 'Choose destination…' }).click();
  await page.locator(`${pane('Local')} .cf-empty`, { hasText: 'Empty folder' }).waitFor();
  await row(page, 'Remote', 'A001.mxf').click();
  await row(page, 'Remote', 'A002.mxf').click();
  await row(page, 'Remote', 'Audio').locator('.cf-checkbox').click();
  const release = fakes.gate('/Shoot/A001.mxf');
  await page.locator('.cf-copy-toolbar').click();
  // A001's download is held by the fake: the dock shows the copy under way.
  await page.locator('.cf-xfer-active[data-transfer="A001.mxf"]').waitFor();
  eq(await page.locator('.cf-dock-expanded').count(), 1, 'the dock opens');
  eq((await page.locator('.cf-dock-status').textContent()).startsWith(' Copying'), true, 'dock summary while copying');
  await page.screenshot({ path: join(outDir, 'journey-copying.png') });
  release();
  const copied = ['A001.mxf', 'A002.mxf', 'take1.wav', 'take2.wav'];
  for (const name of copied) await waitDone(page, name);
  for (const name of copied) {
    eq(await xfer(page, name).locator('.cf-xfer-ok').textContent(), ' Done', `${name} done label`);
    eq(await xfer(page, name).locator('.cf-ck').textContent(), ' Checksum verified', `${name} checksum label`);
  }
  eq(filesBelow(dest).sort(), ['A001.mxf', 'A002.mxf', 'Audio/take1.wav', 'Audio/take2.wav'], 'files on disk');
  for (const [local, remote] of [['A001.mxf', '/Shoot/A001.mxf'], ['A002.mxf', '/Shoot/A002.mxf'],
    ['Audio/take1.wav', '/Shoot/Audio/take1.wav'], ['Audio/take2.wav', '/Shoot/Audio/take2.wav']]) {
    eq(sameBytes(join(dest, local), od[remote]), true, `${local} equals the served bytes`);
  }
  await row(page, 'Local', 'A001.mxf').waitFor();
  await page.screenshot({ path: join(outDir, 'journey-copied.png') });

  // The same file again, over a local copy that was edited: the question, then archiving.
  const edited = Buffer.from('edited locally\n');
  writeFileSync(join(dest, 'A001.mxf'), edited);
  await page.getByRole('button', { name: 'Clear finished' }).click();
  eq(await page.locator('.cf-xfer').count(), 0, 'finished rows cleared');
  await row(page, 'Remote', 'A001.mxf').click();
  await page.locator('.cf-copy-toolbar').click();
  const conflict = page.getByRole('dialog', { name: 'Some files already exist' });
  await conflict.waitFor();
  eq(await conflict.locator('.cf-modal-sub').textContent(), '1 item already in Copies', 'conflict sub line');
  await page.screenshot({ path: join(outDir, 'journey-conflict.png') });
  await conflict.getByRole('button', { name: 'Archive existing' }).click();
  await waitDone(page, 'A001.mxf');
  const archived = filesBelow(join(dest, '_Archive'));
  eq(archived.length, 1, 'one archived version');
  eq(readFileSync(join(dest, '_Archive', archived[0])).equals(edited), true, 'the archive holds the edited file');
  eq(sameBytes(join(dest, 'A001.mxf'), od['/Shoot/A001.mxf']), true, 'A001.mxf replaced by the served bytes');

  // A download that keeps failing ends as a failed row with the core's text.
  await row(page, 'Remote', 'broken.mxf').click();
  await page.locator('.cf-copy-toolbar').click();
  await page.locator('.cf-xfer-failed[data-transfer="broken.mxf"]').waitFor({ timeout: 60000 });
  eq(await xfer(page, 'broken.mxf').locator('.cf-xfer-msg').textContent(),
    'provider API error: HTTP 500 Internal Server Error: storage unavailable', 'failure text');
  eq(filesBelow(dest).includes('broken.mxf'), false, 'nothing left of the failed file');
  await page.screenshot({ path: join(outDir, 'journey-failed.png') });

  // Two watches: Watched (one file equal, one changed, one missing) and Dailies (one equal).
  const watchedDest = join(root, 'Watched');
  mkdirSync(watchedDest);
  writeFileSync(join(watchedDest, 'w1.mxf'), od['/Watched/w1.mxf']);
  writeFileSync(join(watchedDest, 'w2.mxf'), 'an older take\n');
  const dailiesDest = join(root, 'Dailies');
  mkdirSync(dailiesDest);
  writeFileSync(join(dailiesDest, 'd1.mxf'), od['/Dailies/d1.mxf']);
  for (const [folder, local] of [['Watched', watchedDest], ['Dailies', dailiesDest]]) {
    await watchFolder(page, folder, local);
  }
  await page.locator('.cf-tab', { hasText: 'Watches' }).click();
  eq(await texts(page, '.cf-wv-item .cf-wv-item-name'), ['Watched', 'Dailies'], 'watch cards');
  const watched = page.locator('.cf-wv-item', { hasText: 'Watched' });
  const dailies = page.locator('.cf-wv-item', { hasText: 'Dailies' });
  const files = page.locator('.cf-wv-files');
  await watched.locator('.cf-wv-item-status', { hasText: '1 new · 1 changed' }).waitFor();
  eq(await files.locator('.cf-pane-meta .cf-wv-counts').textContent(), '1 new1 changed1 synced', 'scan counts');
  const states = () => files.locator('.cf-row').evaluateAll((rows) =>
    rows.map((r) => [r.dataset.file, r.querySelector('.cf-wv-state .cf-state:last-child')?.textContent.trim()]));
  eq(await states(), [['w1.mxf', 'Synced'], ['w2.mxf', 'Changed'], ['w3.mxf', 'New']], 'file states');
  // The view's scan streamed its messages to the page's listener under the id it sent.
  const streamed = await page.evaluate(() => {
    const scan = window.__calls.find(([cmd, a]) => cmd === 'watch_status' && !a.quick)[1];
    return window.__delivered
      .filter((d) => d.event === 'watch-scan' && d.payload.scanId === scan.scanId && d.heard > 0)
      .map((d) => d.payload.kind)
      .filter((kind) => kind !== 'done');
  });
  eq(streamed, ['list', 'file', 'file', 'file'], 'scan messages heard by the view');
  await page.screenshot({ path: join(outDir, 'journey-watch-scan.png') });

  // Dailies was never scanned in the view: after its run the card shows the run's summary.
  await dailies.getByRole('button', { name: 'Sync now' }).click();
  await dailies.locator('.cf-wv-item-status', { hasText: 'copied' }).waitFor({ timeout: 60000 });
  eq((await dailies.locator('.cf-wv-item-status').textContent()).trim(), '1 copied · 1 skipped · just now', 'run summary');
  eq(sameBytes(join(dailiesDest, 'd2.mxf'), od['/Dailies/d2.mxf']), true, 'd2.mxf copied');
  // The selected watch is scanned again when its run ends.
  await watched.getByRole('button', { name: 'Sync now' }).click();
  await watched.locator('.cf-wv-item-status', { hasText: 'Up to date · 3 files' }).waitFor({ timeout: 60000 });
  eq(await files.locator('.cf-pane-meta .cf-wv-counts').textContent(), '3 synced', 'counts after the run');
  for (const name of ['w1.mxf', 'w2.mxf', 'w3.mxf']) {
    eq(sameBytes(join(watchedDest, name), od[`/Watched/${name}`]), true, `${name} equals the served bytes`);
  }
  await page.screenshot({ path: join(outDir, 'journey-watch-synced.png') });

  // Frame.io: add a share by its link, see it listed, copy one file from it.
  await page.locator('.cf-tab', { hasText: 'Browser' }).click();
  await page.locator('.cf-rail-prov[data-provider="frameio"]').click();
  const shares = page.getByRole('dialog', { name: 'Frame.io shares' });
  await shares.getByLabel('Share link').fill(`https://app.frame.io/share/${data.frameio.shareId}`);
  await shares.getByRole('button', { name: 'Add' }).click();
  await shares.locator('.cf-fio-share-on .cf-fio-share-name', { hasText: data.frameio.name }).waitFor();
  eq(await texts(page, '.cf-fio-share .cf-fio-share-name'), [data.frameio.name], 'listed shares');
  await page.screenshot({ path: join(outDir, 'journey-frameio-shares.png') });
  await shares.getByRole('button', { name: 'Close' }).click();
  await row(page, 'Remote', 'Selects_02.mxf').waitFor();
  eq(await rowNames(page, 'Remote'), ['Selects_01.mxf', 'Selects_02.mxf'], 'share listing');
  const fioDest = join(root, 'Frameio');
  mkdirSync(fioDest);
  await page.evaluate((d) => (window.__pickAnswer = d), fioDest);
  await page.locator(`${pane('Local')} .cf-mini-btn`, { hasText: 'Change…' }).click();
  await page.locator(`${pane('Local')} .cf-empty`, { hasText: 'Empty folder' }).waitFor();
  await row(page, 'Remote', 'Selects_01.mxf').click();
  await page.locator('.cf-copy-toolbar').click();
  await waitDone(page, 'Selects_01.mxf');
  // Frame.io lists no content hash, so the core copies without verifying.
  eq(await xfer(page, 'Selects_01.mxf').locator('.cf-ck').textContent(), ' Not verified', 'unverified label');
  await row(page, 'Local', 'Selects_01.mxf').waitFor();
  eq(filesBelow(fioDest), ['Selects_01.mxf'], 'Frame.io copy on disk');
  eq(sameBytes(join(fioDest, 'Selects_01.mxf'), data.frameio.files[0].bytes), true, 'Selects_01.mxf equals the served bytes');
  await page.screenshot({ path: join(outDir, 'journey-frameio-copied.png') });
}
