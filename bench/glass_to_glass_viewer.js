#!/usr/bin/env node
'use strict';
// The glass-to-glass viewer: for every frame the video element presents, decodes the time code
// painted in the top-left corner of the host's screen (32 blocks of 24 pixels, black 0, white
// 1, most significant first: milliseconds of the wall clock modulo 2^31) and prints the delay
// Date.now() - code as a JSON line. Ends when its stdin closes.

const path = require('node:path');
const { openViewer } = require(path.join(__dirname, '../tools/viewers/viewers.js'));

async function main() {
  const viewer = await openViewer(process.argv[2], { name: 'Cronômetro', loopbackOnly: true });
  await viewer.page.evaluate(() => {
    window.delays = [];
    const v = document.getElementById('video');
    const c = document.createElement('canvas');
    const g = c.getContext('2d', { willReadFrequently: true });
    const onFrame = () => {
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
        const delay = (Date.now() % 2147483648) - code;
        if (delay >= 0 && delay < 5000) window.delays.push(delay);
      }
      v.requestVideoFrameCallback(onFrame);
    };
    v.requestVideoFrameCallback(onFrame);
  });
  let running = true;
  process.stdin.on('end', () => { running = false; });
  process.stdin.resume();
  while (running) {
    await new Promise((r) => setTimeout(r, 250));
    const delays = await viewer.page.evaluate(() => window.delays.splice(0)).catch(() => []);
    const stats = await viewer.stats().catch(() => ({}));
    process.stdout.write(JSON.stringify({ delays, fps: stats.fps || 0, w: stats.frameWidth || 0 }) + '\n');
  }
  await viewer.close();
}

main().catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exit(1);
});
