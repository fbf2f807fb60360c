'use strict';
// updater.cfg as the updater reads it: absent keys take its defaults, and an executable name that
// could lead out of "app" reads as absent.
const { findJsonString } = require('./text');

const defaultAppExecutableName = 'Tarnix AI.exe';
const devices = ['CON', 'PRN', 'AUX', 'NUL', 'CONIN$', 'CONOUT$'];

function isPlainFileName(name) {
  if (name === '' || name === '.' || name === '..' || name.endsWith('.') || name.endsWith(' ')) return false;
  for (const c of name) {
    if (c < ' ' || '\\/:*?"<>|'.includes(c)) return false;
  }
  const dot = name.indexOf('.');
  const base = (dot < 0 ? name : name.slice(0, dot)).replace(/ +$/, '').replace(/[a-z]/g, (c) => c.toUpperCase());
  if (devices.includes(base)) return false;
  return !(base.length === 4 && (base.startsWith('COM') || base.startsWith('LPT')) && '0123456789\u00B9\u00B2\u00B3'.includes(base[3]));
}

/** updateFeedUrl is left out when the key is absent: the updater then uses the feed it was built with. */
function parseConfig(text) {
  const name = findJsonString(text, 'appExecutableName') ?? defaultAppExecutableName;
  const config = {
    currentVersion: findJsonString(text, 'currentVersion') ?? '',
    appExecutableName: name === '' || isPlainFileName(name) ? name : defaultAppExecutableName,
  };
  const feed = findJsonString(text, 'updateFeedUrl');
  if (feed !== undefined) config.updateFeedUrl = feed;
  return config;
}

module.exports = { parseConfig, defaultAppExecutableName };
