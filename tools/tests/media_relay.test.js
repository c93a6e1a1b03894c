'use strict';
// Relay mode end to end: a synthetic host page uploads once to the stand-in's relay page, which
// forwards to a viewer opened by the command-line driver.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { startServer } = require('./helpers');
const { openHost, assertSignalingClean, assertLoopbackOnly } = require('./browser_helpers');

test('relay: the host uploads once to the relay page, a viewer opened by the command-line driver plays it', async () => {
  const s = await startServer({});
  const closers = [];
  try {
    const host = await openHost(s.site, '?sfu=1');
    closers.push(host.close);
    const driver = spawn(
      process.execPath,
      [path.join(__dirname, '..', 'viewers', 'viewers.js'), '--url', host.viewerUrl, '--until-frames', '5', '--timeout', '45', '--interval', '500'],
      { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    closers.push(async () => driver.exitCode === null && driver.kill('SIGTERM'));
    const lines = [];
    readline.createInterface({ input: driver.stdout }).on('line', (l) => lines.push(JSON.parse(l)));
    const code = await new Promise((resolve) => driver.on('exit', resolve));
    const done = lines.at(-1);
    const stats = lines.filter((l) => l.event === 'stats').at(-1);
    assert.deepEqual(done, { event: 'done', ok: true }, JSON.stringify(stats));
    assert.equal(code, 0);
    assert.equal(stats.from, 'sfu');
    assert.ok(stats.framesDecoded >= 5 && stats.audioPackets > 0);
    assertLoopbackOnly(stats.forwarded, 'viewer');

    const relay = Object.values((await s.control('relay')).rooms)[0];
    assert.ok(relay.framesDecoded > 0, JSON.stringify(relay));
    const { fromHost, toHost } = await assertSignalingClean(s);
    // the host's offer to the relay carries its candidates, loopback only; the answer comes from "sfu"
    const offer = fromHost.map((f) => JSON.parse(f.text)).find((m) => m.type === 'signal' && m.to === 'sfu');
    const lines2 = offer.data.sdp.split('\r\n').filter((l) => l.startsWith('a=candidate:'));
    assertLoopbackOnly(lines2, 'host offer to the relay');
    assert.ok(toHost.some((f) => f.text.startsWith('{"type":"signal","from":"sfu","data":{"kind":"answer"')));
  } finally {
    for (const close of closers.reverse()) await close();
    await s.close();
  }
});
