'use strict';
// Pieces of the browser tests: a synthetic host page and the checks on what crossed the server.

const assert = require('node:assert/strict');
const { launchChromium } = require('../lib/chromium');
const { pollUntil } = require('../viewers/viewers');
const { checkServerMessage } = require('../community-server/lib/messages');

const kMediaTimeoutMs = 45000;
const addressOf = (line) => line.replace(/^a=/, '').split(' ')[4];

async function openHost(site, query = '') {
  const chromium = await launchChromium();
  const page = await chromium.browser.newPage();
  await page.goto(`${site}/dev/host${query}`);
  const viewerUrl = await pollUntil(() => page.evaluate(() => window.cvxHost.viewerUrl), { timeoutMs: kMediaTimeoutMs });
  assert.ok(viewerUrl, 'the host page got no room');
  return { page, viewerUrl, stats: () => page.evaluate(() => window.cvxHostStats()), close: chromium.close };
}

// Every frame between host and server, both ways, is in the exact form.
async function assertSignalingClean(s) {
  const fromHost = (await s.control('host/frames')).frames;
  assert.ok(fromHost.length > 2);
  assert.deepEqual(fromHost.filter((f) => f.problem), []);
  const toHost = (await s.control('host/sent')).frames;
  for (const f of toHost) assert.equal(checkServerMessage(f.text, { writer: true }).problem, undefined, f.text);
  return { fromHost, toHost };
}

function assertLoopbackOnly(candidates, who) {
  assert.ok(candidates.length > 0, `${who} forwarded no candidate`);
  for (const c of candidates) assert.equal(addressOf(c), '127.0.0.1', `${who}: ${c}`);
}

module.exports = { openHost, assertSignalingClean, assertLoopbackOnly, addressOf, kMediaTimeoutMs };
