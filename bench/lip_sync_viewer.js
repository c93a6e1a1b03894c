#!/usr/bin/env node
'use strict';
// The lip-sync viewer: watches a live in headless Chromium and reports, as JSON lines every 250 ms,
// when each flash of the host's flash square was to be shown (requestVideoFrameCallback's
// expectedDisplayTime of the first frame in which the square is bright) and when each tone burst
// left the viewer's sound output (an AudioWorklet on the received audio track finds the burst's
// first loud sample; AudioContext.getOutputTimestamp() maps that sample to page time), both on the
// wall clock, with the receiver's jitter-buffer figures of both streams.
//
// The page's sound goes to Chromium's own output, which keeps real time, or with "--sink-output"
// to the PulseAudio sink the environment names.
//
// "--jitter MEAN,SPREAD" (ms) sends the media through a UDP relay of this script that holds each
// packet MEAN ± SPREAD ms (uniform), in both directions, in the order the packets came: the page's
// candidates are rewritten so that the host and the viewer only ever reach each other through it.
// Ends when its stdin closes.

const dgram = require('node:dgram');
const path = require('node:path');
const { launchChromium } = require(path.join(__dirname, '../tools/lib/chromium.js'));

// Each packet that reaches `from` goes out of `to` to the address `target()` names, after its hold;
// a packet never leaves before the one that came before it.
function relayDirection(from, to, target, holdMs) {
  let lastRelease = 0;
  from.on('message', (message, sender) => {
    const address = target(sender);
    if (!address) return;
    const release = Math.max(Date.now() + holdMs(), lastRelease);
    lastRelease = release;
    setTimeout(() => to.send(message, address.port, address.address), release - Date.now());
  });
}

// Two sockets on the loopback: the viewer talks to `viewerSide`, the host to `hostSide`.
async function openRelay(meanMs, spreadMs) {
  const bind = (socket) => new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const viewerSide = dgram.createSocket('udp4');
  const hostSide = dgram.createSocket('udp4');
  await Promise.all([bind(viewerSide), bind(hostSide)]);
  const relay = { host: null, viewer: null };
  const hold = () => meanMs + (Math.random() * 2 - 1) * spreadMs;
  relayDirection(viewerSide, hostSide, (sender) => {
    relay.viewer = { address: sender.address, port: sender.port };
    return relay.host;
  }, hold);
  relayDirection(hostSide, viewerSide, () => relay.viewer, hold);
  return {
    viewerPort: viewerSide.address().port,
    hostPort: hostSide.address().port,
    setHost: (port) => { relay.host = { address: '127.0.0.1', port }; },
    close: () => { viewerSide.close(); hostSide.close(); },
  };
}

// Put into the page before its own scripts: every UDP loopback candidate of the host is replaced by
// the relay's viewer side (and the relay told the host's real port), every one of the viewer's by
// the relay's host side.
function relayInitScript({ viewerPort, hostPort }) {
  const rewrite = (text, port) => text.replace(/( 127\.0\.0\.1 )(\d+)( typ host)/, `$1${port}$3`);
  window.cvxRelay = { viewerPort, hostPort };
  const isUdp = (text) => / udp /i.test(text);
  const Original = window.RTCPeerConnection;
  window.RTCPeerConnection = function (...args) {
    const pc = new Original(...args);
    const addIceCandidate = pc.addIceCandidate.bind(pc);
    pc.addIceCandidate = async (c) => {
      if (!c || !c.candidate) return addIceCandidate(c);
      if (!isUdp(c.candidate)) return undefined;
      const match = c.candidate.match(/ 127\.0\.0\.1 (\d+) typ host/);
      if (match) await window.cvxRelayHost(Number(match[1]));
      return addIceCandidate({ ...c, candidate: rewrite(c.candidate, viewerPort) });
    };
    const setRemoteDescription = pc.setRemoteDescription.bind(pc);
    pc.setRemoteDescription = async (d) => {
      const lines = d.sdp.split('\r\n');
      const kept = [];
      for (const line of lines) {
        if (!line.startsWith('a=candidate:')) { kept.push(line); continue; }
        if (!isUdp(line)) continue;
        const match = line.match(/ 127\.0\.0\.1 (\d+) typ host/);
        if (match) await window.cvxRelayHost(Number(match[1]));
        kept.push(rewrite(line, viewerPort));
      }
      return setRemoteDescription({ type: d.type, sdp: kept.join('\r\n') });
    };
    // The page sends what its candidate handler is given: the viewer's own candidates go out
    // pointing at the relay.
    const wrap = (handler) => (e) => {
      if (!e.candidate || !e.candidate.candidate) return handler(e);
      if (!isUdp(e.candidate.candidate)) return undefined;
      const candidate = new RTCIceCandidate({
        candidate: rewrite(e.candidate.candidate, hostPort),
        sdpMid: e.candidate.sdpMid,
        sdpMLineIndex: e.candidate.sdpMLineIndex,
        usernameFragment: e.candidate.usernameFragment,
      });
      return handler({ candidate });
    };
    let handler = null;
    Object.defineProperty(pc, 'onicecandidate', {
      get: () => handler,
      set: (h) => {
        handler = h;
        Original.prototype.__lookupSetter__('onicecandidate').call(pc, h ? wrap(h) : null);
      },
    });
    return pc;
  };
  window.RTCPeerConnection.prototype = Original.prototype;
}

// In the page: finds flashes and tone bursts and keeps them for the next report.
function watchFlashesAndTones() {
  window.found_ = { flashes: [], tones: [], playing: null };
  const v = document.getElementById('video');
  // Page times (performance.now) as wall-clock milliseconds.
  const wall = (t) => Date.now() - performance.now() + t;
  const canvas = document.createElement('canvas');
  const g = canvas.getContext('2d', { willReadFrequently: true });
  let bright = false;
  const onFrame = (now, meta) => {
    if (window.found_.playing === null) window.found_.playing = wall(now);
    if (v.videoWidth) {
      // The square's middle, well inside it at any scale.
      const size = Math.max(4, Math.round((v.videoWidth / 1920) * 64));
      canvas.width = size;
      canvas.height = size;
      g.drawImage(v, size, size, size, size, 0, 0, size, size);
      const d = g.getImageData(0, 0, size, size).data;
      let sum = 0;
      for (let i = 1; i < d.length; i += 4) sum += d[i];
      const lit = sum / (d.length / 4) > 128;
      if (lit && !bright) window.found_.flashes.push(wall(meta.expectedDisplayTime));
      bright = lit;
    }
    v.requestVideoFrameCallback(onFrame);
  };
  v.requestVideoFrameCallback(onFrame);

  const worklet = `
    class Onsets extends AudioWorkletProcessor {
      constructor() { super(); this.quiet = 0; }
      process(inputs) {
        const channel = inputs[0] && inputs[0][0];
        if (!channel) return true;
        for (let i = 0; i < channel.length; i++) {
          if (Math.abs(channel[i]) > 0.1) {
            if (this.quiet >= 0.3 * sampleRate) this.port.postMessage(currentTime + i / sampleRate);
            this.quiet = 0;
          } else {
            this.quiet++;
          }
        }
        return true;
      }
    }
    registerProcessor('onsets', Onsets);`;
  const listen = async (track) => {
    const context = new AudioContext({ latencyHint: 'interactive' });
    await context.audioWorklet.addModule(URL.createObjectURL(new Blob([worklet], { type: 'text/javascript' })));
    const source = context.createMediaStreamSource(new MediaStream([track]));
    const node = new AudioWorkletNode(context, 'onsets');
    node.port.onmessage = (e) => {
      const stamp = context.getOutputTimestamp();
      if (!stamp.performanceTime) return;
      window.found_.tones.push(wall(stamp.performanceTime + (e.data - stamp.contextTime) * 1000));
    };
    source.connect(node);
    // Pulled by the graph only when it leads to the output; silent there.
    const mute = context.createGain();
    mute.gain.value = 0;
    node.connect(mute).connect(context.destination);
    await context.resume();
  };
  const waitForAudio = setInterval(() => {
    const track = v.srcObject && v.srcObject.getAudioTracks()[0];
    if (!track) return;
    clearInterval(waitForAudio);
    listen(track).catch((e) => { window.found_.error = String(e); });
  }, 50);
}

// The receiver's running figures of both streams (getStats of the page's connection).
function receiverCounters() {
  if (!window.pc_) return null;
  return window.pc_.getStats().then((report) => {
    const out = {};
    report.forEach((s) => {
      if (s.type !== 'inbound-rtp') return;
      const row = {};
      for (const k of ['jitterBufferDelay', 'jitterBufferTargetDelay', 'jitterBufferMinimumDelay',
        'jitterBufferEmittedCount', 'concealedSamples', 'totalSamplesReceived', 'packetsReceived',
        'packetsLost', 'framesDecoded', 'freezeCount', 'removedSamplesForAcceleration']) row[k] = s[k] || 0;
      out[s.kind] = row;
    });
    return out;
  });
}

async function main() {
  const url = new URL(process.argv[2]);
  url.searchParams.set('name', 'Sincronia');
  url.searchParams.set('loopback', '1');
  const jitterAt = process.argv.indexOf('--jitter');
  const [mean, spread] = jitterAt > 0 ? process.argv[jitterAt + 1].split(',').map(Number) : [0, 0];
  const relay = jitterAt > 0 ? await openRelay(mean, spread) : null;

  // Chromium's own sound output, which keeps real time; a PulseAudio sink falls behind it when the
  // machine is busy, and the viewer's buffer then grows for that alone.
  const sinkOutput = process.argv.includes('--sink-output');
  const chromium = await launchChromium(sinkOutput ? [] : ['--disable-audio-output']);
  try {
    const page = await chromium.browser.newPage();
    if (relay) {
      await page.exposeFunction('cvxRelayHost', (port) => relay.setHost(port));
      await page.addInitScript(relayInitScript, { viewerPort: relay.viewerPort, hostPort: relay.hostPort });
    }
    await page.goto(url.toString());
    await page.evaluate(() => {
      const receiveStats = window.cvx.receiveStats;
      window.cvx.receiveStats = (pc) => {
        window.pc_ = pc;
        return receiveStats(pc);
      };
    });
    await page.evaluate(watchFlashesAndTones);
    let running = true;
    process.stdin.on('end', () => { running = false; });
    process.stdin.resume();
    while (running) {
      await new Promise((r) => setTimeout(r, 250));
      const found = await page.evaluate(() => {
        return { ...window.found_, flashes: window.found_.flashes.splice(0), tones: window.found_.tones.splice(0) };
      }).catch(() => ({ flashes: [], tones: [] }));
      await page.evaluate(() => window.cvxStats()).catch(() => null);  // keeps the page's connection in window.pc_
      const counters = await page.evaluate(receiverCounters).catch(() => null);
      process.stdout.write(JSON.stringify({ ...found, counters, now: Date.now() }) + '\n');
    }
  } finally {
    await chromium.close();
    if (relay) relay.close();
  }
}

main().catch((e) => {
  process.stderr.write(`${e.stack || e}\n`);
  process.exit(1);
});
