'use strict';
// pending-update.json: the exact text the updater writes, and its reader's rules for what counts
// as a state.
const { escapeJsonString, findJsonBool, findJsonInt, findJsonString } = require('./text');

const stringKeys = ['status', 'sourceVersion', 'targetVersion', 'installerPath', 'sourceAppPath', 'appPath',
  'installDirectory'];

/** The 14 LF lines, fields in the updater's order. */
function formatUpdateState(state) {
  const lines = ['{', '  "schemaVersion": 2,'];
  for (const key of stringKeys) lines.push(`  "${key}": "${escapeJsonString(state[key])}",`);
  lines.push(`  "appPid": ${state.appPid},`);
  lines.push(`  "installerPid": ${state.installerPid},`);
  lines.push(`  "relaunchAfterUpdate": ${state.relaunchAfterUpdate ? 'true' : 'false'},`);
  lines.push(`  "updatedAt": ${state.updatedAt}`);
  lines.push('}');
  return `${lines.join('\n')}\n`;
}

/**
 * A state only when the seven strings and appPid are there (empty strings count), as the updater
 * reads it; otherwise the reason, in the words of the updater's own log line.
 * @returns {{ state: object } | { reason: string }}
 */
function parseUpdateState(text) {
  const state = {};
  for (const key of stringKeys) {
    const value = findJsonString(text, key);
    if (value === undefined) return { reason: `no string "${key}"` };
    state[key] = value;
  }
  const appPid = findJsonInt(text, 'appPid');
  if (appPid === undefined) return { reason: 'no number "appPid"' };
  state.appPid = Number(BigInt.asUintN(32, appPid));
  state.installerPid = Number(BigInt.asUintN(32, findJsonInt(text, 'installerPid') ?? 0n));
  state.relaunchAfterUpdate = findJsonBool(text, 'relaunchAfterUpdate') ?? false;
  state.updatedAt = Number(findJsonInt(text, 'updatedAt') ?? 0n);
  return { state };
}

module.exports = { formatUpdateState, parseUpdateState };
