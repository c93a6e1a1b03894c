'use strict';
// The signaling server's side of the host protocol and the watch page's protocol, over real
// WebSockets on loopback. Every frame a host receives is checked by HostClient.next.

const test = require('node:test');
const assert = require('node:assert/strict');
const WebSocket = require('ws');
const { startServer, HostClient, joinViewer, parseViewerUrl, ViewerClient } = require('./helpers');

async function withServer(config, body) {
  const s = await startServer(config);
  try {
    await body(s);
  } finally {
    await s.close();
  }
}

test('a room from creation to close: join, admit, signals, deny, kick, leave, lock', () =>
  withServer({ encoding: { totalKbps: 9000, minKbps: 500, maxKbps: 6000 } }, async (s) => {
    const host = await HostClient.connect(s.ws);
    const created = await host.createRoom();
    assert.match(created.roomId, /^[A-Za-z0-9]{1,16}$/);
    assert.equal(created.hostName, 'Anfitrião');
    assert.deepEqual(created.iceServers, []);
    assert.equal(created.sfu, false);
    assert.equal(created.appAccess, undefined);
    const room = parseViewerUrl(created.viewerUrl);
    assert.equal(room.room, created.roomId);
    assert.ok(created.viewerUrl.startsWith(`${s.site}/r/`));

    // join → join-request; admit → viewer-joined and the bit rate for one viewer
    const ana = await joinViewer(s.ws, room, '  Ana  ');
    const waiting = await ana.next('waiting');
    assert.deepEqual(await host.next('join-request'), {
      type: 'join-request',
      viewerId: waiting.viewerId,
      name: 'Ana',
      text: `{"type":"join-request","viewerId":"${waiting.viewerId}","name":"Ana"}`,
    });
    host.send({ type: 'admit', viewerId: waiting.viewerId });
    await ana.next('admitted');
    assert.equal((await host.next('viewer-joined')).name, 'Ana');
    const enc1 = await host.next('encoding');
    assert.deepEqual([enc1.perViewerKbps, enc1.viewers], [6000, 1]);

    // signals both ways: the host's data reaches the viewer unchanged, the viewer's carries its id
    const offer = { kind: 'offer', sdp: 'v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n' };
    host.send({ type: 'signal', to: waiting.viewerId, data: offer });
    assert.deepEqual(await ana.next('signal'), { type: 'signal', from: 'host', data: offer });
    const ice = { kind: 'ice', candidate: { candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host', sdpMid: '0', sdpMLineIndex: 0 } };
    ana.send({ type: 'signal', data: ice });
    const fromViewer = await host.next('signal');
    assert.equal(fromViewer.text, JSON.stringify({ type: 'signal', from: waiting.viewerId, data: ice }));
    ana.send({ type: 'signal', data: { kind: 'answer', sdp: 'x' } });
    assert.deepEqual((await host.next('signal')).data, { kind: 'answer', sdp: 'x' });

    // a second viewer shares the bit rate; a third is denied; a fourth cancels by leaving
    const bia = await joinViewer(s.ws, room, 'Bia');
    const biaId = (await bia.next('waiting')).viewerId;
    await host.next('join-request');
    host.send({ type: 'admit', viewerId: biaId });
    await bia.next('admitted');
    await host.next('viewer-joined');
    const enc2 = await host.next('encoding');
    assert.deepEqual([enc2.perViewerKbps, enc2.viewers], [4500, 2]);
    const caio = await joinViewer(s.ws, room, 'Caio');
    const caioId = (await caio.next('waiting')).viewerId;
    await host.next('join-request');
    host.send({ type: 'deny', viewerId: caioId });
    assert.equal((await caio.next('refused')).reason, 'denied');
    assert.equal((await host.next('join-cancelled')).viewerId, caioId);
    const davi = await joinViewer(s.ws, room, 'Davi');
    const daviId = (await davi.next('waiting')).viewerId;
    await host.next('join-request');
    davi.close();
    assert.equal((await host.next('join-cancelled')).viewerId, daviId);

    // kick → viewer-left and the bit rate again; a watcher leaving → viewer-left
    host.send({ type: 'kick', viewerId: biaId });
    await bia.next('kicked');
    assert.equal((await host.next('viewer-left')).viewerId, biaId);
    assert.equal((await host.next('encoding')).viewers, 1);

    // a signal to a viewer no longer watching goes nowhere
    host.send({ type: 'signal', to: biaId, data: offer });
    await host.nothingPending(s.site);

    // locked: a new viewer is refused and the host hears nothing of it
    host.send({ type: 'lock-room', locked: true });
    const eva = await joinViewer(s.ws, room, 'Eva');
    assert.equal((await eva.next('refused')).reason, 'locked');
    await host.nothingPending(s.site);
    host.send({ type: 'lock-room', locked: false });
    const fabi = await joinViewer(s.ws, room, 'Fabi');
    await fabi.next('waiting');
    await host.next('join-request');

    ana.close();
    assert.equal((await host.next('viewer-left')).viewerId, waiting.viewerId);
    assert.equal((await host.next('encoding')).viewers, 0);

    // close-room: the host hears "host-closed", every viewer that is still there the end
    host.send({ type: 'close-room' });
    assert.equal((await host.next('room-closed')).reason, 'host-closed');
    assert.deepEqual(await fabi.next('room-closed'), { type: 'room-closed', reason: 'host-closed' });
    const late = await joinViewer(s.ws, room, 'Gil');
    assert.equal((await late.next('refused')).reason, 'no-room');

    // the host's frames are kept in order, exactly as sent, all in the exact form
    const frames = (await s.control('host/frames')).frames;
    assert.equal(frames[0].text, '{"type":"create-room","app":true}');
    assert.equal(frames.at(-1).text, '{"type":"close-room"}');
    assert.deepEqual(frames.map((f) => f.problem).filter(Boolean), []);
    const sent = (await s.control('host/sent')).frames.map((f) => f.text);
    assert.deepEqual(sent, host.texts);
    host.close();
  }));

test('create-room answers: relay flag, granted access, ICE servers, link token, a full server', async () => {
  const ice = [{ urls: 'stun:127.0.0.1:3478' }, { urls: ['turn:127.0.0.1:3478'], username: 'u', credential: 'c' }];
  const cases = [
    { name: 'relay requested', config: {}, send: { type: 'create-room', sfu: true, app: true }, want: { sfu: true } },
    { name: 'ICE servers as configured', config: { iceServers: ice }, send: {}, want: { iceServers: ice } },
    {
      name: 'access granted with our wake address',
      config: { appAccess: { token: 'app-1' } },
      send: {},
      want: { appAccess: (site) => ({ token: 'app-1', wakeUrl: `${site}/bot/wake` }) },
    },
    {
      name: 'access granted with a given wake address',
      config: { appAccess: { token: 'app-1', wakeUrl: 'http://127.0.0.1:1/w' } },
      send: {},
      want: { appAccess: () => ({ token: 'app-1', wakeUrl: 'http://127.0.0.1:1/w' }) },
    },
    { name: 'link token matches', config: { linkToken: 'lt' }, send: { type: 'create-room', linkToken: 'lt', app: true }, want: {} },
    { name: 'link token missing', config: { linkToken: 'lt' }, send: {}, error: 'unauthorized' },
    { name: 'link token wrong', config: { linkToken: 'lt' }, send: { type: 'create-room', linkToken: 'LT', app: true }, error: 'unauthorized' },
    { name: 'server full', config: { maxRooms: 0 }, send: {}, error: 'server-full' },
  ];
  for (const c of cases) {
    await withServer({ ...c.config, relay: 'manual' }, async (s) => {
      const host = await HostClient.connect(s.ws);
      host.send(c.send.type ? c.send : { type: 'create-room', app: true });
      if (c.error) {
        const e = await host.next('error');
        assert.equal(e.code, c.error, c.name);
        assert.equal((await s.control('state')).rooms.length, 0, c.name);
      } else {
        const m = await host.next('room-created');
        for (const [k, v] of Object.entries(c.want)) {
          assert.deepEqual(m[k], typeof v === 'function' ? v(s.site) : v, c.name);
        }
        if (!('appAccess' in c.want)) assert.equal(m.appAccess, undefined, c.name);
      }
      host.close();
    });
  }
});

test('relay switch, and signals to "sfu" when nothing plays the relay', () =>
  withServer({ relay: 'manual', encoding: { totalKbps: 9000, minKbps: 500, maxKbps: 6000 } }, async (s) => {
    const host = await HostClient.connect(s.ws);
    const room = parseViewerUrl((await host.createRoom()).viewerUrl);
    for (const name of ['Ana', 'Bia']) {
      const v = await joinViewer(s.ws, room, name);
      host.send({ type: 'admit', viewerId: (await v.next('waiting')).viewerId });
      await host.next('join-request');
      await host.next('viewer-joined');
      await host.next('encoding');
    }
    host.send({ type: 'set-sfu', on: true });
    await host.next('sfu-on');
    // one upload: the whole rate, whatever the number of viewers
    assert.deepEqual(((m) => [m.perViewerKbps, m.viewers])(await host.next('encoding')), [6000, 2]);
    host.send({ type: 'signal', to: 'sfu', data: { kind: 'offer', sdp: 'v=0\r\n' } });
    const ev = await s.control('events?since=0');
    assert.ok(ev.events.some((e) => e.what === 'relay-signal' && e.kind === 'offer' && e.answered === false));
    host.send({ type: 'set-sfu', on: false });
    await host.next('sfu-off');
    assert.deepEqual(((m) => [m.perViewerKbps, m.viewers])(await host.next('encoding')), [4500, 2]);
    // outside relay mode a signal to "sfu" is ignored
    host.send({ type: 'signal', to: 'sfu', data: { kind: 'offer', sdp: 'v=0\r\n' } });
    await host.nothingPending(s.site);
    assert.equal((await s.control('state')).rooms[0].sfu, false);
    host.close();
  }));

test('what the server refuses: bad frames, messages before a room, viewers it must not pass on', () =>
  withServer({}, async (s) => {
    const host = await HostClient.connect(s.ws);
    host.send({ type: 'admit', viewerId: 'w1' });
    assert.equal((await host.next('error')).code, 'no-room');
    for (const frame of ['not json', '[1]', '{"type":"create-room","app":true', '{"type":"fly"}']) {
      host.send(frame);
      assert.equal((await host.next('error')).code, 'bad-request', frame);
    }
    const room = parseViewerUrl((await host.createRoom()).viewerUrl);
    host.send({ type: 'create-room', app: true });
    assert.equal((await host.next('error')).code, 'bad-request');

    // viewers refused before the host hears of them
    const refusals = [
      [{ room: room.room, v: 'wrong', name: 'Ana' }, 'bad-link'],
      [{ room: 'nosuch', v: room.v, name: 'Ana' }, 'no-room'],
      [{ room: room.room, v: room.v, name: '   ' }, 'bad-name'],
      [{ room: room.room, v: room.v, name: 'x'.repeat(65) }, 'bad-name'],
      [{ room: room.room, v: room.v }, 'bad-name'],
    ];
    for (const [join, reason] of refusals) {
      const v = await ViewerClient.connect(s.ws);
      v.send({ type: 'join', ...join });
      assert.equal((await v.next('refused')).reason, reason, JSON.stringify(join));
      v.close();
    }
    await host.nothingPending(s.site);

    // a waiting viewer cannot signal; an admitted one cannot send what the host would drop
    const ana = await joinViewer(s.ws, room, 'Ana');
    const id = (await ana.next('waiting')).viewerId;
    await host.next('join-request');
    ana.send({ type: 'signal', data: { kind: 'answer', sdp: 'x' } });
    await ana.next('error');
    host.send({ type: 'admit', viewerId: id });
    await ana.next('admitted');
    await host.next('viewer-joined');
    await host.next('encoding');
    const badData = [
      { kind: 'pranswer', sdp: 'x' },
      { kind: 'Offer', sdp: 'x' },
      { kind: 'answer' },
      { kind: 'ice', candidate: { candidate: 'c', sdpMid: null } },
      { kind: 'ice', candidate: { candidate: 'c', sdpMLineIndex: 65536 } },
      { kind: 'answer', sdp: 'x', extra: 1 },
      'offer',
      null,
    ];
    for (const data of badData) {
      ana.send({ type: 'signal', data });
      assert.match((await ana.next('error')).message, /sinal inválido/, JSON.stringify(data));
    }
    await host.nothingPending(s.site);
    // admit for an unknown viewer changes nothing
    host.send({ type: 'admit', viewerId: 'w999' });
    await host.nothingPending(s.site);

    // only the server's own relay page may speak for "sfu": a socket without its key is refused
    const status = await new Promise((resolve) => {
      const ws = new WebSocket(`${s.ws}/relay-ws?room=${room.room}&key=guess`);
      ws.on('unexpected-response', (req, res) => resolve(res.statusCode));
      ws.on('error', () => {});
      ws.on('open', () => resolve('open'));
    });
    assert.equal(status, 404);
    host.close();
  }));

test('control: host frames with their form checked, injected frames, the two ways to drop a host', () =>
  withServer({}, async (s) => {
    const host = await HostClient.connect(s.ws);
    const frames = [
      ['{"type":"create-room","app":true}', null],
      ['{"type":"lock-room","locked":true}', null],
      ['{"type": "lock-room","locked":true}', /exact form/],
      ['{"type":"create-room","sfu":false,"app":true}', /exact form/],
      ['{"app":true,"type":"create-room"}', /exact form/],
      ['{"type":"lock-room","locked":true,"locked":false}', /twice/],
      ['{"type":"admit","viewerId":"w1","x":1}', /unknown member/],
      ['{"type":"lock-room"}', /lacks "locked"/],
      ['{"type":"signal","to":"w1","data":{"kind":"ice","candidate":{"candidate":"c","sdpMLineIndex":0,"sdpMid":"0"}}}', /exact form/],
      ['{"type":"signal","to":"w1","data":{"kind":"offer","sdp":"a\\u000ab"}}', /exact form/],
      ['{"type":"signal","to":"w1","data":{"kind":"offer","sdp":"a\\nb é/"}}', null],
      ['{"type":"fly"}', /unknown type/],
    ];
    for (const [text] of frames) host.send(text);
    const got = (await s.control(`host/frames?since=${frames.length - 1}&wait=5000`)).frames;
    assert.equal(got.length, 1);
    const all = (await s.control('host/frames')).frames;
    assert.deepEqual(
      all.map((f) => f.text),
      frames.map(([t]) => t),
    );
    frames.forEach(([text, want], i) => {
      if (want === null) assert.equal(all[i].problem, null, text);
      else assert.match(all[i].problem, want, text);
    });

    // injected frames reach the host exactly, valid or not
    for (const raw of ['{"type":"sfu-on","roomId":5}', 'garbage {', '']) {
      assert.equal((await s.control('host/inject', { text: raw })).sent, true);
    }
    const seen = [];
    while (seen.at(-1) !== '') seen.push(await host.inbox.next());
    assert.deepEqual(seen.slice(-3), ['{"type":"sfu-on","roomId":5}', 'garbage {', '']);
    const sent = (await s.control('host/sent')).frames;
    assert.deepEqual(
      sent.filter((f) => f.injected).map((f) => f.text),
      ['{"type":"sfu-on","roomId":5}', 'garbage {', ''],
    );

    // a close frame with its code; an abrupt end reaches the host as 1006
    assert.equal((await s.control('host/close', { mode: 'close', code: 4000, reason: 'bye' })).status, 200);
    assert.equal(await host.closed, 4000);
    const other = await HostClient.connect(s.ws);
    const room = parseViewerUrl((await other.createRoom()).viewerUrl);
    const ana = await joinViewer(s.ws, room, 'Ana');
    await ana.next('waiting');
    await other.next('join-request');
    assert.equal((await s.control('host/close', { mode: 'abrupt' })).closed, 'h2');
    assert.equal(await other.closed, 1006);
    // the viewers learn that the host is gone
    assert.deepEqual(await ana.next('room-closed'), { type: 'room-closed', reason: 'host-left' });
    assert.equal((await s.control('host/close', { mode: 'abrupt' })).status, 400);
  }));

test('control: rooms closed by the server, viewers without a browser, config errors', () =>
  withServer({}, async (s) => {
    const host = await HostClient.connect(s.ws);
    await host.createRoom();
    const { viewerId } = await s.control('viewers', { name: 'Ana' });
    assert.equal((await host.next('join-request')).viewerId, viewerId);
    host.send({ type: 'admit', viewerId });
    await host.next('viewer-joined');
    await host.next('encoding');
    host.send({ type: 'signal', to: viewerId, data: { kind: 'offer', sdp: 'o' } });
    const inbox = (await s.control(`viewers/${viewerId}?since=2&wait=5000`)).inbox;
    assert.deepEqual(inbox[0], { seq: 3, type: 'signal', from: 'host', data: { kind: 'offer', sdp: 'o' } });
    await s.control(`viewers/${viewerId}/signal`, { data: { kind: 'request-offer' } });
    assert.equal((await host.next('signal')).text, `{"type":"signal","from":"${viewerId}","data":{"kind":"request-offer"}}`);
    await s.control(`viewers/${viewerId}/leave`, {});
    assert.equal((await host.next('viewer-left')).viewerId, viewerId);
    await host.next('encoding');

    assert.equal((await s.control('room/close', { reason: 'idle' })).status, 200);
    assert.equal((await host.next('room-closed')).reason, 'idle');
    assert.equal((await s.control('room/close', { reason: 'idle' })).status, 400);

    for (const bad of [{ nope: 1 }, { relay: 'sometimes' }, { bot: { answers: [] } }, { iceServers: [{ urls: 5 }] }, { iceServers: [{ urls: 's', kind: 'x' }] }]) {
      const r = await s.control('config', bad);
      assert.equal(r.status, 400, JSON.stringify(bad));
    }
    assert.equal((await s.control('config')).relay, 'browser');
    host.close();
  }));
