// requestUpdate's refusals (each naming its field, nothing written), its atomic write, and how it
// starts the updater: detached, in the install directory, its streams on the null device.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { exitOf, temporaryDirectory } from './support.mjs';

const require = createRequire(import.meta.url);
const { requestUpdate, UpdateRequestError } = require('../index.js');

function installation(t) {
  const root = temporaryDirectory(t);
  const install = path.join(root, 'install');
  fs.mkdirSync(install);
  fs.writeFileSync(path.join(install, 'Updater.exe'), 'MZ');
  fs.writeFileSync(path.join(install, 'updater.cfg'), '{"currentVersion": "1.0.0"}');
  const installerPath = path.join(root, 'package.7z');
  fs.writeFileSync(installerPath, '7z');
  return { root, install, installerPath };
}

const refusals = [
  ['a relative install directory', { installDirectory: 'install' }, 'installDirectory'],
  ['an install directory that does not exist', { installDirectory: '/nowhere/at/all' }, 'installDirectory'],
  ['an install directory without Updater.exe', { withoutUpdater: true }, 'installDirectory'],
  ['a relative installer path', { installerPath: 'package.7z' }, 'installerPath'],
  ['an installer that does not exist', { installerPath: '/nowhere/package.7z' }, 'installerPath'],
  ['an installer path that is a folder', { installerIsFolder: true }, 'installerPath'],
  ['a two-part version', { targetVersion: '1.1' }, 'targetVersion'],
  ['a five-part version', { targetVersion: '1.1.0.0.1' }, 'targetVersion'],
  ['a version part above 65535', { targetVersion: '1.65536.0' }, 'targetVersion'],
  ['a version with a letter', { targetVersion: '1.1.0-beta' }, 'targetVersion'],
  ['a version that is a number', { targetVersion: 110 }, 'targetVersion'],
  ['no version', { targetVersion: undefined }, 'targetVersion'],
  ['a bad source version', { sourceVersion: 'v1.0.0' }, 'sourceVersion'],
  ['a relative application path', { appPath: 'app/Tarnix AI.exe' }, 'appPath'],
  ['a relative source application path', { sourceAppPath: 'Tarnix AI.exe' }, 'sourceAppPath'],
  ['a negative pid', { appPid: -1 }, 'appPid'],
  ['a pid beyond 32 bits', { appPid: 2 ** 32 }, 'appPid'],
  ['relaunch as a string', { relaunchAfterUpdate: 'yes' }, 'relaunchAfterUpdate'],
  ['a launch command that is a string', { launchCommand: 'wine' }, 'launchCommand'],
  ['an unknown field', { relaunch: true }, 'relaunch'],
  ['over an update a run began', { stateStatus: 'activating' }, 'installDirectory'],
  ['over an update the updater put in place', { stateStatus: 'installed' }, 'installDirectory'],
];

for (const [name, change, field] of refusals) {
  test(`requestUpdate refuses ${name}, naming ${field}, and writes nothing`, async (t) => {
    const { root, install, installerPath } = installation(t);
    const { withoutUpdater, installerIsFolder, stateStatus, ...fields } = change;
    if (withoutUpdater) fs.rmSync(path.join(install, 'Updater.exe'));
    const statePath = path.join(install, 'pending-update.json');
    const state = `{"status": "${stateStatus}", "sourceVersion": "", "targetVersion": "1.0.5", "installerPath": "", "sourceAppPath": "", "appPath": "", "installDirectory": "", "appPid": 0}`;
    if (stateStatus) fs.writeFileSync(statePath, state);
    const folder = path.join(root, 'folder.7z');
    if (installerIsFolder) fs.mkdirSync(folder);
    const before = fs.readdirSync(install).sort();
    const request = { installDirectory: install, installerPath: installerIsFolder ? folder : installerPath,
      targetVersion: '1.1.0', launchCommand: ['true'], ...fields };
    for (const key of Object.keys(request)) if (request[key] === undefined) delete request[key];
    await assert.rejects(requestUpdate(request), (error) => {
      assert.ok(error instanceof UpdateRequestError, String(error));
      assert.equal(error.code, 'INVALID_UPDATE_REQUEST');
      assert.equal(error.field, field);
      assert.ok(error.message.startsWith(`${field}: `), error.message);
      return true;
    });
    assert.deepEqual(fs.readdirSync(install).sort(), before);
    if (stateStatus) assert.equal(fs.readFileSync(statePath, 'utf8'), state);
  });
}

test('a request replaces a pending update that no run has begun', async (t) => {
  const { install, installerPath } = installation(t);
  const statePath = path.join(install, 'pending-update.json');
  for (const status of ['ready', 'failed', 'Installed']) {
    fs.writeFileSync(statePath, `{"status": "${status}", "sourceVersion": "", "targetVersion": "1.0.5", "installerPath": "", "sourceAppPath": "", "appPath": "", "installDirectory": "", "appPid": 0}`);
    const requested = await requestUpdate({ installDirectory: install, installerPath, targetVersion: '1.1.0', launchCommand: ['true'] });
    await exitOf(requested);
    assert.match(fs.readFileSync(statePath, 'utf8'), /"targetVersion": "1\.1\.0"/);
  }
});

test('requestUpdate refuses what is not an object', async () => {
  await assert.rejects(requestUpdate('install'), { field: 'request', code: 'INVALID_UPDATE_REQUEST' });
});

test('pending-update.json is replaced by a rename, never rewritten in place', async (t) => {
  const { root, install, installerPath } = installation(t);
  const statePath = path.join(install, 'pending-update.json');
  fs.writeFileSync(statePath, 'the old state');
  // A second name of the old file keeps what it held only if the new text went to a new file.
  const oldName = path.join(root, 'old-state');
  fs.linkSync(statePath, oldName);
  const requested = await requestUpdate({ installDirectory: install, installerPath, targetVersion: '1.1.0', launchCommand: ['true'] });
  await exitOf(requested);
  assert.equal(fs.readFileSync(oldName, 'utf8'), 'the old state');
  assert.equal(fs.readFileSync(statePath, 'utf8'), require('../index.js').formatUpdateState(requested.state));
  assert.deepEqual(fs.readdirSync(install).sort(), ['Updater.exe', 'pending-update.json', 'updater.cfg']);
});

test('the updater is started detached, in the install directory, with the launch command and --apply', async (t) => {
  const { root, install, installerPath } = installation(t);
  const record = path.join(root, 'started.txt');
  // Stands in for the launch command: records its arguments, directory, streams and session.
  const script = `streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); all=$(for f in /proc/$$/fd/*; do readlink "$f"; done | tr '\\n' ' ');` +
    ` session=$(cut -d' ' -f6 /proc/$$/stat); { printf '%s\\n' "$@"; pwd; echo "$streams"; echo "$all"; echo "$session"; }` +
    ` > '${record}.tmp'; mv '${record}.tmp' '${record}'`;
  const open = fs.openSync(path.join(root, 'held-open-by-the-application'), 'w');
  t.after(() => fs.closeSync(open));
  const requested = await requestUpdate({ installDirectory: install, installerPath, targetVersion: '1.1.0',
    launchCommand: ['/bin/sh', '-c', script, 'launcher'] });
  assert.equal(await exitOf(requested), 0);
  const lines = fs.readFileSync(record, 'utf8').trim().split('\n');
  assert.deepEqual(lines.slice(0, 6), [path.join(install, 'Updater.exe'), '--apply', install, '/dev/null', '/dev/null', '/dev/null']);
  // Besides those only the shell's own pipe of the moment: nothing the caller had open.
  const others = lines[6].trim().split(' ').filter((target) => target !== '/dev/null');
  assert.ok(others.length <= 2 && others.every((target) => target.startsWith('pipe:')), lines[6]);
  // A session of its own.
  assert.notEqual(Number(lines[7]), Number(fs.readFileSync('/proc/self/stat', 'utf8').split(' ')[5]));
  assert.equal(requested.updaterPid, Number(lines[7]));
});

test('a launch command that cannot start rejects, and the state stays for the launcher', async (t) => {
  const { install, installerPath } = installation(t);
  await assert.rejects(requestUpdate({ installDirectory: install, installerPath, targetVersion: '1.1.0',
    launchCommand: ['/nowhere/wine'] }), { code: 'ENOENT' });
  assert.ok(fs.existsSync(path.join(install, 'pending-update.json')));
});

test('a state that cannot be put in place rejects with the system error and leaves no temporary file', async (t) => {
  const { install, installerPath } = installation(t);
  fs.mkdirSync(path.join(install, 'pending-update.json', 'inside'), { recursive: true });
  await assert.rejects(requestUpdate({ installDirectory: install, installerPath, targetVersion: '1.1.0', launchCommand: ['true'] }),
    (error) => !(error instanceof UpdateRequestError) && typeof error.code === 'string');
  assert.deepEqual(fs.readdirSync(install).sort(), ['Updater.exe', 'pending-update.json', 'updater.cfg']);
});
