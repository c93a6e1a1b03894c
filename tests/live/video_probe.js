#!/usr/bin/env node
'use strict';
// One headless Chromium viewer on a watch address that prints, every 100 ms, a JSON line with the
// decoded picture's size and the colour of the pixel at a quarter of its width and height (the
// pointer starts in the middle). Ends when its stdin closes.

const path = require('node:path');
const { openViewer } = require(path.join(__dirname, '../../tools/viewers/viewers.js'));

async function main() {
  const url = process.argv[2];
  const viewer = await openViewer(url, { name: 'Sonda', loopbackOnly: true });
  let running = true;
  process.stdin.on('end', () => { running = false; });
  process.stdin.resume();
  while (running) {
    const probe = await viewer.page.evaluate(() => {
      const v = document.getElementById('video');
      if (!v || !v.videoWidth) return { w: 0, h: 0, rgb: [0, 0, 0] };
      const c = document.createElement('canvas');
      c.width = v.videoWidth;
      c.height = v.videoHeight;
      const g = c.getContext('2d');
      g.drawImage(v, 0, 0);
      const d = g.getImageData(c.width >> 2, c.height >> 2, 1, 1).data;
      return { w: v.videoWidth, h: v.videoHeight, rgb: [d[0], d[1], d[2]] };
    }).catch(() => ({ w: 0, h: 0, rgb: [0, 0, 0] }));
    const stats = await viewer.stats().catch(() => ({}));
    process.stdout.write(JSON.stringify({ ...probe, frames: stats.framesDecoded || 0 }) + '\n');
    await new Promise((r) => setTimeout(r, 100));
  }
  await viewer.close();
}

main().catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exit(1);
});
