'use strict';
// A synthetic host page and a watch page, real headless Chromium both, exchanging media directly
// through the stand-in.

const test = require('node:test');
const assert = require('node:assert/strict');
const { startServer } = require('./helpers');
const { openHost, assertSignalingClean, assertLoopbackOnly, addressOf, kMediaTimeoutMs } = require('./browser_helpers');
const { openViewer, pollUntil } = require('../viewers/viewers');

test('direct: a host page and a watch page exchange video and sound over loopback only', async () => {
  const s = await startServer({});
  const closers = [];
  try {
    const host = await openHost(s.site);
    closers.push(host.close);
    const viewer = await openViewer(host.viewerUrl, { name: 'Ana' });
    closers.push(viewer.close);
    const stats = await pollUntil(
      async () => {
        const v = await viewer.stats();
        // the size is filled in when a decoded frame is rendered, a moment after it is counted
        return v.framesDecoded > 0 && v.frameWidth > 0 && v.audioPackets > 0 ? v : null;
      },
      { timeoutMs: kMediaTimeoutMs },
    );
    const last = stats ?? (await viewer.stats());
    assert.ok(last.framesDecoded > 0, `no frame decoded: ${JSON.stringify(last)}`);
    assert.ok(last.audioPackets > 0, 'no audio packet');
    // the sender may scale down under load: only a real picture size is required
    assert.ok(last.frameWidth > 0 && last.frameHeight > 0, `frame size ${last.frameWidth}x${last.frameHeight}`);
    assert.equal(last.state, 'admitted');
    assert.equal(last.from, 'host');

    // traffic stays on 127.0.0.1: both pages forward (and accept) loopback candidates only
    const h = await host.stats();
    assertLoopbackOnly(last.forwarded, 'viewer');
    assertLoopbackOnly(h.forwarded, 'host');
    assertLoopbackOnly(last.remoteAccepted, 'viewer (accepted)');
    assertLoopbackOnly(h.remoteAccepted, 'host (accepted)');
    assert.ok(Object.values(h.stats).some((p) => p.framesEncoded > 0));

    const { fromHost } = await assertSignalingClean(s);
    // the candidates that crossed the server are the filtered ones
    for (const f of fromHost.filter((x) => x.text.includes('"kind":"ice"'))) {
      assert.equal(addressOf(JSON.parse(f.text).data.candidate.candidate), '127.0.0.1');
    }
  } finally {
    for (const close of closers.reverse()) await close();
    await s.close();
  }
});
