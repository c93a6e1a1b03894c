#!/usr/bin/env node
'use strict';
// The glass-to-glass viewer: for every frame the video element presents, decodes the time code
// painted in the top-left corner of the host's screen (32 blocks of 24 pixels, black 0, white
// 1, most significant first: milliseconds of the wall clock modulo 2^31) and prints, as JSON
// lines, the delay Date.now() - code and where it went: the code's age when the frame's last
// packet arrived, when the viewer expected to display it and when it was handed to the compositor
// (requestVideoFrameCallback's receiveTime, expectedDisplayTime and presentationTime), the time
// from the last packet to the callback, and the receiver's own figures per frame from getStats
// (jitter buffer with its target and minimum, assembly, decode, processing), with the receiver's running counters (freezes, NACKs,
// PLIs, packets lost). Ends when its stdin closes.

const path = require('node:path');
const { openViewer } = require(path.join(__dirname, '../tools/viewers/viewers.js'));

async function main() {
  const viewer = await openViewer(process.argv[2], { name: 'Cronômetro', loopbackOnly: true });
  await viewer.page.evaluate(() => {
    window.frames_ = [];
    // The page's own stats call hands over its connection, so the raw figures can be read too.
    const receiveStats = window.cvx.receiveStats;
    window.cvx.receiveStats = (pc) => {
      window.pc_ = pc;
      return receiveStats(pc);
    };
    const v = document.getElementById('video');
    const c = document.createElement('canvas');
    const g = c.getContext('2d', { willReadFrequently: true });
    const onFrame = (now, meta) => {
      const seen = Date.now();
      // Frame times are on the monotonic clock, which drifts from the wall clock the code uses.
      const offset = seen - (performance.timeOrigin + performance.now());
      const wall = (t) => performance.timeOrigin + t + offset;
      if (v.videoWidth) {
        const scale = v.videoWidth / 1920;
        c.width = Math.ceil(32 * 24 * scale);
        c.height = Math.ceil(24 * scale);
        g.drawImage(v, 0, 0, c.width, c.height, 0, 0, c.width, c.height);
        const d = g.getImageData(0, 0, c.width, c.height).data;
        let code = 0;
        for (let i = 0; i < 32; i++) {
          const x = Math.floor((i * 24 + 12) * scale), y = Math.floor(12 * scale);
          code = code * 2 + (d[(y * c.width + x) * 4 + 1] > 128 ? 1 : 0);
        }
        const painted = seen - ((seen % 2147483648) - code);
        const delay = seen - painted;
        if (delay >= 0 && delay < 5000) {
          const received = meta.receiveTime !== undefined ? wall(meta.receiveTime) - painted : null;
          window.frames_.push({
            delay,
            received,
            held: received !== null ? delay - received : null,
            presented: wall(meta.presentationTime) - painted,
            expected: wall(meta.expectedDisplayTime) - painted,
          });
        }
      }
      v.requestVideoFrameCallback(onFrame);
    };
    v.requestVideoFrameCallback(onFrame);
  });
  const receiverFigures = () =>
    viewer.page.evaluate(async () => {
      if (!window.pc_) return null;
      const out = {};
      (await window.pc_.getStats()).forEach((s) => {
        if (s.type !== 'inbound-rtp' || s.kind !== 'video') return;
        for (const k of ['framesDecoded', 'jitterBufferDelay', 'jitterBufferEmittedCount', 'jitterBufferTargetDelay',
          'jitterBufferMinimumDelay', 'totalDecodeTime', 'totalProcessingDelay', 'totalAssemblyTime',
          'framesAssembledFromMultiplePackets', 'framesDropped', 'freezeCount', 'totalFreezesDuration',
          'nackCount', 'pliCount', 'retransmittedPacketsReceived', 'packetsLost', 'packetsReceived'])
          out[k] = s[k] || 0;
      });
      return out;
    });
  let running = true;
  process.stdin.on('end', () => { running = false; });
  process.stdin.resume();
  let last = null;
  while (running) {
    await new Promise((r) => setTimeout(r, 250));
    const frames = await viewer.page.evaluate(() => window.frames_.splice(0)).catch(() => []);
    const stats = await viewer.stats().catch(() => ({}));
    const now = await receiverFigures().catch(() => null);
    // Per-frame means of the receiver's figures over this interval, in ms.
    let receiver = null;
    if (now && last && now.framesDecoded > last.framesDecoded && now.jitterBufferEmittedCount > last.jitterBufferEmittedCount) {
      const emitted = now.jitterBufferEmittedCount - last.jitterBufferEmittedCount;
      const decoded = now.framesDecoded - last.framesDecoded;
      receiver = {
        jitter: (1000 * (now.jitterBufferDelay - last.jitterBufferDelay)) / emitted,
        target: (1000 * (now.jitterBufferTargetDelay - last.jitterBufferTargetDelay)) / emitted,
        minimum: (1000 * (now.jitterBufferMinimumDelay - last.jitterBufferMinimumDelay)) / emitted,
        decode: (1000 * (now.totalDecodeTime - last.totalDecodeTime)) / decoded,
        processing: (1000 * (now.totalProcessingDelay - last.totalProcessingDelay)) / decoded,
        assembly: now.framesAssembledFromMultiplePackets > last.framesAssembledFromMultiplePackets
          ? (1000 * (now.totalAssemblyTime - last.totalAssemblyTime)) /
            (now.framesAssembledFromMultiplePackets - last.framesAssembledFromMultiplePackets)
          : 0,
        dropped: now.framesDropped - last.framesDropped,
      };
    }
    if (now) last = now;
    process.stdout.write(JSON.stringify({
      delays: frames.map((f) => f.delay), received: frames.map((f) => f.received).filter((x) => x !== null),
      presented: frames.map((f) => f.presented), expected: frames.map((f) => f.expected),
      held: frames.map((f) => f.held).filter((x) => x !== null),
      receiver, counters: now, fps: stats.fps || 0, w: stats.frameWidth || 0,
    }) + '\n');
  }
  await viewer.close();
}

main().catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exit(1);
});
