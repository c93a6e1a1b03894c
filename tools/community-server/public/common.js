'use strict';
// Helpers shared by the watch page, the relay page and the synthetic host page.

const cvx = {};

// The address of a candidate line ("candidate:F C transport priority ADDRESS port typ ...").
cvx.candidateAddress = (line) => {
  const parts = String(line || '').replace(/^a=/, '').split(' ');
  return parts.length > 4 ? parts[4] : '';
};
cvx.isLoopback = (line) => cvx.candidateAddress(line) === '127.0.0.1';

// Drops every candidate line that is not on 127.0.0.1 from an SDP text.
cvx.loopbackSdp = (sdp) =>
  sdp
    .split('\r\n')
    .filter((l) => !l.startsWith('a=candidate:') || cvx.isLoopback(l))
    .join('\r\n');

// A page holding media access gathers candidates on every interface (loopback too); without it
// Chromium offers only the default route's address. Fake devices: no hardware is touched.
cvx.unlockLoopback = async () => {
  try {
    const s = await navigator.mediaDevices.getUserMedia({ audio: true });
    s.getTracks().forEach((t) => t.stop());
    return true;
  } catch (e) {
    return false;
  }
};

cvx.wsUrl = (path) => `ws://${location.host}${path}`;

// An ICE candidate as the signaling messages carry it: only the fields the browser set.
cvx.plainCandidate = (c) => {
  const out = { candidate: c.candidate };
  if (c.sdpMid !== null && c.sdpMid !== undefined) out.sdpMid = c.sdpMid;
  if (c.sdpMLineIndex !== null && c.sdpMLineIndex !== undefined) out.sdpMLineIndex = c.sdpMLineIndex;
  if (c.usernameFragment) out.usernameFragment = c.usernameFragment;
  return out;
};

// Resolves when the connection has gathered all its candidates, or after `ms` at the latest.
cvx.gathered = (pc, ms) => {
  if (pc.iceGatheringState === 'complete') return Promise.resolve();
  return new Promise((resolve) => {
    const t = setTimeout(resolve, ms);
    pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') {
        clearTimeout(t);
        resolve();
      }
    });
  });
};

// The figures a test driver reads from a receiving connection.
cvx.receiveStats = async (pc) => {
  const out = {
    connection: pc ? pc.connectionState : 'none',
    framesDecoded: 0,
    frameWidth: 0,
    frameHeight: 0,
    fps: 0,
    videoCodec: null,
    audioPackets: 0,
    concealedSamples: 0,
    totalSamplesReceived: 0,
    totalSamplesDuration: 0,
    totalAudioEnergy: 0,
    audioTimestamp: 0,
    pliSent: 0,
    firSent: 0,
    nackSent: 0,
    videoPacketsReceived: 0,
    videoPacketsLost: 0,
    selectedPair: null,
  };
  if (!pc) return out;
  const report = await pc.getStats();
  const byId = new Map();
  report.forEach((s) => byId.set(s.id, s));
  report.forEach((s) => {
    if (s.type === 'inbound-rtp' && s.kind === 'video') {
      out.framesDecoded += s.framesDecoded || 0;
      out.frameWidth = s.frameWidth || out.frameWidth;
      out.frameHeight = s.frameHeight || out.frameHeight;
      out.fps = s.framesPerSecond || out.fps;
      out.pliSent += s.pliCount || 0;
      out.firSent += s.firCount || 0;
      out.nackSent += s.nackCount || 0;
      out.videoPacketsReceived += s.packetsReceived || 0;
      out.videoPacketsLost += s.packetsLost || 0;
      const codec = byId.get(s.codecId);
      if (codec) out.videoCodec = codec.mimeType;
    } else if (s.type === 'inbound-rtp' && s.kind === 'audio') {
      out.audioPackets += s.packetsReceived || 0;
      out.concealedSamples += s.concealedSamples || 0;
      out.totalSamplesReceived += s.totalSamplesReceived || 0;
      out.totalSamplesDuration += s.totalSamplesDuration || 0;
      out.totalAudioEnergy += s.totalAudioEnergy || 0;
      out.audioTimestamp = Math.round(s.timestamp || 0);
    } else if (s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded') {
      const local = byId.get(s.localCandidateId);
      const remote = byId.get(s.remoteCandidateId);
      out.selectedPair = {
        local: local ? `${local.address}:${local.port}` : null,
        remote: remote ? `${remote.address}:${remote.port}` : null,
      };
    }
  });
  return out;
};

window.cvx = cvx;
