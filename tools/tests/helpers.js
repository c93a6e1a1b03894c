'use strict';
// Shared pieces of the stand-in's tests: a server on a free loopback port, a host client that
// checks every frame the server writes, a viewer client speaking the watch page's protocol.

const assert = require('node:assert/strict');
const WebSocket = require('ws');
const { CommunityServer } = require('../community-server/lib/app');
const { checkServerMessage } = require('../community-server/lib/messages');

const kWaitMs = 10000;

async function startServer(config = {}) {
  const server = new CommunityServer(config);
  await server.listen(0);
  const site = server.site();
  return {
    server,
    site,
    ws: `ws://127.0.0.1:${server.port}`,
    control: (path, body) => control(site, path, body),
    close: () => server.close(),
  };
}

async function control(site, path, body) {
  const res = await fetch(`${site}/control/${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const value = await res.json();
  return { status: res.status, ...value };
}

// Messages arrive in a queue; next() takes the oldest, waiting when there is none.
class Inbox {
  constructor() {
    this.items = [];
    this.waiting = [];
  }

  push(item) {
    const w = this.waiting.shift();
    if (w) w.resolve(item);
    else this.items.push(item);
  }

  next(what = 'a message') {
    if (this.items.length) return Promise.resolve(this.items.shift());
    return new Promise((resolve, reject) => {
      const entry = { resolve };
      const timer = setTimeout(() => {
        this.waiting.splice(this.waiting.indexOf(entry), 1);
        reject(new Error(`no ${what} arrived`));
      }, kWaitMs);
      entry.resolve = (v) => {
        clearTimeout(timer);
        resolve(v);
      };
      this.waiting.push(entry);
    });
  }
}

// A host on the signaling socket. Every text frame from the server must be a valid server message.
class HostClient {
  static async connect(url) {
    const host = new HostClient(new WebSocket(`${url}/ws`));
    await new Promise((resolve, reject) => {
      host.ws.once('open', resolve);
      host.ws.once('error', reject);
    });
    return host;
  }

  constructor(ws) {
    this.ws = ws;
    this.inbox = new Inbox();
    this.texts = [];
    this.closed = new Promise((resolve) => ws.on('close', (code) => resolve(code)));
    ws.on('message', (data) => {
      const text = data.toString('utf8');
      this.texts.push(text);
      this.inbox.push(text);
    });
  }

  send(msg) {
    this.ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg));
  }

  // The next message, checked under the host's reading rules and the server's own.
  async next(type) {
    const text = await this.inbox.next(type ? `"${type}" for the host` : 'message for the host');
    const check = checkServerMessage(text, { writer: true });
    assert.equal(check.problem, undefined, `invalid message to the host: ${text}`);
    if (type) assert.equal(check.message.type, type, `expected "${type}", got ${text}`);
    return { ...check.message, text };
  }

  // Nothing more is queued for the host after a round trip through the control interface.
  async nothingPending(site) {
    await control(site, 'state');
    assert.deepEqual(this.inbox.items, [], 'unexpected messages to the host');
  }

  async createRoom(msg = { type: 'create-room', app: true }) {
    this.send(msg);
    return this.next('room-created');
  }

  close() {
    this.ws.close();
  }
}

// A viewer speaking the watch page's protocol.
class ViewerClient {
  static async connect(url) {
    const viewer = new ViewerClient(new WebSocket(`${url}/viewer`));
    await new Promise((resolve, reject) => {
      viewer.ws.once('open', resolve);
      viewer.ws.once('error', reject);
    });
    return viewer;
  }

  constructor(ws) {
    this.ws = ws;
    this.inbox = new Inbox();
    ws.on('message', (data) => this.inbox.push(JSON.parse(data.toString('utf8'))));
  }

  send(msg) {
    this.ws.send(JSON.stringify(msg));
  }

  async next(type) {
    const msg = await this.inbox.next(type ? `"${type}" for the viewer` : 'message for the viewer');
    if (type) assert.equal(msg.type, type, `expected "${type}", got ${JSON.stringify(msg)}`);
    return msg;
  }

  close() {
    this.ws.close();
  }
}

// Room id and watch value out of a watch page address.
function parseViewerUrl(url) {
  const m = /^http:\/\/127\.0\.0\.1:[0-9]+\/r\/([A-Za-z0-9]{1,16})#v=(.+)$/.exec(url);
  assert.ok(m, `not a watch page address: ${url}`);
  return { room: m[1], v: decodeURIComponent(m[2]) };
}

async function joinViewer(url, room, name) {
  const viewer = await ViewerClient.connect(url);
  viewer.send({ type: 'join', room: room.room, v: room.v, name });
  return viewer;
}

module.exports = { startServer, control, HostClient, ViewerClient, parseViewerUrl, joinViewer, Inbox };
