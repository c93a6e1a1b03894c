'use strict';
// The signaling messages between host and server: builders for what the server writes, a strict
// check of any server message (as the host reads it), and a check of the host's frames against
// the exact compact form the host must write.

const { parse, JsonError } = require('./strict_json');

const kU32Max = 4294967295;
const kU16Max = 65535;

// ---- reading under the host's rules ----

class Invalid extends Error {}

function bad(what) {
  throw new Invalid(what);
}

function isType(node, type) {
  return node.t === type;
}

function readInteger(node, max, key) {
  if (!isType(node, 'num') || !node.integer) bad(`"${key}" is not an integer`);
  if (node.raw.startsWith('-')) {
    if (/^-0+$/.test(node.raw)) return 0;
    bad(`"${key}" is negative`);
  }
  const n = Number(node.raw);
  if (!Number.isSafeInteger(n) || n > max) bad(`"${key}" is out of range`);
  return n;
}

// fields: { key: [kind, required] }, kind a reader (node, key, opts) => value
function readRecord(node, fields, what, opts) {
  if (!isType(node, 'obj')) bad(`${what} is not an object`);
  const out = {};
  const seen = new Set();
  for (const [key, v] of node.members) {
    const field = fields[key];
    if (!field) {
      if (opts.writer) bad(`${what} has the unknown member "${key}"`);
      continue;
    }
    if (seen.has(key)) bad(`${what} has "${key}" twice`);
    seen.add(key);
    const [read, required] = field;
    if (v.t === 'null' && !required) {
      if (opts.writer) bad(`${what} writes "${key}" as null`);
      continue;
    }
    out[key] = read(v, key, opts);
  }
  for (const [key, [, required]] of Object.entries(fields)) {
    if (required && !seen.has(key)) bad(`${what} lacks "${key}"`);
  }
  return out;
}

const str = (node, key) => (isType(node, 'str') ? node.v : bad(`"${key}" is not a string`));
const bool = (node, key) => (isType(node, 'bool') ? node.v : bad(`"${key}" is not a boolean`));
const u32 = (node, key) => readInteger(node, kU32Max, key);
const u16 = (node, key) => readInteger(node, kU16Max, key);

function urls(node) {
  if (isType(node, 'str')) return node.v;
  if (isType(node, 'arr') && node.items.every((n) => isType(n, 'str'))) return node.items.map((n) => n.v);
  return bad('"urls" is neither a string nor an array of strings');
}

const iceCandidateFields = {
  candidate: [str, true],
  sdpMid: [str, false],
  sdpMLineIndex: [u16, false],
  usernameFragment: [str, false],
};
const iceCandidate = (node, key, opts) => readRecord(node, iceCandidateFields, 'the ICE candidate', opts);
const iceServer = (node, key, opts) =>
  readRecord(node, { urls: [urls, true], username: [str, false], credential: [str, false] }, 'an ICE server', opts);
const appAccess = (node, key, opts) =>
  readRecord(node, { token: [str, true], wakeUrl: [str, true] }, '"appAccess"', opts);

function arrayOf(read) {
  return (node, key, opts) => {
    if (!isType(node, 'arr')) bad(`"${key}" is not an array`);
    return node.items.map((n) => read(n, key, opts));
  };
}

const kSignalKinds = {
  offer: { sdp: [str, true], sfu: [str, false] },
  answer: { sdp: [str, true], sfu: [str, false] },
  ice: { candidate: [iceCandidate, true] },
  bye: null,
  'request-offer': null,
};

function signalData(node, key, opts) {
  if (!isType(node, 'obj')) bad('"data" is not an object');
  const kinds = node.members.filter(([k]) => k === 'kind');
  if (kinds.length !== 1) bad(kinds.length ? '"kind" given twice' : '"data" lacks "kind"');
  const kindNode = kinds[0][1];
  if (!isType(kindNode, 'str')) bad('"kind" is not a string');
  const kind = kindNode.v;
  if (!(kind in kSignalKinds)) bad(`unknown kind "${kind}"`);
  const fields = kSignalKinds[kind];
  if (fields === null) {
    if (opts.writer && node.members.length !== 1) bad(`"${kind}" carries members`);
    return { kind };
  }
  const rest = { t: 'obj', members: node.members.filter(([k]) => k !== 'kind') };
  return { kind, ...readRecord(rest, fields, `"${kind}" data`, opts) };
}

const kServerTypes = {
  'room-created': {
    roomId: [str, true],
    hostName: [str, true],
    viewerUrl: [str, true],
    iceServers: [arrayOf(iceServer), true],
    sfu: [bool, false],
    appAccess: [appAccess, false],
  },
  'join-request': { viewerId: [str, true], name: [str, true] },
  'join-cancelled': { viewerId: [str, true] },
  'viewer-joined': { viewerId: [str, true], name: [str, true] },
  'viewer-left': { viewerId: [str, true] },
  'sfu-on': null,
  'sfu-off': null,
  encoding: { perViewerKbps: [u32, true], viewers: [u32, true] },
  signal: { from: [str, true], data: [signalData, true] },
  'room-closed': { reason: [str, true] },
  error: { code: [str, true], message: [str, true] },
};

// Reads one server message as the host does. With writer set, it also refuses what this server
// never writes on purpose: unknown types and members, and null for an absent member.
// Returns { message } or { problem }.
function checkServerMessage(text, { writer = false } = {}) {
  try {
    const root = parse(text);
    if (!isType(root, 'obj')) bad('the message is not an object');
    const types = root.members.filter(([k]) => k === 'type');
    if (types.length !== 1) bad(types.length ? '"type" given twice' : 'no "type"');
    if (!isType(types[0][1], 'str')) bad('"type" is not a string');
    const type = types[0][1].v;
    if (!(type in kServerTypes)) {
      if (writer) bad(`unknown type "${type}"`);
      return { message: { type, other: true } };
    }
    const fields = kServerTypes[type];
    const rest = { t: 'obj', members: root.members.filter(([k]) => k !== 'type') };
    if (fields === null) {
      if (writer && rest.members.length) bad(`"${type}" carries members`);
      return { message: { type } };
    }
    return { message: { type, ...readRecord(rest, fields, `"${type}"`, { writer }) } };
  } catch (e) {
    if (e instanceof Invalid || e instanceof JsonError) return { problem: e.message };
    throw e;
  }
}

// ---- the host's frames ----

const kClientTypes = {
  'create-room': [
    ['hostKey', str],
    ['linkToken', str],
    ['sfu', bool],
    ['app', bool],
  ],
  admit: [['viewerId', str]],
  deny: [['viewerId', str]],
  kick: [['viewerId', str]],
  'lock-room': [['locked', bool]],
  'close-room': [],
  'set-sfu': [['on', bool]],
  signal: [
    ['to', str],
    ['data', signalData],
  ],
};
const kAlwaysWritten = { locked: true, on: true, viewerId: true, to: true, data: true };

// The exact text the host must write for a message (compact, fixed member order).
function serializeClientMessage(msg) {
  const order = kClientTypes[msg.type];
  const out = { type: msg.type };
  for (const [key] of order) {
    const v = msg[key];
    if (v === undefined || v === null) continue;
    if ((key === 'sfu' || key === 'app') && v !== true) continue;
    out[key] = key === 'data' ? orderSignalData(v) : v;
  }
  return JSON.stringify(out);
}

function orderSignalData(data) {
  const out = { kind: data.kind };
  if (data.kind === 'offer' || data.kind === 'answer') {
    out.sdp = data.sdp;
    if (data.sfu !== undefined) out.sfu = data.sfu;
  } else if (data.kind === 'ice') {
    const c = data.candidate;
    out.candidate = { candidate: c.candidate };
    for (const k of ['sdpMid', 'sdpMLineIndex', 'usernameFragment']) if (c[k] !== undefined) out.candidate[k] = c[k];
  }
  return out;
}

// Reads one host frame. Returns { message, problem }: message is what the server acts on (absent
// when it cannot be read at all); problem says how the frame departs from the host's exact form.
function checkClientFrame(text) {
  let root;
  try {
    root = parse(text);
  } catch (e) {
    if (e instanceof JsonError) return { problem: `not JSON: ${e.message}` };
    throw e;
  }
  try {
    if (!isType(root, 'obj')) bad('the message is not an object');
    if (root.dup !== null) bad(`"${root.dup}" given twice`);
    const typeNode = root.members.find(([k]) => k === 'type');
    if (!typeNode || !isType(typeNode[1], 'str')) bad('no "type" string');
    const type = typeNode[1].v;
    const order = kClientTypes[type];
    if (!order) bad(`unknown type "${type}"`);
    const msg = { type };
    const fields = Object.fromEntries(order);
    for (const [key, v] of root.members) {
      if (key === 'type') continue;
      if (!fields[key]) bad(`"${type}" has the unknown member "${key}"`);
      msg[key] = fields[key](v, key, { writer: true });
    }
    for (const [key] of order) {
      if (kAlwaysWritten[key] && msg[key] === undefined) bad(`"${type}" lacks "${key}"`);
    }
    const canonical = serializeClientMessage(msg);
    if (canonical !== text) return { message: msg, problem: `not in the exact form; expected ${canonical}` };
    return { message: msg, problem: hostRuleBroken(msg) };
  } catch (e) {
    if (e instanceof Invalid) return { problem: e.message };
    throw e;
  }
}

// What this host writes beyond the format: create-room always says "app", never a host key, and
// offers and answers never carry the relay's "sfu" text.
function hostRuleBroken(msg) {
  if (msg.type === 'create-room' && msg.hostKey !== undefined) return 'create-room carries "hostKey"';
  if (msg.type === 'create-room' && msg.app !== true) return 'create-room lacks "app":true';
  if (msg.type === 'signal' && msg.data.sfu !== undefined) return '"data" carries "sfu"';
  return null;
}

// Checks the "data" of a viewer's signal before it goes to the host, so the host never gets a
// message it would drop.
function checkSignalData(data) {
  try {
    const text = JSON.stringify(data);
    if (text === undefined) bad('no data');
    return { data: signalData(parse(text), 'data', { writer: true }) };
  } catch (e) {
    if (e instanceof Invalid || e instanceof JsonError) return { problem: e.message };
    throw e;
  }
}

// ---- what the server writes to a host ----

const build = {
  roomCreated: ({ roomId, hostName, viewerUrl, iceServers, sfu, appAccess: access }) => {
    const m = { type: 'room-created', roomId, hostName, viewerUrl, iceServers, sfu };
    if (access) m.appAccess = { token: access.token, wakeUrl: access.wakeUrl };
    return m;
  },
  joinRequest: (viewerId, name) => ({ type: 'join-request', viewerId, name }),
  joinCancelled: (viewerId) => ({ type: 'join-cancelled', viewerId }),
  viewerJoined: (viewerId, name) => ({ type: 'viewer-joined', viewerId, name }),
  viewerLeft: (viewerId) => ({ type: 'viewer-left', viewerId }),
  sfuOn: () => ({ type: 'sfu-on' }),
  sfuOff: () => ({ type: 'sfu-off' }),
  encoding: (perViewerKbps, viewers) => ({ type: 'encoding', perViewerKbps, viewers }),
  signal: (from, data) => ({ type: 'signal', from, data }),
  roomClosed: (reason) => ({ type: 'room-closed', reason }),
  error: (code, message) => ({ type: 'error', code, message }),
};

module.exports = { checkServerMessage, checkClientFrame, checkSignalData, serializeClientMessage, build };
