// Loopback fakes of the providers' services for the journey against the real core: one
// HTTP server on 127.0.0.1 answering the Microsoft token endpoint and Graph (profile,
// listings, ranged content, the change feed), the Dropbox token and account requests, and Frame.io's
// GraphQL with signed ranged downloads. What they serve is data: a OneDrive tree and a
// Frame.io share of files with their bytes; listings carry real QuickXorHash values.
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

/** A share's folders by id, each with its path ("/Name"). */
const shareFolders = (share) => new Map((share.folders ?? []).map((f) => [f.id, { ...f, path: `/${f.name}` }]));

/** Every file of a share: those at its root and those of its folders. */
const shareFiles = (share) => [...share.files, ...(share.folders ?? []).flatMap((f) => f.files)];

/**
/**
 * Starts the fakes. `onedrive`: files by path with their bytes, read at each request (a check
 * may add files); `failing`: paths whose content answers 500 every time; `frameio`: one share
 * or a list of shares, each { shareId, name, files: [{ id, name, bytes }], folders?: [{ id,
 * name, files }] } (a folder may hold two files of one name, as Frame.io allows).
 * Resolves to { base, endpoints (the core host's --base values), approve, gate, holdListing,
 * changeFeed, close }.
 */
export async function startFakes({ onedrive, failing = [], frameio, account }) {
  const shares = Array.isArray(frameio) ? frameio : [frameio];
  const gates = new Map();
  const listingHolds = new Map();
  // The OneDrive change feed: each poll of a delta link waits until `changeFeed.answer`.
  const feed = { waiting: [], pollWaiters: [], next: 1, expiredBelow: 0 };
  let expected = null;
  let base = '';

  const deltaLink = () => `${base}/graph/delta/${feed.next++}`;

  // An expired delta link, as Graph answers it: HTTP 410 Gone with the error code
  // "resyncRequired" and a Location header holding a link that starts a fresh enumeration
  // ("Scan for changes" / delta: "410 Gone ... resyncRequired", Microsoft Graph driveItem
  // delta documentation). Every poll of an expired link gets it again.
  const resyncRequired = (res) =>
    res
      .writeHead(410, { 'content-type': 'application/json', location: `${base}/graph/me/drive/root/delta` })
      .end(JSON.stringify({ error: { code: 'resyncRequired', message: 'Resync required. Replace any local items with the server\'s version (including deletes) if you\'re sure that the service was up to date with your local changes when you last sync\'d. Upload any local changes that the server doesn\'t know about.' } }));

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
    if (path === '/me/drive/root/delta') return json(res, { value: [], '@odata.deltaLink': deltaLink() });
    if (path.startsWith('/delta/')) {
      if (Number(path.slice('/delta/'.length)) < feed.expiredBelow) return resyncRequired(res);
      feed.waiting.push((changes) =>
        changes === 'expired' ? resyncRequired(res) : json(res, { value: changes ? changedItems(folders) : [], '@odata.deltaLink': deltaLink() }));
      for (const polled of feed.pollWaiters.splice(0)) polled();
      return;
    }
    // A folder's item by its path, as a cursor asks for the watched folder's id.
    const item = /^\/me\/drive\/root(?::(.*))?$/.exec(path);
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
      const gate = gates.get(file);
      if (gate) return gate.then(() => sendRange(req, res, onedrive[file]));
      return sendRange(req, res, onedrive[file]);
    }
    json(res, { error: { code: 'itemNotFound' } }, 404);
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
    // Dropbox is never signed in during the journey: its token and account requests refuse.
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
    changeFeed: {
      /** Resolves once a poll of the change feed waits for its answer. */
      polled: () => (feed.waiting.length > 0 ? Promise.resolve() : new Promise((resolve) => feed.pollWaiters.push(resolve))),
      /** Answers the polls waiting: something changed, or nothing. */
      answer: (changes) => {
        for (const answer of feed.waiting.splice(0)) answer(changes);
      },
      /** Every delta link handed out so far expires (the polls waiting are refused at once); links handed out later work. */
      expire: () => {
        feed.expiredBelow = feed.next;
        for (const answer of feed.waiting.splice(0)) answer('expired');
      },
    },
    /** Holds every content request of a path until the returned release is called. */
    gate(path) {
      let release;
      gates.set(path, new Promise((resolve) => (release = resolve)));
      return () => {
        gates.delete(path);
        release();
      };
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
