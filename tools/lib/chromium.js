'use strict';
// Headless Debian Chromium for the stand-in's relay page, the viewers and the tests. Only our own
// flags are passed (Playwright's defaults would replace our --disable-features), each browser gets
// a fresh profile, and nothing ever downloads a browser.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const kExecutable = process.env.CVX_CHROMIUM || '/usr/bin/chromium';

const kFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--allow-loopback-in-peer-connection',
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  // Pages ask for fake media once: a page holding media access gathers candidates on every
  // interface, loopback included; without it Chromium offers only the default route's address.
  '--use-fake-ui-for-media-stream',
  '--use-fake-device-for-media-stream',
  '--autoplay-policy=no-user-gesture-required',
  '--no-default-browser-check',
  '--disable-dev-shm-usage',
];

// Returns { browser, close }: close() also removes the profile folder. `extraFlags` go after ours.
async function launchChromium(extraFlags = []) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'cvx-chromium-'));
  let browser;
  try {
    browser = await chromium.launch({
      executablePath: kExecutable,
      ignoreDefaultArgs: true,
      args: [...kFlags, ...extraFlags, `--user-data-dir=${profile}`, '--remote-debugging-pipe', '--no-startup-window'],
      timeout: 60000,
    });
  } catch (e) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  let closed = false;
  const close = async () => {
    if (closed) return;
    closed = true;
    await browser.close().catch(() => {});
    // Chromium's last writers may still be finishing in the profile: retry instead of failing.
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  };
  return { browser, close };
}

module.exports = { launchChromium, kFlags, kExecutable };
