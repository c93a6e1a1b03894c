'use strict';
// The checks the stand-in applies to every message it writes to a host and to every frame a host
// writes: each rule is exercised here on both sides of its edge.

const test = require('node:test');
const assert = require('node:assert/strict');
const { checkServerMessage, checkClientFrame, serializeClientMessage } = require('../community-server/lib/messages');

const roomCreated = (extra) =>
  `{"type":"room-created","roomId":"r","hostName":"h","viewerUrl":"u","iceServers":[]${extra}}`;
const ice = (candidate) => `{"type":"signal","from":"w1","data":{"kind":"ice","candidate":${candidate}}}`;
// an object nested `levels` deep, the message itself counting as the first level
const nested = (levels) => `{"type":"x","a":${'{"a":'.repeat(levels - 2)}{}${'}'.repeat(levels - 1)}`;

test('server messages read as the host reads them', () => {
  // [text, expected type (or null for a failure), extra check]
  const cases = [
    ['{"type":"sfu-on","roomId":5}', 'sfu-on'],
    ['  \t\r\n{"type":"sfu-off"}\n', 'sfu-off'],
    ['{"type":"sfu-off"}x', null],
    ['{"type":"Sfu-on"}', 'Sfu-on', (m) => assert.equal(m.other, true)],
    ['{"type":"join-requests","viewerId":5}', 'join-requests', (m) => assert.equal(m.other, true)],
    ['{"viewerId":"w1"}', null],
    ['{"type":"sfu-on","type":"sfu-on"}', null],
    ['{"type":5}', null],
    ['"room-created"', null],
    ['42', null],
    ['null', null],
    ['{"type":"encoding","perViewerKbps":4294967295,"viewers":0}', 'encoding', (m) => assert.equal(m.perViewerKbps, 4294967295)],
    ['{"type":"encoding","perViewerKbps":4294967296,"viewers":0}', null],
    ['{"type":"encoding","perViewerKbps":-1,"viewers":0}', null],
    ['{"type":"encoding","perViewerKbps":2500.0,"viewers":0}', null],
    ['{"type":"encoding","perViewerKbps":25e2,"viewers":0}', null],
    ['{"type":"encoding","perViewerKbps":"2500","viewers":0}', null],
    ['{"type":"encoding","perViewerKbps":2500}', null],
    [ice('{"candidate":"c","sdpMLineIndex":65535}'), 'signal', (m) => assert.equal(m.data.candidate.sdpMLineIndex, 65535)],
    [ice('{"candidate":"c","sdpMLineIndex":65536}'), null],
    [ice('{"candidate":"c","sdpMLineIndex":null}'), 'signal', (m) => assert.equal('sdpMLineIndex' in m.data.candidate, false)],
    [ice('{"sdpMid":"0"}'), null],
    ['{"type":"viewer-left","viewerId":"a","viewerId":"a"}', null],
    ['{"type":"viewer-left","x":1,"viewerId":"a","x":[{}]}', 'viewer-left'],
    ['{"type":"viewer-left","viewerId":null}', null],
    [roomCreated(',"sfu":null'), 'room-created', (m) => assert.equal('sfu' in m, false)],
    [roomCreated(',"sfu":"yes"'), null],
    ['{"type":"room-created","roomId":"r","hostName":"h","viewerUrl":"u"}', null],
    [roomCreated(''), 'room-created', (m) => assert.deepEqual(m.iceServers, [])],
    [roomCreated(',"appAccess":{"token":"t"}'), null],
    [roomCreated(',"appAccess":null'), 'room-created', (m) => assert.equal('appAccess' in m, false)],
    [roomCreated('').replace('[]', '[{"urls":"stun:a"}]'), 'room-created', (m) => assert.equal(m.iceServers[0].urls, 'stun:a')],
    [roomCreated('').replace('[]', '[{"urls":["stun:a"]}]'), 'room-created', (m) => assert.deepEqual(m.iceServers[0].urls, ['stun:a'])],
    [roomCreated('').replace('[]', '[{"urls":[]}]'), 'room-created', (m) => assert.deepEqual(m.iceServers[0].urls, [])],
    [roomCreated('').replace('[]', '[{"urls":null}]'), null],
    [roomCreated('').replace('[]', '[{"urls":[1]}]'), null],
    [roomCreated('').replace('[]', '[{"urls":5}]'), null],
    ['{"type":"signal","from":"w1","data":{"kind":"pranswer","sdp":"x"}}', null],
    ['{"type":"signal","from":"w1","data":{"kind":"Offer","sdp":"x"}}', null],
    ['{"type":"signal","from":"w1","data":{"sdp":"x"}}', null],
    ['{"type":"signal","from":"w1","data":{"kind":"bye","kind":"bye"}}', null],
    ['{"type":"signal","from":"w1","data":{"kind":"bye","sdp":5}}', 'signal', (m) => assert.deepEqual(m.data, { kind: 'bye' })],
    ['{"type":"signal","from":"w1","data":{"kind":"offer","sdp":"x","sfu":"s"}}', 'signal', (m) => assert.equal(m.data.sfu, 's')],
    ['{"type":"error","code":"server-full","message":"cheio"}', 'error'],
    ['{"type":"error","code":"server-full"}', null],
    [nested(127), 'x'],
    [nested(128), null],
  ];
  for (const [text, type, extra] of cases) {
    const r = checkServerMessage(text);
    if (type === null) {
      assert.ok(r.problem, `should fail: ${text}`);
    } else {
      assert.equal(r.problem, undefined, `${text}: ${r.problem}`);
      assert.equal(r.message.type, type, text);
      if (extra) extra(r.message);
    }
  }
});

test('the server side refuses to write what it never means to send', () => {
  for (const text of [
    '{"type":"fly"}',
    '{"type":"viewer-left","viewerId":"a","extra":1}',
    '{"type":"sfu-on","roomId":5}',
    roomCreated(',"sfu":null'),
    '{"type":"signal","from":"w1","data":{"kind":"bye","sdp":"x"}}',
  ]) {
    assert.ok(checkServerMessage(text, { writer: true }).problem, text);
    assert.equal(checkServerMessage(text).problem, undefined, text);
  }
});

test("the host's exact form for every message it writes", () => {
  const cases = [
    [{ type: 'admit', viewerId: 'w42' }, '{"type":"admit","viewerId":"w42"}'],
    [{ type: 'lock-room', locked: true }, '{"type":"lock-room","locked":true}'],
    [{ type: 'lock-room', locked: false }, '{"type":"lock-room","locked":false}'],
    [{ type: 'set-sfu', on: false }, '{"type":"set-sfu","on":false}'],
    [{ type: 'close-room' }, '{"type":"close-room"}'],
    [{ type: 'create-room', sfu: false, app: true }, '{"type":"create-room","app":true}'],
    [
      { type: 'create-room', app: true, sfu: true, linkToken: 't' },
      '{"type":"create-room","linkToken":"t","sfu":true,"app":true}',
    ],
    [
      {
        type: 'signal',
        to: 'w42',
        data: { kind: 'ice', candidate: { sdpMLineIndex: 0, sdpMid: '0', candidate: 'candidate:1 1 udp 2122260223 192.168.1.20 50000 typ host' } },
      },
      '{"type":"signal","to":"w42","data":{"kind":"ice","candidate":{"candidate":"candidate:1 1 udp 2122260223 192.168.1.20 50000 typ host","sdpMid":"0","sdpMLineIndex":0}}}',
    ],
    [{ type: 'signal', to: 'sfu', data: { kind: 'offer', sdp: 'a\nb\u0001é/"' } }, '{"type":"signal","to":"sfu","data":{"kind":"offer","sdp":"a\\nb\\u0001é/\\""}}'],
    [{ type: 'signal', to: 'w1', data: { kind: 'request-offer' } }, '{"type":"signal","to":"w1","data":{"kind":"request-offer"}}'],
  ];
  for (const [msg, text] of cases) {
    assert.equal(serializeClientMessage(msg), text);
    const r = checkClientFrame(text);
    assert.equal(r.problem, null, text);
    assert.equal(r.message.type, msg.type);
  }
  // bye and request-offer carry nothing more; null is never written
  for (const text of [
    '{"type":"signal","to":"w1","data":{"kind":"bye","x":1}}',
    '{"type":"create-room","linkToken":null,"app":true}',
    '{"type":"admit","viewerId":"w1"} ',
  ]) {
    assert.ok(checkClientFrame(text).problem, text);
  }
  // in the exact form, but not what this host ever writes: read, and flagged
  for (const [text, problem] of [
    ['{"type":"create-room","hostKey":"k","app":true}', /hostKey/],
    ['{"type":"create-room"}', /"app":true/],
    ['{"type":"signal","to":"sfu","data":{"kind":"offer","sdp":"x","sfu":"s"}}', /"sfu"/],
  ]) {
    const r = checkClientFrame(text);
    assert.match(r.problem, problem, text);
    assert.ok(r.message, text);
  }
});
