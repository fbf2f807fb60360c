'use strict';
// What the updater's last run wrote to updater.log: "[<ms>] <message>" lines in UTF-8 with LF,
// a run beginning with its start line, each recorded failure one FAILURE line. A message may hold
// line breaks (a system error text); a line without a stamp continues the one before.
const fs = require('node:fs/promises');

// One run writes a few kilobytes; a log that grew beyond this is read from its end.
const tailBytes = 4 * 1024 * 1024;

const startPattern = /^Update bootstrap started\. mode=updater pid=(\d+)$/;
const failurePattern = /^FAILURE code=(\S*) summary=([\s\S]*?)(?: detail=([\s\S]*))?$/;
const rollbackPattern = /^Update failed safely; rolled back to local version ([\s\S]*)\.$/;
// Lines after which a version is in place, whatever failed before them in the run.
const completedMessages = new Set([
  'Fixed-directory update completed; d3dcompiler_47.dll remained untouched.',
  'Existing target version activated after an interrupted update.',
  'Online recovery completed through version-directory extraction.',
  'Online recovery completed through the self-contained installer.',
]);
// Failures of starting the application, which do not undo an update that is in place.
const startFailureCodes = new Set(['E_APP_MISSING', 'E_APP_START']);

function splitEntries(text) {
  const entries = [];
  for (const line of text.split('\n')) {
    const stamped = /^\[(-?\d+)\] /.exec(line);
    if (stamped) {
      entries.push({ at: Number(stamped[1]), message: line.slice(stamped[0].length) });
    } else if (entries.length > 0) {
      entries[entries.length - 1].message += `\n${line}`;
    }
  }
  // The text ends with the LF of its last line.
  for (const entry of entries) entry.message = entry.message.replace(/\n$/, '');
  return entries;
}

async function readLogTail(path) {
  let handle;
  try {
    handle = await fs.open(path, 'r');
  } catch (error) {
    return { report: { path, present: error.code !== 'ENOENT', ...(error.code !== 'ENOENT' && { problem: `cannot be opened (${error.code})` }) }, text: '' };
  }
  try {
    const { size } = await handle.stat();
    const start = Math.max(0, size - tailBytes);
    const bytes = Buffer.alloc(size - start);
    await handle.read(bytes, 0, bytes.length, start);
    let text = bytes.toString('utf8');
    // A cut inside a line: from the next whole line on.
    if (start > 0) text = text.slice(text.indexOf('\n') + 1);
    return { report: { path, present: true }, text };
  } catch (error) {
    return { report: { path, present: true, problem: `cannot be read (${error.code})` }, text: '' };
  } finally {
    await handle.close();
  }
}

/**
 * The updater's last run (from its last start line in updater mode), or undefined when the log has
 * none. failed: whether the run gave an update up, with the failure that stopped it first.
 */
function lastUpdaterRun(text) {
  const entries = splitEntries(text);
  let begin = -1;
  for (let i = entries.length - 1; i >= 0; --i) {
    if (startPattern.test(entries[i].message)) {
      begin = i;
      break;
    }
  }
  if (begin < 0) return undefined;
  const run = { pid: Number(startPattern.exec(entries[begin].message)[1]), startedAt: entries[begin].at, failures: [] };
  let rolledBackTo;
  let openFailure;
  for (const entry of entries.slice(begin + 1)) {
    const failure = failurePattern.exec(entry.message);
    if (failure) {
      const record = { at: entry.at, code: failure[1], summary: failure[2] };
      if (failure[3] !== undefined) record.detail = failure[3];
      run.failures.push(record);
      if (!startFailureCodes.has(record.code) && openFailure === undefined) openFailure = record;
      continue;
    }
    const rollback = rollbackPattern.exec(entry.message);
    if (rollback) rolledBackTo = rollback[1];
    if (completedMessages.has(entry.message)) openFailure = undefined;
  }
  return { run, rolledBackTo, stoppedBy: openFailure };
}

module.exports = { readLogTail, lastUpdaterRun };
