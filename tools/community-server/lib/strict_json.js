'use strict';
// A JSON reader that keeps what JSON.parse throws away: duplicate keys, member order and the
// exact text of numbers. The host program reads its messages under these rules, so the
// stand-in checks its own output (and the host's) with them.

const kMaxDepth = 128; // the message object itself is level 1; 128 levels deep is refused

class JsonError extends Error {}

function parse(text) {
  let i = 0;
  const ws = () => {
    while (i < text.length && ' \t\n\r'.includes(text[i])) i++;
  };
  const fail = (what) => {
    throw new JsonError(`${what} at offset ${i}`);
  };

  function value(depth) {
    ws();
    const c = text[i];
    if (c === '{' || c === '[') {
      if (depth + 1 >= kMaxDepth) fail('nested too deeply');
      return c === '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c === '"') return { t: 'str', v: string() };
    if (c === '-' || (c >= '0' && c <= '9')) return number();
    for (const [word, node] of [
      ['true', { t: 'bool', v: true }],
      ['false', { t: 'bool', v: false }],
      ['null', { t: 'null' }],
    ]) {
      if (text.startsWith(word, i)) {
        i += word.length;
        return node;
      }
    }
    return fail('unexpected character');
  }

  function object(depth) {
    i++; // {
    const members = [];
    const keys = new Set();
    ws();
    if (text[i] === '}') {
      i++;
      return { t: 'obj', members, dup: null };
    }
    let dup = null;
    for (;;) {
      ws();
      if (text[i] !== '"') fail('expected a key');
      const key = string();
      ws();
      if (text[i] !== ':') fail('expected ":"');
      i++;
      const v = value(depth);
      if (keys.has(key) && dup === null) dup = key;
      keys.add(key);
      members.push([key, v]);
      ws();
      if (text[i] === ',') {
        i++;
        continue;
      }
      if (text[i] === '}') {
        i++;
        return { t: 'obj', members, dup };
      }
      fail('expected "," or "}"');
    }
  }

  function array(depth) {
    i++; // [
    const items = [];
    ws();
    if (text[i] === ']') {
      i++;
      return { t: 'arr', items };
    }
    for (;;) {
      items.push(value(depth));
      ws();
      if (text[i] === ',') {
        i++;
        continue;
      }
      if (text[i] === ']') {
        i++;
        return { t: 'arr', items };
      }
      fail('expected "," or "]"');
    }
  }

  function string() {
    const start = i;
    i++;
    for (; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c === 0x22) {
        i++;
        return JSON.parse(text.slice(start, i));
      }
      if (c < 0x20) fail('control character in string');
      if (c === 0x5c) i++; // JSON.parse checks the escape itself
    }
    return fail('unterminated string');
  }

  function number() {
    const m = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/.exec(text.slice(i));
    if (!m) fail('bad number');
    i += m[0].length;
    return { t: 'num', raw: m[0], integer: m[2] === undefined && m[3] === undefined };
  }

  const root = value(0);
  ws();
  if (i !== text.length) fail('trailing characters');
  return root;
}

module.exports = { parse, JsonError, kMaxDepth };
