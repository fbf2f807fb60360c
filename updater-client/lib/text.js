'use strict';
// The updater's text layer, in JavaScript: whole-file decoding as it decodes (UTF-16LE after
// FF FE, else strict UTF-8 with a UTF-8 byte-order mark kept as U+FEFF, else the ANSI code page)
// and its tolerant key lookups, which search the text rather than parse JSON. JavaScript strings
// are UTF-16 code units, as the updater's wide strings are, so positions and \u escapes agree.

// The updater does not read larger files.
const maximumTextFileBytes = 16 * 1024 * 1024;

const strictUtf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

/**
 * @param {Buffer} bytes
 * @param {string | undefined} ansiEncoding a WHATWG encoding label for the system ANSI code page
 * @returns {{ text: string | undefined, encoding: string }} text undefined: ANSI without a label
 */
function decodeText(bytes, ansiEncoding) {
  if (bytes.length >= 2 && bytes[0] === 0xff && bytes[1] === 0xfe) {
    const units = (bytes.length - 2) >> 1;
    return { text: bytes.subarray(2, 2 + 2 * units).toString('utf16le'), encoding: 'utf-16le' };
  }
  let text;
  try {
    text = strictUtf8.decode(bytes);
  } catch {
    text = '';
  }
  if (text.length > 0 || bytes.length === 0) {
    const bom = text.charCodeAt(0) === 0xfeff;
    return { text, encoding: bom ? 'utf-8-bom' : 'utf-8' };
  }
  if (ansiEncoding === undefined) {
    return { text: undefined, encoding: 'ansi' };
  }
  return { text: new TextDecoder(ansiEncoding).decode(bytes), encoding: 'ansi' };
}

function isWhitespace(c) {
  return c === ' ' || c === '\t' || c === '\r' || c === '\n' || c === '\v' || c === '\f';
}

function isDigit(c) {
  return c >= '0' && c <= '9';
}

// Index of the first character of the value of key, or -1.
function findValueStart(text, key) {
  const needle = `"${key}"`;
  const at = text.indexOf(needle);
  if (at < 0) return -1;
  const colon = text.indexOf(':', at + needle.length);
  if (colon < 0) return -1;
  let value = colon + 1;
  while (value < text.length && isWhitespace(text[value])) ++value;
  return value;
}

const simpleEscapes = { '"': '"', '/': '/', '\\': '\\', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' };

/** @returns {string | undefined} */
function findJsonString(text, key) {
  const at = findValueStart(text, key);
  if (at < 0 || at >= text.length || text[at] !== '"') return undefined;
  let value = '';
  for (let i = at + 1; i < text.length; ++i) {
    const c = text[i];
    if (c === '"') return value;
    if (c !== '\\') {
      value += c;
      continue;
    }
    if (++i >= text.length) return undefined;
    const escape = text[i];
    if (escape === 'u') {
      const hex = text.slice(i + 1, i + 5);
      if (!/^[0-9A-Fa-f]{4}$/.test(hex)) return undefined;
      value += String.fromCharCode(parseInt(hex, 16));
      i += 4;
    } else if (Object.hasOwn(simpleEscapes, escape)) {
      value += simpleEscapes[escape];
    } else {
      return undefined;
    }
  }
  return undefined;
}

/** @returns {boolean | undefined} only the prefix counts, as in the updater */
function findJsonBool(text, key) {
  const at = findValueStart(text, key);
  if (at < 0) return undefined;
  if (text.startsWith('true', at)) return true;
  if (text.startsWith('false', at)) return false;
  return undefined;
}

/** @returns {bigint | undefined} a signed 64-bit value; a fraction is cut at the point */
function findJsonInt(text, key) {
  const at = findValueStart(text, key);
  if (at < 0 || at >= text.length) return undefined;
  const negative = text[at] === '-';
  let i = negative ? at + 1 : at;
  const first = i;
  while (i < text.length && isDigit(text[i])) ++i;
  if (i === first) return undefined;
  const value = BigInt((negative ? '-' : '') + text.slice(first, i));
  if (value !== BigInt.asIntN(64, value)) return undefined;
  return value;
}

function escapeJsonString(value) {
  let escaped = '';
  for (const c of value) {
    switch (c) {
      case '\\': escaped += '\\\\'; break;
      case '"': escaped += '\\"'; break;
      case '\r': escaped += '\\r'; break;
      case '\n': escaped += '\\n'; break;
      case '\t': escaped += '\\t'; break;
      default: escaped += c;
    }
  }
  return escaped;
}

module.exports = {
  maximumTextFileBytes,
  decodeText,
  findJsonString,
  findJsonBool,
  findJsonInt,
  escapeJsonString,
};
