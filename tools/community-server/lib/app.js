'use strict';
// One HTTP server on 127.0.0.1: the signaling WebSockets, the watch page, the bot's wake
// address, the site's lives list and release files, and the control interface for tests.

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { WebSocketServer } = require('ws');
const { Hub } = require('./hub');
const { defaultConfig, mergeConfig } = require('./config');
const { Relay } = require('./relay');

const kPublic = path.join(__dirname, '..', 'public');
const kMaxBody = 1 << 20;
const kMaxWaitMs = 30000;
const kPages = {
  '/relay': 'relay.html',
  '/dev/host': 'host.html',
  '/static/common.js': 'common.js',
};

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > kMaxBody) {
        reject(new Error('body too large'));
        req.destroy();
      } else chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function sendJson(res, status, value) {
  const body = Buffer.from(JSON.stringify(value), 'utf8');
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': body.length });
  res.end(body);
}

function sendText(res, status, text, type = 'application/json; charset=utf-8') {
  const body = Buffer.from(text, 'utf8');
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': body.length, 'Cache-Control': 'no-store' });
  res.end(body);
}

function parseJsonObject(buf) {
  try {
    const v = JSON.parse(buf.toString('utf8'));
    return typeof v === 'object' && v !== null && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

class CommunityServer {
  constructor(initialConfig = {}, { log } = {}) {
    this.cfg = mergeConfig(defaultConfig(), initialConfig);
    this.port = 0;
    this.requests = []; // every call to the bot and the site, for tests to read
    this.wakeCount = 0;
    this.hanging = new Set();
    this.relayKey = crypto.randomBytes(16).toString('hex');
    this.relay = new Relay({
      site: () => this.site(),
      key: this.relayKey,
      mode: () => this.cfg.relay,
      loopbackOnly: () => this.cfg.loopbackOnly,
      iceServers: () => this.cfg.iceServers,
    });
    this.hub = new Hub({ config: () => this.cfg, site: () => this.site(), relay: this.relay, log });
    this.relay.hub = this.hub;
    this.http = http.createServer((req, res) => {
      this.route(req, res).catch((e) => {
        if (!res.headersSent) sendJson(res, 500, { error: String(e.message || e) });
        else res.destroy();
      });
    });
    this.wss = new WebSocketServer({ noServer: true, maxPayload: 16 << 20 });
    this.http.on('upgrade', (req, socket, head) => this.upgrade(req, socket, head));
  }

  site() {
    return `http://127.0.0.1:${this.port}`;
  }

  listen(port = 0) {
    return new Promise((resolve, reject) => {
      this.http.once('error', reject);
      this.http.listen(port, '127.0.0.1', () => {
        this.port = this.http.address().port;
        resolve(this.port);
      });
    });
  }

  async close() {
    for (const res of this.hanging) res.destroy();
    for (const client of this.wss.clients) client.terminate();
    await this.relay.shutdown();
    await new Promise((resolve) => {
      this.http.close(() => resolve());
      this.http.closeAllConnections();
    });
  }

  // ---------- WebSockets ----------

  upgrade(req, socket, head) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const kinds = { '/ws': 'host', '/viewer': 'viewer', '/relay-ws': 'relay' };
    const kind = kinds[url.pathname];
    if (!kind || (kind === 'relay' && url.searchParams.get('key') !== this.relayKey)) {
      socket.end('HTTP/1.1 404 Not Found\r\n\r\n');
      return;
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => {
      if (kind === 'host') this.acceptHost(ws);
      else if (kind === 'viewer') this.acceptViewer(ws);
      else this.relay.attach(url.searchParams.get('room'), ws, (fn) => this.guard(fn));
    });
  }

  acceptHost(ws) {
    const host = this.hub.addHost({
      sendText: (text) => ws.send(text),
      close: (code, reason) => ws.close(code, reason),
      terminate: () => ws.terminate(),
      // Starts a text frame and resets the TCP connection in its middle.
      reset: () => ws._socket.write(Buffer.from([0x81, 0x7e, 0x01, 0x00, 0x7b]), () => ws._socket.resetAndDestroy()),
    });
    ws.on('message', (data, isBinary) => {
      if (isBinary) {
        host.frames.push({ seq: host.frames.length + 1, text: null, problem: 'binary frame' });
        return;
      }
      this.guard(() => this.hub.hostFrame(host, data.toString('utf8')));
    });
    ws.on('close', (code) => this.guard(() => this.hub.hostGone(host, `closed ${code}`)));
    ws.on('error', () => this.guard(() => this.hub.hostGone(host, 'error')));
  }

  acceptViewer(ws) {
    const viewer = this.hub.addViewer((msg) => {
      if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(msg));
    });
    ws.on('message', (data) => {
      let msg;
      try {
        msg = JSON.parse(data.toString('utf8'));
      } catch {
        viewer.deliver({ type: 'error', message: 'JSON inválido' });
        return;
      }
      if (msg === null || typeof msg !== 'object') return;
      this.guard(() => {
        if (msg.type === 'join') this.hub.viewerJoin(viewer, msg);
        else if (msg.type === 'signal') this.hub.viewerSignal(viewer, msg.data);
        else if (msg.type === 'leave') ws.close(1000);
        else viewer.deliver({ type: 'error', message: 'tipo desconhecido' });
      });
    });
    ws.on('close', () => this.guard(() => this.hub.viewerGone(viewer)));
    ws.on('error', () => {}); // a broken socket also closes; 'close' handles it
  }

  // A fault in handling one message is reported and leaves the server running for the others.
  guard(fn) {
    try {
      fn();
    } catch (e) {
      process.stderr.write(`community-server: ${e.stack || e}\n`);
      this.hub.note({ what: 'internal-error', error: String(e.message || e) });
    }
  }

  // ---------- HTTP ----------

  async route(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const p = url.pathname;
    if (p.startsWith('/control/')) return this.control(req, res, url);
    if (req.method === 'POST' && p === '/bot/wake') return this.wake(req, res);
    if (req.method === 'POST' && p === '/api/app/lives') return this.lives(req, res);
    if (req.method === 'GET' && (p === '/app/version.json' || p === '/app/Corvalumetrix.exe')) {
      // logged too, so a test sees the program's update check
      await this.logRequest(req);
      return this.release(res, p.endsWith('.exe'));
    }
    if (req.method === 'GET' && /^\/r\/[A-Za-z0-9]{1,16}$/.test(p)) return this.page(res, 'watch.html');
    if (req.method === 'GET' && kPages[p]) return this.page(res, kPages[p]);
    if (p === '/favicon.ico') return res.writeHead(204).end();
    return sendJson(res, 404, { error: 'não encontrado' });
  }

  page(res, file) {
    const type = file.endsWith('.js') ? 'text/javascript; charset=utf-8' : 'text/html; charset=utf-8';
    sendText(res, 200, fs.readFileSync(path.join(kPublic, file), 'utf8'), type);
  }

  async logRequest(req) {
    const body = await readBody(req);
    const entry = {
      seq: this.requests.length + 1,
      method: req.method,
      path: req.url,
      contentType: req.headers['content-type'] ?? null,
      contentLength: req.headers['content-length'] ?? null,
      body: body.toString('utf8'),
    };
    this.requests.push(entry);
    this.hub.wake();
    return entry;
  }

  answer(res, a) {
    if (a.hang || a.delayMs) {
      this.hanging.add(res);
      res.on('close', () => this.hanging.delete(res));
      if (a.hang) return;
      setTimeout(() => {
        this.hanging.delete(res);
        if (!res.destroyed) this.answer(res, { ...a, delayMs: 0 });
      }, a.delayMs);
      return;
    }
    const text = a.raw !== undefined ? a.raw : a.body !== undefined ? JSON.stringify(a.body) : '';
    sendText(res, a.status, text);
  }

  async wake(req, res) {
    const entry = await this.logRequest(req);
    const body = parseJsonObject(Buffer.from(entry.body, 'utf8'));
    if (!body || typeof body.token !== 'string') return sendJson(res, 400, { error: 'corpo inválido' });
    const expected = this.cfg.bot.token ?? this.cfg.appAccess?.token ?? null;
    if (expected === null || body.token !== expected) return sendJson(res, 401, { error: 'token desconhecido' });
    const answers = this.cfg.bot.answers ?? [{ status: 200, body: { hostToken: this.cfg.linkToken ?? 'host-token' } }];
    const a = answers[Math.min(this.wakeCount, answers.length - 1)];
    this.wakeCount++;
    return this.answer(res, a);
  }

  async lives(req, res) {
    const entry = await this.logRequest(req);
    const body = parseJsonObject(Buffer.from(entry.body, 'utf8'));
    if (!body || typeof body.token !== 'string') return sendJson(res, 400, { error: 'corpo inválido' });
    const expected = this.cfg.lives.token ?? this.cfg.appAccess?.token ?? null;
    if (expected === null || body.token !== expected) return sendJson(res, 401, { error: 'token desconhecido' });
    if (this.cfg.lives.answer) return this.answer(res, this.cfg.lives.answer);
    const lives = this.hub.openRooms().map((r) => ({
      room: r.id,
      host: r.hostName,
      viewers: r.admitted.size,
      token: r.watchValue,
    }));
    return sendJson(res, 200, { lives });
  }

  release(res, executable) {
    const r = this.cfg.release;
    if (!r) return sendJson(res, 404, { error: 'nenhuma versão publicada' });
    const bytes =
      r.file !== undefined
        ? fs.readFileSync(r.file)
        : Buffer.from(r.content ?? r.contentBase64, r.content !== undefined ? 'utf8' : 'base64');
    if (executable) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
      return res.end(bytes);
    }
    const sha256 = r.sha256 ?? crypto.createHash('sha256').update(bytes).digest('hex');
    const text = r.manifest ?? JSON.stringify({ version: r.version, sha256 });
    return this.answer(res, { status: 200, raw: text, delayMs: r.delayMs ?? 0 });
  }

  // ---------- control ----------

  pickHost(id) {
    if (id) return this.hub.hosts.get(id) ?? null;
    let last = null;
    for (const h of this.hub.hosts.values()) last = h;
    return last;
  }

  // Items of list(): those with seq > since; waits up to `wait` ms for at least one.
  async since(url, list) {
    const since = Number(url.searchParams.get('since') ?? 0);
    const wait = Math.min(Number(url.searchParams.get('wait') ?? 0), kMaxWaitMs);
    const deadline = Date.now() + wait;
    for (;;) {
      const items = (list() ?? []).filter((x) => x.seq > since);
      const left = deadline - Date.now();
      if (items.length || left <= 0) return items;
      await this.hub.changed(left);
    }
  }

  async control(req, res, url) {
    const p = url.pathname.slice('/control/'.length);
    const get = req.method === 'GET';
    let body = {};
    if (!get) {
      const raw = await readBody(req);
      if (raw.length) {
        body = parseJsonObject(raw);
        if (!body) return sendJson(res, 400, { error: 'the body must be a JSON object' });
      }
    }
    const hostParam = url.searchParams.get('host') ?? body.host;

    if (get && p === 'state') return sendJson(res, 200, { port: this.port, ...this.hub.state() });
    if (get && p === 'config') return sendJson(res, 200, this.cfg);
    if (!get && p === 'config') {
      try {
        this.cfg = mergeConfig(this.cfg, body);
      } catch (e) {
        return sendJson(res, 400, { error: e.message });
      }
      if ('bot' in body) this.wakeCount = 0;
      return sendJson(res, 200, this.cfg);
    }
    if (get && (p === 'host/frames' || p === 'host/sent')) {
      // wait for the host to connect as well as for its frames
      const frames = await this.since(url, () => {
        const h = this.pickHost(hostParam);
        return h ? (p === 'host/frames' ? h.frames : h.sent) : [];
      });
      const host = this.pickHost(hostParam);
      return sendJson(res, 200, { host: host?.id ?? null, open: host?.open ?? false, frames });
    }
    if (!get && p === 'host/inject') {
      const host = this.pickHost(hostParam);
      if (!host || typeof body.text !== 'string') return sendJson(res, 400, { error: 'needs an open host and "text"' });
      return sendJson(res, 200, { sent: this.hub.writeHost(host, body.text, true) });
    }
    if (!get && p === 'host/close') {
      const host = this.pickHost(hostParam);
      if (!host || !host.open) return sendJson(res, 400, { error: 'no open host' });
      if (body.mode === 'abrupt') host.transport.terminate();
      else if (body.mode === 'reset') host.transport.reset();
      else host.transport.close(body.code ?? 1000, body.reason ?? '');
      return sendJson(res, 200, { closed: host.id });
    }
    if (!get && p === 'room/close') {
      const room = body.room ? this.hub.rooms.get(body.room) : this.hub.openRooms().at(-1);
      if (!room || room.closed || typeof body.reason !== 'string') {
        return sendJson(res, 400, { error: 'needs an open room and "reason"' });
      }
      this.hub.closeRoom(room, body.reason);
      return sendJson(res, 200, { closed: room.id });
    }
    if (get && p === 'events') return sendJson(res, 200, { events: await this.since(url, () => this.hub.events) });
    if (get && p === 'requests') return sendJson(res, 200, { requests: await this.since(url, () => this.requests) });
    if (get && p === 'relay') return sendJson(res, 200, await this.relay.stats());
    if (p.startsWith('viewers')) return this.controlViewers(req, res, url, p, body);
    if (!get && p === 'shutdown') {
      sendJson(res, 200, { bye: true });
      setImmediate(() => process.emit('SIGTERM'));
      return undefined;
    }
    return sendJson(res, 404, { error: `unknown control ${req.method} ${p}` });
  }

  // Viewers without a browser: their messages land in an inbox that tests read.
  async controlViewers(req, res, url, p, body) {
    const get = req.method === 'GET';
    if (!get && p === 'viewers') {
      const room = body.room ? this.hub.rooms.get(body.room) : this.hub.openRooms().at(-1);
      const inbox = [];
      const viewer = this.hub.addViewer((msg) => {
        inbox.push({ seq: inbox.length + 1, ...msg });
        this.hub.wake();
      });
      viewer.inbox = inbox;
      this.hub.viewerJoin(viewer, { room: room?.id, v: body.v ?? room?.watchValue, name: body.name });
      return sendJson(res, 200, { viewerId: viewer.id, state: viewer.state });
    }
    const m = /^viewers\/(w[0-9]+)(?:\/(signal|leave))?$/.exec(p);
    const viewer = m && this.hub.viewers.get(m[1]);
    if (!viewer || !viewer.inbox) return sendJson(res, 404, { error: 'no such control viewer' });
    if (get && !m[2]) {
      const inbox = await this.since(url, () => viewer.inbox);
      return sendJson(res, 200, { viewerId: viewer.id, state: viewer.state, inbox });
    }
    if (!get && m[2] === 'signal') {
      this.hub.viewerSignal(viewer, body.data);
      return sendJson(res, 200, { state: viewer.state });
    }
    if (!get && m[2] === 'leave') {
      this.hub.viewerGone(viewer);
      return sendJson(res, 200, { state: viewer.state });
    }
    return sendJson(res, 404, { error: 'unknown viewer control' });
  }
}

module.exports = { CommunityServer };
