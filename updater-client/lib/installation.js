'use strict';
// readInstallation: updater.cfg, the pending update and the outcome of the last update, each from
// what the updater itself writes and as its own readers take it.
const { parseConfig } = require('./config');
const { readUpdaterText } = require('./files');
const { lastUpdaterRun, readLogTail } = require('./log');
const { parseUpdateState } = require('./state');
const { joinNative } = require('./paths');

// The updater reads the state from updater.cfg when pending-update.json gives no text at all.
function readState(stateFile, configFile) {
  if (stateFile.text === undefined) return { known: false };
  if (stateFile.text !== '') {
    const parsed = parseUpdateState(stateFile.text);
    if (parsed.state) return { known: true, state: parsed.state, source: 'pending-update.json' };
    stateFile.report.problem = parsed.reason;
    return { known: true };
  }
  if (configFile.text === undefined) return { known: false };
  const parsed = parseUpdateState(configFile.text);
  return parsed.state ? { known: true, state: parsed.state, source: 'updater.cfg' } : { known: true };
}

function outcomeOf(state, config, last) {
  const run = last?.run;
  const withRun = (outcome) => (run === undefined ? outcome : { ...outcome, run });
  if (!state.known) return withRun({ outcome: 'unknown', reason: 'the pending update cannot be read as the updater reads it' });
  if (state.state) return withRun({ outcome: 'pending', status: state.state.status, targetVersion: state.state.targetVersion });
  if (last === undefined) return { outcome: 'none' };
  const version = config?.currentVersion ?? '';
  if (last.rolledBackTo === undefined && last.stoppedBy === undefined) return { outcome: 'done', version, run };
  const failed = { outcome: 'failed', version, run };
  if (last.stoppedBy !== undefined) Object.assign(failed, last.stoppedBy);
  delete failed.at;
  if (last.rolledBackTo !== undefined) failed.rolledBackTo = last.rolledBackTo;
  return failed;
}

async function readInstallation(installDirectory, options = {}) {
  if (typeof installDirectory !== 'string' || installDirectory === '') {
    throw new TypeError('installDirectory must be a path');
  }
  const ansiEncoding = options.ansiEncoding;
  if (ansiEncoding !== undefined) new TextDecoder(ansiEncoding);
  const configFile = await readUpdaterText(joinNative(installDirectory, 'updater.cfg'), ansiEncoding);
  const stateFile = await readUpdaterText(joinNative(installDirectory, 'pending-update.json'), ansiEncoding);
  const logFile = await readLogTail(joinNative(installDirectory, 'updater.log'));
  const config = configFile.text === undefined ? null : parseConfig(configFile.text);
  const state = readState(stateFile, configFile);
  const installation = {
    installDirectory,
    config,
    pendingUpdate: state.state ?? null,
    lastUpdate: outcomeOf(state, config, lastUpdaterRun(logFile.text)),
    files: { config: configFile.report, pendingUpdate: stateFile.report, log: logFile.report },
  };
  if (state.source !== undefined) installation.pendingUpdateSource = state.source;
  return installation;
}

module.exports = { readInstallation };
