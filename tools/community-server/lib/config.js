'use strict';
// The stand-in's configuration: read from --config at start, changed later through
// POST /control/config. Every key is optional; unknown keys are refused so a typo in a test
// shows at once instead of silently testing the default.

const kDefaults = {
  hostName: 'Anfitrião',
  iceServers: [],
  // {token, wakeUrl}: granted in room-created; wakeUrl defaults to this server's own wake address
  appAccess: null,
  // when set, create-room must carry exactly this linkToken
  linkToken: null,
  // the bot's wake address: the app token it accepts (default: appAccess.token) and its answers, in
  // order, the last one repeated: {status, body? | raw?, delayMs?} | {hang: true}
  bot: { token: null, answers: null },
  // the site's lives list: app token accepted (default: appAccess.token); answer overrides the list
  lives: { token: null, answer: null },
  // the published release: {version, content | contentBase64 | file, sha256?, manifest?, delayMs?}
  release: null,
  // per-viewer bit rate: totalKbps shared by the watchers, kept within [minKbps, maxKbps]
  encoding: { enabled: true, totalKbps: 12000, minKbps: 300, maxKbps: 6000 },
  // "browser": the server answers for peer "sfu" through a headless page; "manual": a test does
  relay: 'browser',
  // pages forward (and accept) only 127.0.0.1 candidates
  loopbackOnly: true,
  // create-room beyond this many open rooms gets error "server-full"
  maxRooms: 100,
  // when set, an encoding message with this perViewerKbps comes right before room-created
  encodingBeforeRoom: null,
};

const kKeys = new Set(Object.keys(kDefaults));

function fail(text) {
  throw new Error(`config: ${text}`);
}

function checkAnswer(a, where) {
  if (typeof a !== 'object' || a === null) fail(`${where}: an answer must be an object`);
  if (a.hang === true) return;
  if (!Number.isInteger(a.status) || a.status < 100 || a.status > 599) fail(`${where}: "status" must be 100-599`);
  if (a.raw !== undefined && typeof a.raw !== 'string') fail(`${where}: "raw" must be a string`);
  if (a.delayMs !== undefined && !(Number.isInteger(a.delayMs) && a.delayMs >= 0)) fail(`${where}: "delayMs" must be a whole number`);
}

function checkIceServers(list) {
  if (!Array.isArray(list)) fail('"iceServers" must be an array');
  for (const s of list) {
    if (typeof s !== 'object' || s === null) fail('an ICE server must be an object');
    const extra = Object.keys(s).filter((k) => !['urls', 'username', 'credential'].includes(k));
    if (extra.length) fail(`an ICE server has the unknown member "${extra[0]}"`);
    const okUrls = typeof s.urls === 'string' || (Array.isArray(s.urls) && s.urls.every((u) => typeof u === 'string'));
    if (!okUrls) fail('"urls" must be a string or an array of strings');
    for (const k of ['username', 'credential']) {
      if (s[k] !== undefined && typeof s[k] !== 'string') fail(`"${k}" must be a string`);
    }
  }
}

// Returns a new config: `base` with the keys of `change` replaced (objects merged one level deep).
function mergeConfig(base, change) {
  if (typeof change !== 'object' || change === null || Array.isArray(change)) fail('must be a JSON object');
  const next = structuredClone(base);
  for (const [key, value] of Object.entries(change)) {
    if (!kKeys.has(key)) fail(`unknown key "${key}"`);
    const isPlainObject = typeof value === 'object' && value !== null && !Array.isArray(value);
    const mergeable = ['bot', 'lives', 'encoding'].includes(key);
    next[key] = mergeable && isPlainObject ? { ...next[key], ...value } : value;
  }
  validate(next);
  return next;
}

function validate(c) {
  if (typeof c.hostName !== 'string') fail('"hostName" must be a string');
  checkIceServers(c.iceServers);
  if (c.appAccess !== null) {
    if (typeof c.appAccess !== 'object' || typeof c.appAccess.token !== 'string' || !c.appAccess.token) {
      fail('"appAccess" must be null or {token, wakeUrl?}');
    }
    if (c.appAccess.wakeUrl !== undefined && typeof c.appAccess.wakeUrl !== 'string') fail('"wakeUrl" must be a string');
  }
  if (c.linkToken !== null && (typeof c.linkToken !== 'string' || !c.linkToken)) fail('"linkToken" must be null or a non-empty string');
  if (c.bot.answers !== null) {
    if (!Array.isArray(c.bot.answers) || !c.bot.answers.length) fail('"bot.answers" must be a non-empty array');
    c.bot.answers.forEach((a, i) => checkAnswer(a, `bot.answers[${i}]`));
  }
  if (c.lives.answer !== null) checkAnswer(c.lives.answer, 'lives.answer');
  if (c.release !== null) {
    const r = c.release;
    if (!Number.isInteger(r.version) || r.version < 0) fail('"release.version" must be a whole number');
    const sources = ['content', 'contentBase64', 'file'].filter((k) => r[k] !== undefined);
    if (sources.length !== 1) fail('"release" needs exactly one of content, contentBase64, file');
    if (r.delayMs !== undefined && !(Number.isInteger(r.delayMs) && r.delayMs >= 0)) fail('"release.delayMs" must be a whole number');
  }
  const e = c.encoding;
  for (const k of ['totalKbps', 'minKbps', 'maxKbps']) {
    if (!Number.isInteger(e[k]) || e[k] < 0 || e[k] > 4294967295) fail(`"encoding.${k}" must be a whole number`);
  }
  if (e.minKbps > e.maxKbps) fail('"encoding.minKbps" exceeds "maxKbps"');
  if (!['browser', 'manual'].includes(c.relay)) fail('"relay" must be "browser" or "manual"');
  if (typeof c.loopbackOnly !== 'boolean') fail('"loopbackOnly" must be a boolean');
  if (!Number.isInteger(c.maxRooms) || c.maxRooms < 0) fail('"maxRooms" must be a whole number');
  const early = c.encodingBeforeRoom;
  if (early !== null && !(Number.isInteger(early) && early >= 0 && early <= 4294967295)) {
    fail('"encodingBeforeRoom" must be null or a whole number');
  }
}

function defaultConfig() {
  return structuredClone(kDefaults);
}

module.exports = { defaultConfig, mergeConfig };
