'use strict';
// The relay's side of peer "sfu": in "browser" mode a headless page of our own answers the host's
// upload and forwards the media to the admitted viewers; in "manual" mode nothing answers and a
// test plays the relay through the control interface.

const { build, checkSignalData } = require('./messages');

class Relay {
  constructor({ site, key, mode, loopbackOnly, iceServers }) {
    this.site = site;
    this.key = key;
    this.mode = mode;
    this.loopbackOnly = loopbackOnly;
    this.iceServers = iceServers;
    this.hub = null;
    this.browser = null; // promise of { browser, close }
    this.rooms = new Map(); // room id -> { room, page, ws, queue }
  }

  active(room) {
    return this.rooms.get(room.id) ?? null;
  }

  setMode(room, on) {
    const current = this.active(room);
    if (!on || room.closed) {
      if (current) this.stop(room.id);
      return;
    }
    if (current || this.mode() !== 'browser') return;
    const entry = { room, page: null, ws: null, queue: [], failed: null };
    this.rooms.set(room.id, entry);
    for (const viewer of room.admitted.values()) this.toPage(entry, { type: 'viewer-add', viewerId: viewer.id });
    this.open(entry).catch((e) => {
      entry.failed = String(e.message || e);
      this.hub.note({ what: 'relay-failed', room: room.id, error: entry.failed });
    });
  }

  async open(entry) {
    if (!this.browser) {
      // loaded on first use: the stand-in runs without a browser when relay mode is never used
      const { launchChromium } = require('../../lib/chromium');
      this.browser = launchChromium();
    }
    const { browser } = await this.browser;
    const page = await browser.newPage();
    if (this.rooms.get(entry.room.id) !== entry) {
      await page.close();
      return;
    }
    entry.page = page;
    const q = new URLSearchParams({
      room: entry.room.id,
      key: this.key,
      loopback: this.loopbackOnly() ? '1' : '0',
      ice: JSON.stringify(this.iceServers()),
    });
    await page.goto(`${this.site()}/relay?${q}`);
  }

  stop(roomId) {
    const entry = this.rooms.get(roomId);
    this.rooms.delete(roomId);
    if (entry.ws) entry.ws.close();
    if (entry.page) entry.page.close().catch(() => {});
  }

  toPage(entry, msg) {
    if (entry.ws) entry.ws.send(JSON.stringify(msg));
    else entry.queue.push(msg);
  }

  attach(roomId, ws, guard) {
    const entry = this.rooms.get(roomId);
    if (!entry || entry.ws) {
      ws.on('error', () => {});
      ws.close();
      return;
    }
    entry.ws = ws;
    ws.on('error', () => {});
    for (const msg of entry.queue.splice(0)) ws.send(JSON.stringify(msg));
    ws.on('message', (data) => guard(() => this.fromPage(entry, data.toString('utf8'))));
  }

  fromPage(entry, text) {
    if (this.rooms.get(entry.room.id) !== entry || entry.room.closed) return;
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (msg === null || typeof msg !== 'object') return;
    const check = checkSignalData(msg.data);
    if (check.problem) {
      this.hub.note({ what: 'relay-bad-signal', problem: check.problem });
      return;
    }
    if (msg.type === 'host') {
      this.hub.sendToHost(entry.room.host, build.signal('sfu', check.data));
    } else if (msg.type === 'viewer') {
      const viewer = entry.room.admitted.get(msg.viewerId);
      if (viewer) viewer.deliver({ type: 'signal', from: 'sfu', data: check.data });
    }
  }

  // ---- from the hub ----

  hostSignal(room, data) {
    const entry = this.active(room);
    if (!entry) return this.hub.note({ what: 'relay-signal', room: room.id, kind: data.kind, answered: false });
    this.hub.note({ what: 'relay-signal', room: room.id, kind: data.kind, answered: true });
    return this.toPage(entry, { type: 'host', data });
  }

  viewerAdmitted(room, viewer) {
    const entry = this.active(room);
    if (entry) this.toPage(entry, { type: 'viewer-add', viewerId: viewer.id });
  }

  viewerSignal(room, viewerId, data) {
    const entry = this.active(room);
    if (entry) this.toPage(entry, { type: 'viewer', viewerId, data });
  }

  viewerGone(room, viewerId) {
    const entry = this.active(room);
    if (entry) this.toPage(entry, { type: 'viewer-gone', viewerId });
  }

  async stats() {
    const out = {};
    for (const [id, entry] of this.rooms) {
      out[id] = entry.page
        ? await entry.page.evaluate(() => (window.cvxStats ? window.cvxStats() : null)).catch((e) => ({ error: String(e) }))
        : { starting: !entry.failed, error: entry.failed };
    }
    return { rooms: out };
  }

  async shutdown() {
    for (const id of [...this.rooms.keys()]) this.stop(id);
    if (this.browser) {
      const b = await this.browser.catch(() => null);
      if (b) await b.close();
    }
  }
}

module.exports = { Relay };
