'use strict';
// requestUpdate: checks the request whole, writes pending-update.json as the updater writes it
// (temporary file, then a rename over the old one) and starts Updater.exe --apply on its own.
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const { spawn } = require('node:child_process');
const { parseConfig } = require('./config');
const { readUpdaterText } = require('./files');
const { formatUpdateState, parseUpdateState } = require('./state');
const { isFullPath, joinNative, onWindows, windowsForm } = require('./paths');

class UpdateRequestError extends Error {
  constructor(field, reason) {
    super(`${field}: ${reason}`);
    this.name = 'UpdateRequestError';
    this.code = 'INVALID_UPDATE_REQUEST';
    this.field = field;
  }
}

const fields = ['installDirectory', 'installerPath', 'targetVersion', 'sourceVersion', 'appPath', 'sourceAppPath',
  'appPid', 'relaunchAfterUpdate', 'launchCommand', 'ansiEncoding'];

// Three or four dot-separated decimal parts of at most 65535, as the updater parses versions.
function isVersion(text) {
  return /^[0-9]+(\.[0-9]+){2,3}$/.test(text) && text.split('.').every((part) => Number(part) <= 65535);
}

function kindAt(nativePath) {
  try {
    const info = fs.statSync(nativePath);
    return info.isFile() ? 'file' : info.isDirectory() ? 'folder' : 'other';
  } catch {
    return 'nothing';
  }
}

function fullPathField(request, field) {
  const value = request[field];
  if (typeof value !== 'string' || value === '') throw new UpdateRequestError(field, 'must be a path');
  if (value.includes('\0')) throw new UpdateRequestError(field, 'holds a NUL character');
  if (!isFullPath(value)) throw new UpdateRequestError(field, `must be a full path, not "${value}"`);
  return value;
}

function optional(request, field, check) {
  return request[field] === undefined ? undefined : check(request[field]);
}

function checkRequest(request) {
  if (request === null || typeof request !== 'object' || Array.isArray(request)) {
    throw new UpdateRequestError('request', 'must be an object');
  }
  for (const key of Object.keys(request)) {
    if (!fields.includes(key)) throw new UpdateRequestError(key, 'is not a field of an update request');
  }
  const installDirectory = fullPathField(request, 'installDirectory');
  if (kindAt(installDirectory) !== 'folder') throw new UpdateRequestError('installDirectory', 'is not a folder');
  const updater = joinNative(installDirectory, 'Updater.exe');
  if (kindAt(updater) !== 'file') throw new UpdateRequestError('installDirectory', `holds no Updater.exe (${updater})`);
  const installerPath = fullPathField(request, 'installerPath');
  if (kindAt(installerPath) !== 'file') throw new UpdateRequestError('installerPath', 'names no file');
  const version = (field) => (value) => {
    if (typeof value !== 'string' || !isVersion(value)) {
      throw new UpdateRequestError(field, `must be three or four decimal parts of at most 65535, not ${JSON.stringify(value)}`);
    }
    return value;
  };
  const targetVersion = version('targetVersion')(request.targetVersion);
  const sourceVersion = optional(request, 'sourceVersion', version('sourceVersion'));
  const appPath = optional(request, 'appPath', () => fullPathField(request, 'appPath'));
  const sourceAppPath = optional(request, 'sourceAppPath', () => fullPathField(request, 'sourceAppPath'));
  const appPid = optional(request, 'appPid', (value) => {
    if (!Number.isInteger(value) || value < 0 || value > 0xffffffff) {
      throw new UpdateRequestError('appPid', 'must be a whole number from 0 to 4294967295');
    }
    return value;
  });
  const relaunchAfterUpdate = optional(request, 'relaunchAfterUpdate', (value) => {
    if (typeof value !== 'boolean') throw new UpdateRequestError('relaunchAfterUpdate', 'must be true or false');
    return value;
  });
  const launchCommand = optional(request, 'launchCommand', (value) => {
    if (!Array.isArray(value) || !value.every((part) => typeof part === 'string' && part !== '' && !part.includes('\0'))) {
      throw new UpdateRequestError('launchCommand', 'must be a list of non-empty strings');
    }
    return [...value];
  }) ?? [];
  const ansiEncoding = optional(request, 'ansiEncoding', (value) => {
    try {
      new TextDecoder(value);
    } catch {
      throw new UpdateRequestError('ansiEncoding', `names no encoding: ${JSON.stringify(value)}`);
    }
    return value;
  });
  return {
    installDirectory, updater, installerPath, targetVersion, sourceVersion, appPath, sourceAppPath, appPid,
    relaunchAfterUpdate, launchCommand, ansiEncoding,
  };
}

const renameAttempts = 40;

async function writeAtomically(target, text) {
  const temporary = `${target}.tmp`;
  const file = await fsp.open(temporary, 'w');
  try {
    await file.writeFile(text, 'utf8');
    await file.sync();
  } finally {
    await file.close();
  }
  // A reader that has the old file open for a moment (a launcher reading it) makes the rename
  // fail on Windows until it closes it.
  for (let attempt = 1; ; ++attempt) {
    try {
      await fsp.rename(temporary, target);
      return;
    } catch (error) {
      if (attempt >= renameAttempts || !['EPERM', 'EBUSY', 'EACCES'].includes(error.code)) {
        await fsp.rm(temporary, { force: true });
        throw error;
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}

function startUpdater(checked) {
  const [program, ...prefix] = checked.launchCommand.length > 0 ? checked.launchCommand : [checked.updater];
  const args = checked.launchCommand.length > 0 ? [...prefix, checked.updater, '--apply'] : ['--apply'];
  // Updater.exe is a GUI program with no window of its own: nothing shows but its failure box,
  // which must stay visible, so the child is not started hidden. Its standard streams are the
  // null device; it outlives this process.
  const child = spawn(program, args, {
    cwd: checked.installDirectory,
    detached: true,
    stdio: 'ignore',
    windowsHide: false,
  });
  const exit = new Promise((resolve) => {
    child.once('exit', (code) => resolve(code));
    child.once('error', () => resolve(null));
  });
  return new Promise((resolve, reject) => {
    child.once('spawn', () => {
      child.unref();
      resolve({ pid: child.pid, exit });
    });
    child.once('error', reject);
  });
}

// Statuses of an apply or recovery that a run began: the files of "app" may be on their way to
// that update's version, and only the updater's next run can finish or undo it. A new request
// over it would take away the state it goes by.
const underWay = new Set(['extracting', 'activating', 'installed', 'recovering']);

async function refuseOverAnUpdateUnderWay(checked, statePath) {
  const { text } = await readUpdaterText(statePath, checked.ansiEncoding);
  const status = text ? parseUpdateState(text).state?.status : undefined;
  if (underWay.has(status)) {
    throw new UpdateRequestError('installDirectory',
      `an update is under way there (pending-update.json says "${status}"); the updater's next run finishes it`);
  }
}

async function requestUpdate(request) {
  const checked = checkRequest(request);
  const statePath = joinNative(checked.installDirectory, 'pending-update.json');
  await refuseOverAnUpdateUnderWay(checked, statePath);
  const installDirectory = windowsForm(checked.installDirectory);
  const configPath = joinNative(checked.installDirectory, 'updater.cfg');
  const { text: configText } = await readUpdaterText(configPath, checked.ansiEncoding);
  const config = configText === undefined ? undefined : parseConfig(configText);
  let sourceVersion = checked.sourceVersion;
  if (sourceVersion === undefined) {
    if (config === undefined) throw new UpdateRequestError('sourceVersion', 'updater.cfg is in the ANSI code page: name the version or ansiEncoding');
    sourceVersion = config.currentVersion;
  }
  let appPath = checked.appPath === undefined ? undefined : windowsForm(checked.appPath);
  if (appPath === undefined) {
    if (config === undefined || config.appExecutableName === '') {
      throw new UpdateRequestError('appPath', 'updater.cfg names no executable to start');
    }
    appPath = `${installDirectory}\\app\\${config.appExecutableName}`;
  }
  const sourceAppPath = checked.sourceAppPath !== undefined ? windowsForm(checked.sourceAppPath)
    : onWindows ? windowsForm(process.execPath) : appPath;
  const state = {
    status: 'ready',
    sourceVersion,
    targetVersion: checked.targetVersion,
    installerPath: windowsForm(checked.installerPath),
    sourceAppPath,
    appPath,
    installDirectory,
    appPid: checked.appPid ?? process.pid,
    installerPid: 0,
    relaunchAfterUpdate: checked.relaunchAfterUpdate ?? true,
    updatedAt: Date.now(),
  };
  await writeAtomically(statePath, formatUpdateState(state));
  // The state stays when the start fails: the launcher applies it at the application's next start.
  const started = await startUpdater(checked);
  return { statePath, state, updaterPid: started.pid, exit: started.exit };
}

module.exports = { requestUpdate, UpdateRequestError, isVersion };
