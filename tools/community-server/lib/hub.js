'use strict';
// Rooms, hosts and viewers: the signaling server's side of the host protocol, plus the small
// protocol of the watch page. Transports stay outside: a host is anything with sendText, and a
// viewer anything with deliver, so tests can drive viewers without a browser.

const crypto = require('node:crypto');
const { checkClientFrame, checkServerMessage, checkSignalData, build } = require('./messages');

const kAlnum = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
const kMaxNameLength = 64;

function randomAlnum(n) {
  const bytes = crypto.randomBytes(n);
  return Array.from(bytes, (b) => kAlnum[b % kAlnum.length]).join('');
}

// The watch page address: site, "/r/", room, "#v=" and the percent-encoded watch value.
function percentEncode(text) {
  return Array.from(Buffer.from(text, 'utf8'), (b) => {
    const c = String.fromCharCode(b);
    return /[A-Za-z0-9\-_.!~*'()]/.test(c) ? c : `%${b.toString(16).toUpperCase().padStart(2, '0')}`;
  }).join('');
}

function watchPageUrl(site, room, watchValue) {
  return `${site.replace(/\/+$/, '')}/r/${room}#v=${percentEncode(watchValue)}`;
}

class Hub {
  constructor({ config, site, relay, log }) {
    this.config = config; // () => current config
    this.site = site; // () => "http://127.0.0.1:PORT"
    this.relay = relay; // optional: plays peer "sfu"
    this.log = log || (() => {});
    this.hosts = new Map();
    this.rooms = new Map();
    this.viewers = new Map();
    this.nextHost = 1;
    this.nextViewer = 1;
    this.events = []; // what the server did or ignored, for tests to read
    this.waiters = new Set();
  }

  note(event) {
    const entry = { seq: this.events.length + 1, ...event };
    this.events.push(entry);
    this.log(`event ${JSON.stringify(entry)}`);
    this.wake();
  }

  // Long-poll support: resolves on the next change of any log.
  changed(timeoutMs) {
    return new Promise((resolve) => {
      const w = () => {
        clearTimeout(timer);
        this.waiters.delete(w);
        resolve();
      };
      const timer = setTimeout(w, timeoutMs);
      this.waiters.add(w);
    });
  }

  wake() {
    for (const w of [...this.waiters]) w();
  }

  // ---------- hosts ----------

  addHost(transport) {
    const host = { id: `h${this.nextHost++}`, transport, frames: [], sent: [], room: null, open: true };
    this.hosts.set(host.id, host);
    this.note({ what: 'host-connected', host: host.id });
    return host;
  }

  sendToHost(host, msg) {
    const text = JSON.stringify(msg);
    const check = checkServerMessage(text, { writer: true });
    if (check.problem) throw new Error(`refusing to write an invalid message (${check.problem}): ${text}`);
    this.writeHost(host, text, false);
  }

  writeHost(host, text, injected) {
    if (!host.open) return false;
    host.sent.push({ seq: host.sent.length + 1, text, injected });
    this.log(`${host.id} <- ${text}`);
    host.transport.sendText(text);
    this.wake();
    return true;
  }

  hostFrame(host, text) {
    const { message, problem } = checkClientFrame(text);
    host.frames.push({ seq: host.frames.length + 1, text, problem });
    this.log(`${host.id} -> ${text}${problem ? `  [${problem}]` : ''}`);
    this.wake();
    if (!message) {
      this.sendToHost(host, build.error('bad-request', `mensagem inválida: ${problem}`));
      return;
    }
    const room = host.room && !host.room.closed ? host.room : null;
    if (message.type === 'create-room') return this.createRoom(host, message);
    if (!room) {
      this.sendToHost(host, build.error('no-room', 'crie a sala primeiro'));
      return;
    }
    switch (message.type) {
      case 'admit':
        return this.admit(room, message.viewerId);
      case 'deny':
        return this.deny(room, message.viewerId);
      case 'kick':
        return this.kick(room, message.viewerId);
      case 'lock-room':
        room.locked = message.locked;
        return this.note({ what: 'locked', room: room.id, locked: room.locked });
      case 'close-room':
        return this.closeRoom(room, 'host-closed');
      case 'set-sfu':
        return this.setSfu(room, message.on);
      case 'signal':
        return this.hostSignal(room, message.to, message.data);
      default:
        return undefined;
    }
  }

  hostGone(host, how) {
    if (!host.open) return;
    host.open = false;
    this.note({ what: 'host-disconnected', host: host.id, how });
    if (host.room && !host.room.closed) this.closeRoom(host.room, 'host-left');
  }

  createRoom(host, msg) {
    const cfg = this.config();
    if (host.room) {
      this.sendToHost(host, build.error('bad-request', 'esta conexão já tem uma sala'));
      return;
    }
    if (cfg.linkToken !== null && msg.linkToken !== cfg.linkToken) {
      this.sendToHost(host, build.error('unauthorized', 'link inválido ou expirado'));
      return;
    }
    const open = [...this.rooms.values()].filter((r) => !r.closed).length;
    if (open >= cfg.maxRooms) {
      this.sendToHost(host, build.error('server-full', 'o servidor está cheio'));
      return;
    }
    let id;
    do id = randomAlnum(8);
    while (this.rooms.has(id));
    const room = {
      id,
      host,
      watchValue: randomAlnum(20),
      locked: false,
      sfu: msg.sfu === true,
      pending: new Map(),
      admitted: new Map(),
      closed: false,
      hostName: cfg.hostName,
    };
    this.rooms.set(id, room);
    host.room = room;
    const access = cfg.appAccess
      ? { token: cfg.appAccess.token, wakeUrl: cfg.appAccess.wakeUrl ?? `${this.site()}/bot/wake` }
      : null;
    if (cfg.encodingBeforeRoom !== null) this.sendToHost(host, build.encoding(cfg.encodingBeforeRoom, 0));
    this.sendToHost(
      host,
      build.roomCreated({
        roomId: id,
        hostName: cfg.hostName,
        viewerUrl: watchPageUrl(this.site(), id, room.watchValue),
        iceServers: cfg.iceServers,
        sfu: room.sfu,
        appAccess: access,
      }),
    );
    this.note({ what: 'room-created', room: id, host: host.id, sfu: room.sfu });
    if (room.sfu) this.relayMode(room, true);
  }

  admit(room, viewerId) {
    const viewer = room.pending.get(viewerId);
    if (!viewer) return this.note({ what: 'ignored', why: 'admit for a viewer not waiting', viewerId });
    room.pending.delete(viewerId);
    room.admitted.set(viewerId, viewer);
    viewer.state = 'admitted';
    viewer.deliver({ type: 'admitted', viewerId, iceServers: this.config().iceServers });
    this.sendToHost(room.host, build.viewerJoined(viewerId, viewer.name));
    this.sendEncoding(room);
    if (room.sfu && this.relay) this.relay.viewerAdmitted(room, viewer);
    return this.note({ what: 'admitted', room: room.id, viewerId });
  }

  deny(room, viewerId) {
    const viewer = room.pending.get(viewerId);
    if (!viewer) return this.note({ what: 'ignored', why: 'deny for a viewer not waiting', viewerId });
    room.pending.delete(viewerId);
    this.endViewer(viewer, 'refused', { type: 'refused', reason: 'denied' });
    // the host drops the request from its list only when told
    this.sendToHost(room.host, build.joinCancelled(viewerId));
    return this.note({ what: 'denied', room: room.id, viewerId });
  }

  kick(room, viewerId) {
    const viewer = room.admitted.get(viewerId);
    if (!viewer) {
      if (room.pending.has(viewerId)) return this.deny(room, viewerId);
      return this.note({ what: 'ignored', why: 'kick for a viewer not watching', viewerId });
    }
    room.admitted.delete(viewerId);
    this.endViewer(viewer, 'kicked', { type: 'kicked' });
    if (this.relay) this.relay.viewerGone(room, viewerId);
    this.sendToHost(room.host, build.viewerLeft(viewerId));
    this.sendEncoding(room);
    return this.note({ what: 'kicked', room: room.id, viewerId });
  }

  setSfu(room, on) {
    room.sfu = on;
    this.sendToHost(room.host, on ? build.sfuOn() : build.sfuOff());
    this.sendEncoding(room);
    this.note({ what: on ? 'sfu-on' : 'sfu-off', room: room.id });
    this.relayMode(room, on);
  }

  relayMode(room, on) {
    for (const viewer of room.admitted.values()) viewer.deliver({ type: 'source', from: on ? 'sfu' : 'host' });
    if (this.relay) this.relay.setMode(room, on);
  }

  hostSignal(room, to, data) {
    if (to === 'sfu') {
      if (room.sfu && this.relay) return this.relay.hostSignal(room, data);
      return this.note({ what: 'ignored', why: 'signal to the relay outside relay mode' });
    }
    const viewer = room.admitted.get(to);
    if (!viewer) return this.note({ what: 'ignored', why: 'signal to a viewer not watching', viewerId: to });
    return viewer.deliver({ type: 'signal', from: 'host', data });
  }

  closeRoom(room, reason) {
    if (room.closed) return;
    room.closed = true;
    if (room.host.open && reason !== 'host-left') this.sendToHost(room.host, build.roomClosed(reason));
    for (const viewer of [...room.pending.values(), ...room.admitted.values()]) {
      this.endViewer(viewer, 'closed', { type: 'room-closed', reason });
    }
    room.pending.clear();
    room.admitted.clear();
    if (this.relay) this.relay.setMode(room, false);
    this.note({ what: 'room-closed', room: room.id, reason });
  }

  sendEncoding(room) {
    const e = this.config().encoding;
    if (!e.enabled || room.closed) return;
    const viewers = room.admitted.size;
    const sharing = room.sfu ? 1 : Math.max(1, viewers);
    const kbps = Math.min(e.maxKbps, Math.max(e.minKbps, Math.floor(e.totalKbps / sharing)));
    this.sendToHost(room.host, build.encoding(kbps, viewers));
  }

  // ---------- viewers ----------

  addViewer(deliver) {
    const viewer = { id: `w${this.nextViewer++}`, deliver, name: null, room: null, state: 'new' };
    this.viewers.set(viewer.id, viewer);
    return viewer;
  }

  endViewer(viewer, state, msg) {
    viewer.state = state;
    if (msg) viewer.deliver(msg);
  }

  viewerJoin(viewer, { room: roomId, v, name }) {
    if (viewer.state !== 'new') return viewer.deliver({ type: 'error', message: 'já entrou' });
    const room = this.rooms.get(typeof roomId === 'string' ? roomId : '');
    const refuse = (reason) => {
      this.endViewer(viewer, 'refused', { type: 'refused', reason });
      this.note({ what: 'viewer-refused', viewerId: viewer.id, reason });
    };
    if (!room || room.closed) return refuse('no-room');
    if (v !== room.watchValue) return refuse('bad-link');
    const clean = typeof name === 'string' ? name.trim() : '';
    if (!clean || clean.length > kMaxNameLength) return refuse('bad-name');
    if (room.locked) return refuse('locked');
    viewer.name = clean;
    viewer.room = room;
    viewer.state = 'waiting';
    room.pending.set(viewer.id, viewer);
    viewer.deliver({ type: 'waiting', viewerId: viewer.id, loopbackOnly: this.config().loopbackOnly });
    this.sendToHost(room.host, build.joinRequest(viewer.id, clean));
    return this.note({ what: 'join-request', room: room.id, viewerId: viewer.id });
  }

  viewerSignal(viewer, data) {
    const room = viewer.room;
    if (viewer.state !== 'admitted' || !room || room.closed) {
      return viewer.deliver({ type: 'error', message: 'sinal fora de hora' });
    }
    const check = checkSignalData(data);
    if (check.problem) return viewer.deliver({ type: 'error', message: `sinal inválido: ${check.problem}` });
    if (room.sfu && this.relay) return this.relay.viewerSignal(room, viewer.id, check.data);
    return this.sendToHost(room.host, build.signal(viewer.id, check.data));
  }

  viewerGone(viewer) {
    const room = viewer.room;
    const was = viewer.state;
    viewer.state = 'left';
    if (!room || room.closed) return;
    if (was === 'waiting' && room.pending.delete(viewer.id)) {
      this.sendToHost(room.host, build.joinCancelled(viewer.id));
    } else if (was === 'admitted' && room.admitted.delete(viewer.id)) {
      if (this.relay) this.relay.viewerGone(room, viewer.id);
      this.sendToHost(room.host, build.viewerLeft(viewer.id));
      this.sendEncoding(room);
    }
    this.note({ what: 'viewer-left', room: room.id, viewerId: viewer.id });
  }

  // ---------- what tests read ----------

  state() {
    return {
      site: this.site(),
      hosts: [...this.hosts.values()].map((h) => ({
        id: h.id,
        open: h.open,
        room: h.room ? h.room.id : null,
        framesReceived: h.frames.length,
        framesSent: h.sent.length,
      })),
      rooms: [...this.rooms.values()].map((r) => ({
        id: r.id,
        host: r.host.id,
        hostName: r.hostName,
        viewerUrl: watchPageUrl(this.site(), r.id, r.watchValue),
        watchValue: r.watchValue,
        locked: r.locked,
        sfu: r.sfu,
        closed: r.closed,
        pending: [...r.pending.values()].map((v) => ({ id: v.id, name: v.name })),
        admitted: [...r.admitted.values()].map((v) => ({ id: v.id, name: v.name })),
      })),
    };
  }

  openRooms() {
    return [...this.rooms.values()].filter((r) => !r.closed);
  }
}

module.exports = { Hub, watchPageUrl, percentEncode, randomAlnum };
