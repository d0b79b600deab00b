// Loopback fakes of the providers' services for the journey against the real core: one
// HTTP server on 127.0.0.1 answering the Microsoft token endpoint and Graph (profile,
// listings, ranged content, the change feed), Dropbox (token, account, listings, the change
// cursor and its long poll, ranged downloads) and Frame.io's GraphQL with signed ranged
// downloads. What they serve is data: a OneDrive and a Dropbox tree and Frame.io shares of
// files with their bytes; listings carry real QuickXorHash and Dropbox content hashes. Each
// change feed answers what changed after its cursor, as the services do: a file changed
// through `change` is told to the polls of every cursor taken before it.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';

/** QuickXorHash of bytes, as Graph reports it: bit k of byte i flips bit (11i + k) mod 160. */
export function quickXorHash(bytes) {
  const cell = new Uint8Array(20);
  for (let i = 0; i < bytes.length; i++) {
    const bit = (11 * (i % 160)) % 160;
    const at = bit >> 3;
    const shift = bit & 7;
    cell[at] ^= (bytes[i] << shift) & 0xff;
    if (shift > 0) cell[(at + 1) % 20] ^= bytes[i] >> (8 - shift);
  }
  let length = BigInt(bytes.length);
  for (let b = 0; b < 8; b++, length >>= 8n) cell[12 + b] ^= Number(length & 0xffn);
  return Buffer.from(cell).toString('base64');
}

/** Deterministic bytes of a given length, different for each seed. */
export function sampleBytes(seed, length) {
  const out = Buffer.alloc(length);
  let x = 0;
  for (const c of seed) x = (x * 31 + c.charCodeAt(0)) >>> 0;
  for (let i = 0; i < length; i++) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0;
    out[i] = x >>> 16;
  }
  return out;
}

/**
 * Dropbox's content hash: SHA-256 of the SHA-256 digests of the file's 4 MiB blocks, in hex
 * ("Content hash", Dropbox developer documentation).
 */
export function dropboxContentHash(bytes) {
  const blocks = [];
  for (let at = 0; at < bytes.length; at += 4 * 1024 * 1024) {
    blocks.push(createHash('sha256').update(bytes.subarray(at, at + 4 * 1024 * 1024)).digest());
  }
  return createHash('sha256').update(Buffer.concat(blocks)).digest('hex');
}

const base64url = (buf) => buf.toString('base64url');

/** The folders of a tree of files keyed by path ("/A/b.mov"): every proper prefix. */
function foldersOf(files) {
  const folders = new Set(['']);
  for (const path of Object.keys(files)) {
    const parts = path.split('/').slice(1, -1);
    for (let i = 1; i <= parts.length; i++) folders.add(`/${parts.slice(0, i).join('/')}`);
  }
  return folders;
}

/** The direct children of a folder ('' is the root): [name, path, isFolder]. */
function childrenOf(files, folders, folder) {
  const out = [];
  for (const path of [...folders, ...Object.keys(files)]) {
    if (path === '' || path === folder) continue;
    const slash = path.lastIndexOf('/');
    if (path.slice(0, slash) !== folder) continue;
    out.push([path.slice(slash + 1), path, folders.has(path)]);
  }
  return out.sort((a, b) => a[0].localeCompare(b[0]));
}

/** A reply to a Range header over the bytes: 206 with the slice, or 416. */
function sendRange(req, res, bytes) {
  const m = /^bytes=(\d+)-(\d+)$/.exec(req.headers.range ?? '');
  if (!m) return res.writeHead(200, { 'content-length': bytes.length }).end(bytes);
  const start = Number(m[1]);
  const end = Math.min(Number(m[2]), bytes.length - 1);
  if (start > end) return res.writeHead(416).end();
  res.writeHead(206, { 'content-range': `bytes ${start}-${end}/${bytes.length}`, 'content-length': end - start + 1 });
  res.end(bytes.subarray(start, end + 1));
}

const readBody = (req) =>
  new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });

const json = (res, value, status = 200) =>
  res.writeHead(status, { 'content-type': 'application/json' }).end(JSON.stringify(value));

/**
 * A change feed: the cursors (links) handed out, each with the version of the data it was
 * taken at, and the polls waiting for their answer. A poll of a cursor taken before the last
 * change is answered at once; otherwise it waits for a change or for the check to answer it.
 */
function newFeed() {
  const feed = {
    version: 0,
    links: [],
    waiting: [],
    pollWaiters: [],
    // When each cursor request came, and each poll answered as reset (ms of the clock).
    cursorTimes: [],
    resetTimes: [],
    /** A new cursor at the data of now; its number. */
    issue() {
      feed.links.push(feed.version);
      return feed.links.length - 1;
    },
    cursorOf: (link) => `dbx-cursor-${link}`,
    linkOf(cursor) {
      const m = /^dbx-cursor-(\d+)$/.exec(cursor);
      return m && Number(m[1]) < feed.links.length ? Number(m[1]) : null;
    },
    poll(link, answer) {
      if (feed.links[link] < feed.version) return answer(true);
      feed.waiting.push(answer);
      for (const polled of feed.pollWaiters.splice(0)) polled();
    },
    polled: () => (feed.waiting.length > 0 ? Promise.resolve() : new Promise((resolve) => feed.pollWaiters.push(resolve))),
    answerAll(changes) {
      for (const answer of feed.waiting.splice(0)) answer(changes);
    },
    changed() {
      feed.version++;
      feed.answerAll(true);
    },
  };
  return feed;
}

/** A share's folders by id, each with its path ("/Name"). */
const shareFolders = (share) => new Map((share.folders ?? []).map((f) => [f.id, { ...f, path: `/${f.name}` }]));

/** Every file of a share: those at its root and those of its folders. */
const shareFiles = (share) => [...share.files, ...(share.folders ?? []).flatMap((f) => f.files)];

/**
 * Starts the fakes. `onedrive` and `dropbox`: files by path with their bytes, read at each
 * request (a check may add files; `change` also tells the change feeds); `failing`: OneDrive
 * paths whose content answers 500 every time; `gone`: OneDrive paths whose content answers
 * 404 (the file was removed: no retry), kept in the returned `gone`; `frameio`: one share or
 * a list of shares, each { shareId, name, files: [{ id, name, bytes }], folders?: [{ id, name,
 * files }] } (a folder may hold two files of one name, as Frame.io allows). Resolves to {
 * base, endpoints (the core host's --base values), approve, gate, holdListing, gone, change,
 * changeFeed, dropboxFeed, close }.
 */
export async function startFakes({ onedrive, dropbox = {}, failing = [], gone = [], frameio, account }) {
  const shares = Array.isArray(frameio) ? frameio : [frameio];
  const removed = new Set(gone);
  const gates = new Map();
  const listingHolds = new Map();
  // The OneDrive change feed: a poll of a delta link taken before a `change` answers that
  // change at once; otherwise it waits until `changeFeed.answer`, or until a change comes.
  // `resetAll` answers every poll as an expired link; `dropCursors` drops the connection of
  // that many of the next cursor requests.
  const feed = newFeed();
  feed.expiredBelow = 0;
  feed.resetAll = false;
  feed.dropCursors = 0;
  // The Dropbox change feed: cursors of get_latest_cursor, polled by the long poll.
  const dbxFeed = newFeed();
  let expected = null;
  let base = '';

  const deltaLink = () => `${base}/graph/delta/${feed.issue()}`;

  // An expired delta link, as Graph answers it: HTTP 410 Gone with the error code
  // "resyncRequired" and a Location header holding a link that starts a fresh enumeration
  // ("Scan for changes" / delta: "410 Gone ... resyncRequired", Microsoft Graph driveItem
  // delta documentation). Every poll of an expired link gets it again.
  const resyncRequired = (res) => {
    feed.resetTimes.push(Date.now());
    return res
      .writeHead(410, { 'content-type': 'application/json', location: `${base}/graph/me/drive/root/delta` })
      .end(JSON.stringify({ error: { code: 'resyncRequired', message: 'Resync required. Replace any local items with the server\'s version (including deletes) if you\'re sure that the service was up to date with your local changes when you last sync\'d. Upload any local changes that the server doesn\'t know about.' } }));
  };

  /** Waits while a listing of `path` is held; tells the hold that its listing was asked for. */
  const heldListing = async (path) => {
    const hold = listingHolds.get(path);
    if (!hold) return;
    hold.asked();
    await hold.released;
  };

  // Graph places delta items by id only (parentReference carries no path): a change is told
  // as a new item in every folder, so any watched folder sees it.
  const folderId = (folder) => `folder:${folder}`;
  const changedItems = (folders) =>
    [...folders].map((folder) => ({ id: `changed:${folder}`, parentReference: { id: folderId(folder) } }));

  const graph = (req, res, path) => {
    const folders = foldersOf(onedrive);
    if (path === '/me') return json(res, { id: account.id, displayName: account.name, mail: account.email });
    if (path === '/me/drive/root/delta') {
      feed.cursorTimes.push(Date.now());
      // A connection lost before the answer, as a network that drops does.
      if (feed.dropCursors > 0) {
        feed.dropCursors--;
        return req.socket.destroy();
      }
      return json(res, { value: [], '@odata.deltaLink': deltaLink() });
    }
    if (path.startsWith('/delta/')) {
      const link = Number(path.slice('/delta/'.length));
      if (feed.resetAll || link < feed.expiredBelow) return resyncRequired(res);
      return feed.poll(link, (changes) =>
        changes === 'expired' ? resyncRequired(res) : json(res, { value: changes ? changedItems(folders) : [], '@odata.deltaLink': deltaLink() }));
    }
    // A folder's item by its path, as a cursor asks for the watched folder's id.
    const item = /^\/me\/drive\/root(?::([^:]*))?$/.exec(path);
    if (item) {
      const folder = item[1] ?? '';
      if (!folders.has(folder)) return json(res, { error: { code: 'itemNotFound' } }, 404);
      return json(res, { id: folderId(folder) });
    }
    const children = /^\/me\/drive\/root(?::(.*):)?\/children$/.exec(path);
    if (children) {
      const folder = children[1] ?? '';
      if (!folders.has(folder)) return json(res, { error: { code: 'itemNotFound' } }, 404);
      return heldListing(folder).then(() => json(res, {
        value: childrenOf(onedrive, folders, folder).map(([name, full, isFolder]) =>
          isFolder
            ? { name, folder: { childCount: 0 } }
            : {
                name,
                size: onedrive[full].length,
                lastModifiedDateTime: '2026-06-14T21:47:00Z',
                file: { hashes: { quickXorHash: quickXorHash(onedrive[full]) } },
              },
        ),
      }));
    }
    const content = /^\/me\/drive\/root:(.*):\/content$/.exec(path);
    if (content && onedrive[content[1]]) {
      const file = content[1];
      if (failing.includes(file)) return res.writeHead(500, { 'content-type': 'text/plain' }).end('storage unavailable');
      if (removed.has(file)) return json(res, { error: { code: 'itemNotFound', message: 'The resource could not be found.' } }, 404);
      const bytes = onedrive[file];
      return gated(file, () => sendRange(req, res, bytes));
    }
    json(res, { error: { code: 'itemNotFound' } }, 404);
  };

  /** Sends once the content of `path` is let through (`gate`): the bytes as they were when asked, though the check removed them meanwhile. */
  const gated = (path, send) => {
    const gate = gates.get(path);
    if (!gate) return send();
    gate.asked();
    return gate.released.then(send);
  };

  // Dropbox's API as its documentation gives it: POST requests with JSON bodies, listings of
  // files ("file") and folders ("folder") with `path_display` and `path_lower`, a content hash
  // per file, a cursor of get_latest_cursor polled by /files/list_folder/longpoll (which holds
  // up to its timeout while nothing changed, then answers {changes}), and /files/download with
  // the path in the Dropbox-API-Arg header and a Range.
  const dropboxEntry = (path, isFolder) => {
    const name = path.slice(path.lastIndexOf('/') + 1);
    const common = { name, path_display: path, path_lower: path.toLowerCase(), id: `id:${path}` };
    if (isFolder) return { '.tag': 'folder', ...common };
    return {
      '.tag': 'file', ...common, size: dropbox[path].length, content_hash: dropboxContentHash(dropbox[path]),
      server_modified: '2026-06-14T21:47:00Z', client_modified: '2026-06-14T21:47:00Z', rev: '015f0000000001',
    };
  };
  const dropboxApi = async (req, res, op) => {
    if (req.headers.authorization !== 'Bearer dropbox-access') {
      return json(res, { error_summary: 'invalid_access_token/', error: { '.tag': 'invalid_access_token' } }, 401);
    }
    const text = await readBody(req);
    const body = text === '' || text === 'null' ? {} : JSON.parse(text);
    if (op === '/users/get_current_account') {
      return json(res, {
        account_id: 'dbid:fake', email: 'dbx@example.com', name: { display_name: 'Dee Box', given_name: 'Dee', surname: 'Box' },
      });
    }
    const folders = foldersOf(dropbox);
    const folder = (body.path ?? '').replace(/\/+$/, '');
    if (op === '/files/list_folder' || op === '/files/list_folder/get_latest_cursor') {
      if (folder !== '' && !folders.has(folder)) return json(res, { error_summary: 'path/not_found/', error: { '.tag': 'path' } }, 409);
      if (op === '/files/list_folder/get_latest_cursor') return json(res, { cursor: dbxFeed.cursorOf(dbxFeed.issue()) });
      const below = [...folders, ...Object.keys(dropbox)].filter((p) =>
        p !== '' && p !== folder && p.startsWith(`${folder}/`) && (body.recursive || p.lastIndexOf('/') === folder.length));
      return json(res, { entries: below.map((p) => dropboxEntry(p, folders.has(p))), cursor: 'listing-done', has_more: false });
    }
    json(res, { error_summary: 'unknown/' }, 400);
  };
  const dropboxLongpoll = async (req, res) => {
    const { cursor } = JSON.parse(await readBody(req));
    const link = dbxFeed.linkOf(cursor);
    if (link === null) return json(res, { error_summary: 'reset/', error: { '.tag': 'reset' } }, 409);
    dbxFeed.poll(link, (changes) => json(res, { changes: changes === true }));
  };
  const dropboxDownload = (req, res) => {
    if (req.headers.authorization !== 'Bearer dropbox-access') return json(res, { error_summary: 'invalid_access_token/' }, 401);
    const { path } = JSON.parse(req.headers['dropbox-api-arg'] ?? '{}');
    if (!dropbox[path]) return json(res, { error_summary: 'path/not_found/', error: { '.tag': 'path' } }, 409);
    const bytes = dropbox[path];
    return gated(path, () => sendRange(req, res, bytes));
  };
  const dropboxToken = async (req, res) => {
    const form = new URLSearchParams(await readBody(req));
    // A refresh answers a new access token alone: Dropbox's refresh tokens live on.
    if (form.get('grant_type') === 'refresh_token') {
      if (form.get('refresh_token') !== 'dropbox-refresh') return json(res, { error: 'invalid_grant', error_description: 'refresh token is invalid or revoked' }, 400);
      return json(res, { access_token: 'dropbox-access', expires_in: 14400, token_type: 'bearer' });
    }
    const challenge = base64url(createHash('sha256').update(form.get('code_verifier') ?? '').digest());
    if (expected === null || form.get('code') !== expected.code || challenge !== expected.challenge) {
      return json(res, { error: 'invalid_grant', error_description: 'code doesn\'t exist or has expired' }, 400);
    }
    json(res, { access_token: 'dropbox-access', refresh_token: 'dropbox-refresh', expires_in: 14400, token_type: 'bearer', account_id: 'dbid:fake' });
  };

  const microsoftToken = async (req, res) => {
    const form = new URLSearchParams(await readBody(req));
    const verifier = form.get('code_verifier') ?? '';
    const challenge = base64url(createHash('sha256').update(verifier).digest());
    if (expected === null || form.get('code') !== expected.code || challenge !== expected.challenge) {
      return json(res, { error: 'invalid_grant' }, 400);
    }
    json(res, { access_token: 'graph-access', refresh_token: 'graph-refresh', expires_in: 3600, token_type: 'Bearer' });
  };

  const frameioGraphql = async (req, res) => {
    const body = JSON.parse(await readBody(req));
    const authentication = req.headers['x-frameio-share-authentication'];
    const share = shares.find((sh) => authentication === Buffer.from(sh.shareId).toString('base64'));
    if (!share) return json(res, { errors: [{ code: 'UNAUTHENTICATED', message: 'no share' }] });
    const { operationName: op, variables: v } = body;
    if (op === 'GetShareForShareReview') {
      return json(res, { data: { share: { id: share.shareId, __typename: 'Share', name: share.name } } });
    }
    if (op === 'GetShareAssets') {
      const fileNode = (f) => ({
        id: f.id, __typename: 'VideoAsset', name: f.name, media: { original: { filesizeInBytes: f.bytes.length } },
      });
      const inShare = shareFolders(share);
      const folder = v.folderId === null ? null : inShare.get(v.folderId);
      const nodes = v.folderId === null
        ? [
            ...[...inShare.values()].map((f) => ({ id: f.id, __typename: 'FolderAsset', name: f.name, itemCount: f.files.length })),
            ...share.files.map(fileNode),
          ]
        : (folder?.files ?? []).map(fileNode);
      if (folder) await heldListing(folder.path);
      return json(res, { data: { share: { id: share.shareId, __typename: 'Share', assets: {
        nodes, pageInfo: { hasNextPage: false, endOffset: nodes.length }, totalCount: nodes.length,
      } } } });
    }
    if (op === 'GetAssetsForDownload') {
      const assets = shareFiles(share).filter((f) => v.assetIds.includes(f.id)).map((f) => ({
        id: f.id, __typename: 'VideoAsset', name: f.name,
        media: { original: { downloadUrl: `${base}/signed/${f.id}?sig=fake`, filesizeInBytes: f.bytes.length } },
      }));
      return json(res, { data: { assets } });
    }
    json(res, { errors: [{ code: 'BAD_REQUEST', message: `unknown operation ${op}` }] });
  };

  const server = createServer((req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const path = decodeURIComponent(url.pathname);
    if (path.startsWith('/graph/')) return graph(req, res, path.slice('/graph'.length));
    if (path === '/ms/token' && req.method === 'POST') return microsoftToken(req, res);
    if (path === '/frameio/graphql' && req.method === 'POST') return frameioGraphql(req, res);
    const signed = /^\/signed\/(.+)$/.exec(path);
    const asset = signed && shares.flatMap(shareFiles).find((f) => f.id === signed[1]);
    if (asset) return sendRange(req, res, asset.bytes);
    if (path === '/dropbox/oauth2/token' && req.method === 'POST') return dropboxToken(req, res);
    if (path === '/dropbox/notify/2/files/list_folder/longpoll') return dropboxLongpoll(req, res);
    if (path === '/dropbox/content/2/files/download') return dropboxDownload(req, res);
    if (path.startsWith('/dropbox/api/2/')) return dropboxApi(req, res, path.slice('/dropbox/api/2'.length));
    if (path.startsWith('/dropbox/')) return json(res, { error_summary: 'invalid_access_token/' }, 401);
    res.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;

  return {
    base,
    endpoints: {
      GRAPH_BASE: `${base}/graph`,
      MICROSOFT_TOKEN_URL: `${base}/ms/token`,
      MICROSOFT_AUTHORIZE_URL: `${base}/ms/authorize`,
      DROPBOX_API_BASE: `${base}/dropbox/api/2`,
      DROPBOX_CONTENT_BASE: `${base}/dropbox/content/2`,
      DROPBOX_NOTIFY_BASE: `${base}/dropbox/notify/2`,
      DROPBOX_TOKEN_URL: `${base}/dropbox/oauth2/token`,
      DROPBOX_AUTHORIZE_URL: `${base}/dropbox/oauth2/authorize`,
      FRAMEIO_GRAPHQL_URL: `${base}/frameio/graphql`,
    },
    /** The code the browser will bring back for this authorization URL, and its state. */
    approve(authorizeUrl) {
      const q = new URL(authorizeUrl).searchParams;
      expected = { code: 'journey-code', challenge: q.get('code_challenge') };
      return { code: expected.code, state: q.get('state') };
    },
    /** OneDrive paths whose content answers 404 itemNotFound (a check may add its own). */
    gone: removed,
    /**
     * Writes a file (`bytes` null removes it) of "onedrive" or "dropbox", as another program
     * would: the polls of every cursor taken before it tell the change.
     */
    change(provider, path, bytes) {
      const tree = provider === 'dropbox' ? dropbox : onedrive;
      if (bytes === null) delete tree[path];
      else tree[path] = bytes;
      (provider === 'dropbox' ? dbxFeed : feed).changed();
    },
    changeFeed: {
      /** Resolves once a poll of the change feed waits for its answer. */
      polled: () => feed.polled(),
      /** Answers the polls waiting: something changed, or nothing. */
      answer: (changes) => feed.answerAll(changes),
      /** Every delta link handed out so far expires (the polls waiting are refused at once); links handed out later work. */
      expire: () => {
        feed.expiredBelow = feed.links.length;
        feed.answerAll('expired');
      },
      /** Every poll from now on is answered as an expired link (true), or as before (false). */
      resetEveryPoll: (on) => {
        feed.resetAll = on;
        if (on) feed.answerAll('expired');
      },
      /** The connection of the next `n` cursor requests is dropped before an answer. */
      dropCursorRequests: (n) => {
        feed.dropCursors = n;
      },
      /** When each cursor request came and each poll was answered as reset, so far (ms of the clock). */
      times: () => ({ cursors: [...feed.cursorTimes], resets: [...feed.resetTimes] }),
    },
    dropboxFeed: {
      polled: () => dbxFeed.polled(),
      answer: (changes) => dbxFeed.answerAll(changes),
    },
    /**
     * Holds every content request of a path (OneDrive or Dropbox) until the returned release
     * is called; its `asked` resolves once such a request came.
     */
    gate(path) {
      let asked;
      let letGo;
      const wasAsked = new Promise((resolve) => (asked = resolve));
      gates.set(path, { asked, released: new Promise((resolve) => (letGo = resolve)) });
      const release = () => {
        gates.delete(path);
        letGo();
      };
      release.asked = wasAsked;
      return release;
    },
    /**
     * Holds every listing of a folder (a OneDrive path, or "/Name" of a Frame.io share's
     * folder) until `release` is called; `asked` resolves once such a listing was requested.
     */
    holdListing(path) {
      let asked;
      let release;
      const wasAsked = new Promise((resolve) => (asked = resolve));
      const released = new Promise((resolve) => (release = resolve));
      listingHolds.set(path, { asked, released });
      return {
        asked: wasAsked,
        release() {
          listingHolds.delete(path);
          release();
        },
      };
    },
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
