'use strict';
// The bot's wake address, the site's lives list and release files, and the command line the C++
// tests use to start the stand-in.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { startServer, HostClient, joinViewer, parseViewerUrl } = require('./helpers');

// The body the host program sends: pretty-printed with a two-space indent.
const tokenBody = (token) => JSON.stringify({ token }, null, 2);

async function post(url, body) {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json; charset=utf-8' },
    body,
  });
  return { status: res.status, text: await res.text() };
}

test('wake address: token checked, then the scripted answers in order, the last one repeated', async () => {
  const s = await startServer({
    appAccess: { token: 'app-tok' },
    bot: {
      answers: [
        { status: 202 },
        { status: 202, body: { state: 'starting' }, delayMs: 20 },
        { status: 200, body: { hostToken: 'host-tok' } },
        { status: 200, raw: '{"hostToken":""}' },
      ],
    },
  });
  try {
    const wake = `${s.site}/bot/wake`;
    assert.deepEqual(await post(wake, tokenBody('other')), { status: 401, text: '{"error":"token desconhecido"}' });
    assert.equal((await post(wake, 'not json')).status, 400);
    assert.equal((await post(wake, '{"token":5}')).status, 400);
    const got = [];
    for (let i = 0; i < 5; i++) got.push(await post(wake, tokenBody('app-tok')));
    assert.deepEqual(got, [
      { status: 202, text: '' },
      { status: 202, text: '{"state":"starting"}' },
      { status: 200, text: '{"hostToken":"host-tok"}' },
      { status: 200, text: '{"hostToken":""}' },
      { status: 200, text: '{"hostToken":""}' },
    ]);
    // refusals with their texts; a new script starts from its first answer
    await s.control('config', { bot: { answers: [{ status: 403, body: { error: 'sem permissão' } }, { status: 401, raw: '' }] } });
    assert.deepEqual(await post(wake, tokenBody('app-tok')), { status: 403, text: '{"error":"sem permissão"}' });
    assert.deepEqual(await post(wake, tokenBody('app-tok')), { status: 401, text: '' });
    // a separate bot token overrides the app token
    await s.control('config', { bot: { token: 'bot-only', answers: [{ status: 202 }] } });
    assert.equal((await post(wake, tokenBody('app-tok'))).status, 401);
    assert.equal((await post(wake, tokenBody('bot-only'))).status, 202);

    // every call is kept with its exact body and content type
    const { requests } = await s.control('requests');
    assert.equal(requests.length, 12);
    assert.deepEqual(requests[3], {
      seq: 4,
      method: 'POST',
      path: '/bot/wake',
      contentType: 'application/json; charset=utf-8',
      contentLength: String(Buffer.byteLength(tokenBody('app-tok'))),
      body: '{\n  "token": "app-tok"\n}',
    });

    // an answer that never comes: the request stays open until the caller gives up
    await s.control('config', { bot: { answers: [{ hang: true }] } });
    const abort = new AbortController();
    const pending = fetch(wake, { method: 'POST', body: tokenBody('bot-only'), signal: abort.signal });
    const logged = await s.control('requests?since=12&wait=5000');
    assert.equal(logged.requests.length, 1);
    abort.abort();
    await assert.rejects(pending, { name: 'AbortError' });
  } finally {
    await s.close();
  }
});

test('wake address without any token configured refuses everyone', async () => {
  const s = await startServer({});
  try {
    assert.equal((await post(`${s.site}/bot/wake`, tokenBody(''))).status, 401);
  } finally {
    await s.close();
  }
});

test('lives list: token checked, running rooms with their watchers, scripted answers', async () => {
  const s = await startServer({ appAccess: { token: 'app-tok' }, hostName: 'Zé' });
  try {
    const lives = `${s.site}/api/app/lives`;
    assert.deepEqual(await post(lives, tokenBody('x')), { status: 401, text: '{"error":"token desconhecido"}' });
    assert.deepEqual(await post(lives, tokenBody('app-tok')), { status: 200, text: '{"lives":[]}' });

    const a = await HostClient.connect(s.ws);
    const roomA = parseViewerUrl((await a.createRoom()).viewerUrl);
    const b = await HostClient.connect(s.ws);
    const roomB = parseViewerUrl((await b.createRoom()).viewerUrl);
    const viewer = await joinViewer(s.ws, roomA, 'Ana');
    a.send({ type: 'admit', viewerId: (await viewer.next('waiting')).viewerId });
    await a.next('join-request');
    await a.next('viewer-joined');
    b.send({ type: 'close-room' });
    await b.next('room-closed');
    const listed = JSON.parse((await post(lives, tokenBody('app-tok'))).text);
    // the listed token is the watch value that opens the room's page
    assert.deepEqual(listed, { lives: [{ room: roomA.room, host: 'Zé', viewers: 1, token: roomA.v }] });
    assert.notEqual(roomA.room, roomB.room);

    await s.control('config', { lives: { answer: { status: 429, body: { error: 'devagar' } } } });
    assert.deepEqual(await post(lives, tokenBody('app-tok')), { status: 429, text: '{"error":"devagar"}' });
    await s.control('config', { lives: { answer: null, token: 'site-only' } });
    assert.equal((await post(lives, tokenBody('app-tok'))).status, 401);
    assert.equal((await post(lives, tokenBody('site-only'))).status, 200);
    a.close();
    b.close();
  } finally {
    await s.close();
  }
});

test('release files: manifest with the digest of the served bytes, overrides, none published', async () => {
  const s = await startServer({});
  try {
    const manifest = `${s.site}/app/version.json`;
    const exe = `${s.site}/app/Corvalumetrix.exe`;
    assert.equal((await fetch(manifest)).status, 404);
    assert.equal((await fetch(exe)).status, 404);

    const bytes = crypto.randomBytes(3000);
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'cvx-release-')), 'new.exe');
    fs.writeFileSync(file, bytes);
    const sources = [
      { file },
      { contentBase64: bytes.toString('base64') },
    ];
    for (const source of sources) {
      await s.control('config', { release: { version: 28, ...source } });
      const m = await (await fetch(manifest)).json();
      const body = Buffer.from(await (await fetch(exe)).arrayBuffer());
      assert.deepEqual(body, bytes);
      assert.deepEqual(m, { version: 28, sha256: crypto.createHash('sha256').update(bytes).digest('hex') });
    }
    await s.control('config', { release: { version: 29, content: 'abc', sha256: 'F'.repeat(64) } });
    assert.deepEqual(await (await fetch(manifest)).json(), { version: 29, sha256: 'F'.repeat(64) });
    assert.equal(await (await fetch(exe)).text(), 'abc');
    await s.control('config', { release: { version: 29, content: 'abc', manifest: '{"version":"29"}', delayMs: 20 } });
    assert.equal(await (await fetch(manifest)).text(), '{"version":"29"}');
    assert.equal((await s.control('config', { release: { version: 29 } })).status, 400);
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
  } finally {
    await s.close();
  }
});

test('command line: config file, port file, listening line, stops on SIGTERM', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cvx-server-'));
  try {
    const config = path.join(dir, 'config.json');
    const portFile = path.join(dir, 'port');
    fs.writeFileSync(config, JSON.stringify({ hostName: 'Bia', linkToken: 'lt' }));
    const child = spawn(process.execPath, [path.join(__dirname, '..', 'community-server', 'server.js'), '--config', config, '--port-file', portFile], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
    const first = await new Promise((resolve) => {
      let out = '';
      child.stdout.on('data', (d) => {
        out += d;
        if (out.includes('\n')) resolve(out.split('\n')[0]);
      });
    });
    const line = JSON.parse(first);
    assert.equal(line.event, 'listening');
    assert.equal(fs.readFileSync(portFile, 'utf8'), `${line.port}\n`);
    const host = await HostClient.connect(`ws://127.0.0.1:${line.port}`);
    const created = await host.createRoom({ type: 'create-room', linkToken: 'lt', app: true });
    assert.equal(created.hostName, 'Bia');
    host.close();
    child.kill('SIGTERM');
    assert.equal(await exited, 0);

    // a bad config is refused with a message and exit code 2
    fs.writeFileSync(config, JSON.stringify({ relay: 'never' }));
    const bad = spawn(process.execPath, [path.join(__dirname, '..', 'community-server', 'server.js'), '--config', config], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let err = '';
    bad.stderr.on('data', (d) => {
      err += d;
    });
    assert.equal(await new Promise((resolve) => bad.on('exit', resolve)), 2);
    assert.match(err, /"relay" must be/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
