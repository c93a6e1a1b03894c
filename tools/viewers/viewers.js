#!/usr/bin/env node
'use strict';
// Opens N headless Chromium viewers (a browser with a fresh profile each) on a watch page address
// and reports their figures as JSON lines. See tools/README.md.

const readline = require('node:readline');

const { launchChromium } = require('../lib/chromium');

// The watch address with the viewer's name and the candidate switch added to its query.
function viewerAddress(watchUrl, name, loopbackOnly) {
  const url = new URL(watchUrl);
  url.searchParams.set('name', name);
  if (loopbackOnly !== undefined) url.searchParams.set('loopback', loopbackOnly ? '1' : '0');
  return url.toString();
}

// Opens one viewer: { name, page, stats(), leave(), close() }.
async function openViewer(watchUrl, { name = 'viewer', loopbackOnly } = {}) {
  const chromium = await launchChromium();
  try {
    const page = await chromium.browser.newPage();
    await page.goto(viewerAddress(watchUrl, name, loopbackOnly));
    return {
      name,
      page,
      stats: () => page.evaluate(() => window.cvxStats()),
      leave: () => page.evaluate(() => window.cvxLeave()),
      close: chromium.close,
    };
  } catch (e) {
    await chromium.close();
    throw e;
  }
}

async function openViewers(watchUrl, { count = 1, name = 'viewer', loopbackOnly } = {}) {
  const viewers = [];
  try {
    for (let i = 1; i <= count; i++) {
      viewers.push(await openViewer(watchUrl, { name: count === 1 ? name : `${name} ${i}`, loopbackOnly }));
    }
  } catch (e) {
    await Promise.all(viewers.map((v) => v.close()));
    throw e;
  }
  return viewers;
}

// Polls fn() until it returns a truthy value or timeoutMs passes; returns the last value.
async function pollUntil(fn, { timeoutMs, intervalMs = 250 }) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value || Date.now() >= deadline) return value;
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

function usage(text) {
  process.stderr.write(
    `${text}\nusage: viewers.js --url WATCH_URL [--count N] [--name NAME] [--interval MS]\n` +
      '                  [--duration S | --until-frames K] [--timeout S] [--loopback 0|1]\n' +
      '       viewers.js --series [--name NAME] [--interval MS] [--loopback 0|1]\n',
  );
  process.exit(2);
}

function parseArgs(argv) {
  const out = { url: null, count: 1, name: 'viewer', intervalMs: 1000, durationS: null, untilFrames: null, timeoutS: 60 };
  const num = (a, v, min) => {
    const n = Number(v);
    if (!Number.isFinite(n) || n < min) usage(`${a} must be a number >= ${min}`);
    return n;
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const v = () => (i + 1 < argv.length ? argv[++i] : usage(`${a} needs a value`));
    if (a === '--url') out.url = v();
    else if (a === '--series') out.series = true;
    else if (a === '--count') out.count = num(a, v(), 1);
    else if (a === '--name') out.name = v();
    else if (a === '--interval') out.intervalMs = num(a, v(), 50);
    else if (a === '--duration') out.durationS = num(a, v(), 0);
    else if (a === '--until-frames') out.untilFrames = num(a, v(), 1);
    else if (a === '--timeout') out.timeoutS = num(a, v(), 1);
    else if (a === '--loopback') out.loopbackOnly = v() !== '0';
    else usage(`unknown argument ${a}`);
  }
  if (!out.url && !out.series) usage('--url or --series is required');
  return out;
}

// One browser watches one live after another in a single tab, so that a new viewer costs a page
// load and not a browser: each line on stdin is a watch address, which the tab opens once the
// viewer before (if any) has left; an empty line only makes the viewer leave. Leaving unloads the
// watch page (the tab goes to about:blank), as closing it would: {"event":"left"} follows, and no
// stats of that viewer after it. Ends, with the browser, when stdin does.
async function runSeries(args, line) {
  const chromium = await launchChromium();
  const tab = await chromium.browser.newPage();
  let viewers = 0;
  let watching = 0; // the viewer in the tab, 0 while there is none
  let ended = false;
  const leave = async () => {
    if (!watching) return;
    watching = 0;
    await tab.goto('about:blank').catch(() => {});
    line({ event: 'left' });
  };
  const stop = async () => {
    ended = true;
    await leave();
    await chromium.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);

  const start = Date.now();
  const poll = (async () => {
    while (!ended) {
      const viewer = watching;
      if (viewer) {
        const s = await tab.evaluate(() => window.cvxStats()).catch((e) => ({ error: String(e.message || e) }));
        if (watching === viewer) line({ event: 'stats', viewer: 1, name: args.name, t: Date.now() - start, ...s });
      }
      await new Promise((r) => setTimeout(r, args.intervalMs));
    }
  })();
  for await (const address of readline.createInterface({ input: process.stdin })) {
    await leave();
    if (!address.trim()) continue;
    await tab.goto(viewerAddress(address.trim(), args.name, args.loopbackOnly));
    watching = ++viewers;
    line({ event: 'opened', count: 1 });
  }
  ended = true;
  await poll;
  await stop();
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const line = (obj) => process.stdout.write(`${JSON.stringify(obj)}\n`);
  if (args.series) return runSeries(args, line);
  let viewers = [];
  let stopping = false;
  const stop = async (code) => {
    if (stopping) return;
    stopping = true;
    await Promise.all(viewers.map((v) => v.close()));
    process.exit(code);
  };
  process.on('SIGTERM', () => stop(0));
  process.on('SIGINT', () => stop(0));

  viewers = await openViewers(args.url, { count: args.count, name: args.name, loopbackOnly: args.loopbackOnly });
  line({ event: 'opened', count: viewers.length });
  const start = Date.now();
  const limitMs = (args.durationS ?? args.timeoutS) * 1000;
  let last = [];
  for (;;) {
    last = await Promise.all(viewers.map((v) => v.stats().catch((e) => ({ error: String(e.message || e) }))));
    const t = Date.now() - start;
    last.forEach((s, i) => line({ event: 'stats', viewer: i + 1, name: viewers[i].name, t, ...s }));
    const reached = args.untilFrames !== null && last.every((s) => s.framesDecoded >= args.untilFrames);
    if (reached || t >= limitMs || stopping) break;
    await new Promise((r) => setTimeout(r, args.intervalMs));
  }
  const ok = args.untilFrames === null || last.every((s) => s.framesDecoded >= args.untilFrames);
  line({ event: 'done', ok });
  await stop(ok ? 0 : 1);
}

if (require.main === module) {
  main().catch((e) => {
    process.stderr.write(`viewers: ${e.stack || e}\n`);
    process.exit(1);
  });
}

module.exports = { openViewer, openViewers, viewerAddress, pollUntil };
