// What the package writes is what the updater writes, and what it reads is what the updater
// reads: requests and files of every encoding the updater accepts, each put through the updater's
// own reader and writer (client_probe under Wine) and through readInstallation.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { exitOf, probe, repoRoot, temporaryDirectory, updaterReading, winPath } from './support.mjs';

const require = createRequire(import.meta.url);
const { readInstallation, requestUpdate } = require('../index.js');
const Ajv = require(path.join(repoRoot, 'node_modules', 'ajv'));
const ajv = new Ajv({ allErrors: true, strict: true });
const validateState = ajv.compile(require('../schemas/pending-update.schema.json'));

// An install directory the request accepts; the updater is not run (the launch command does
// nothing), so the state stays for the readers.
function installDirectoryAt(directory, config) {
  fs.mkdirSync(directory, { recursive: true });
  fs.writeFileSync(path.join(directory, 'Updater.exe'), 'MZ');
  if (config !== undefined) fs.writeFileSync(path.join(directory, 'updater.cfg'), config);
  return directory;
}

const cfgAt = (version) => `{\r\n  "schemaVersion": 2,\r\n  "currentVersion": "${version}"\r\n}\r\n`;
const longFolder = Array.from({ length: 8 }, (_, i) => `folder number ${i} of a deep install path`).join('/');

const requests = [
  { name: 'plain paths, defaults from updater.cfg', folder: 'plain', config: cfgAt('1.0.0'), request: { targetVersion: '1.1.0' } },
  { name: 'Chinese and blank-containing paths', folder: '塔尼克斯 AI/程序 文件', installer: '下载/Tarnix AI 安装包 1.1.0.7z',
    config: cfgAt('1.0.0'), request: { targetVersion: '1.1.0' } },
  { name: `a path longer than 260 characters`, folder: longFolder, installer: `${longFolder}/downloads/package.7z`,
    config: cfgAt('1.0.0'), request: { targetVersion: '1.1.0' } },
  { name: 'four-part versions, no relaunch, the largest pid', folder: 'four parts', config: cfgAt('1.9.3.65535'),
    request: { targetVersion: '2.0.0.17', relaunchAfterUpdate: false, appPid: 4294967295 } },
  { name: 'explicit paths beyond the BMP, quote and backslash-like characters', folder: "it's #1 %TEMP% 😀",
    installer: 'a "quoted" name.7z', config: undefined,
    request: { targetVersion: '3.0.0', sourceVersion: '2.5.0', appPid: 0, appPathIn: 'app/Tarnix AI.exe', sourceAppPathIn: 'old/Tarnix AI.exe' } },
];

for (const { name, folder, installer = 'downloads/package.7z', config, request } of requests) {
  test(`a request round-trips through the updater's reader and writer: ${name}`, async (t) => {
    const root = temporaryDirectory(t);
    const install = installDirectoryAt(path.join(root, folder), config);
    const installerPath = path.join(root, installer);
    fs.mkdirSync(path.dirname(installerPath), { recursive: true });
    fs.writeFileSync(installerPath, '7z');
    const { appPathIn, sourceAppPathIn, ...fields } = request;
    const options = { installDirectory: install, installerPath, launchCommand: ['true'], ...fields };
    if (appPathIn) options.appPath = path.join(install, appPathIn);
    if (sourceAppPathIn) options.sourceAppPath = path.join(install, sourceAppPathIn);
    const requested = await requestUpdate(options);
    assert.equal(await exitOf(requested), 0);

    const statePath = path.join(install, 'pending-update.json');
    const written = fs.readFileSync(statePath);
    assert.ok(validateState(JSON.parse(written.toString('utf8'))), ajv.errorsText(validateState.errors));
    assert.ok(!fs.existsSync(`${statePath}.tmp`));
    const { state } = requested;
    assert.equal(state.installDirectory, winPath(install));
    if (folder === longFolder) assert.ok(state.installDirectory.length > 300, state.installDirectory);
    assert.equal(state.installerPath, winPath(installerPath));
    assert.equal(state.appPath, appPathIn ? winPath(path.join(install, appPathIn)) : `${winPath(install)}\\app\\Tarnix AI.exe`);
    assert.equal(state.appPid, fields.appPid ?? process.pid);
    assert.equal(state.status, 'ready');

    const reading = await updaterReading(install);
    assert.deepEqual(reading.state, state);
    assert.deepEqual((await readInstallation(install)).pendingUpdate, state);
    // The updater's writer, given what its reader took, writes the same bytes.
    await probe('rewrite', winPath(install));
    assert.equal(fs.readFileSync(statePath).toString('utf8'), written.toString('utf8'));
  });
}

// Files as other writers leave them. The package must read each as the updater does.
const stateText = (extra = '') => `{"status": "ready", "sourceVersion": "1.0.0", "targetVersion": "1.1.0", "installerPath": "C:\\\\d\\\\p.7z", "sourceAppPath": "C:\\\\i\\\\app\\\\a.exe", "appPath": "C:\\\\i\\\\app\\\\a.exe", "installDirectory": "C:\\\\i"${extra}}`;
const utf16 = (text) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);
const bom = (text) => Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(text, 'utf8')]);
const configText = '{\r\n  "currentVersion": "1.4.0",\r\n  "appExecutableName": "塔尼克斯.exe",\r\n  "updateFeedUrl": "https:\\/\\/h\\/release\\/latest"\r\n}\r\n';

const files = [
  { name: 'updater.cfg in UTF-16LE', config: utf16(configText), encoding: 'utf-16le' },
  { name: 'updater.cfg in UTF-8 with a byte-order mark', config: bom(configText), encoding: 'utf-8-bom' },
  { name: 'updater.cfg with an executable name that leads out of app', config: '{"currentVersion": "1.0.0", "appExecutableName": "..\\\\evil.exe"}' },
  { name: 'updater.cfg cut short', config: '{"currentVersion": "1.0.0", "appExecutableName": "Tarn' },
  { name: 'updater.cfg empty', config: '', problem: 'empty' },
  { name: 'updater.cfg a folder', config: null, problem: 'a folder' },
  { name: 'no files at all' },
  { name: 'pending-update.json in UTF-16LE', state: utf16(stateText(', "appPid": 7')), encoding: 'utf-16le' },
  { name: 'pending-update.json with a byte-order mark and appPid -1', state: bom(stateText(', "appPid": -1, "relaunchAfterUpdate": "true"')) },
  { name: 'pending-update.json without appPid', state: stateText(), problem: 'no number "appPid"' },
  { name: 'pending-update.json cut in a string', state: stateText(', "appPid": 7').slice(0, 60), problem: 'no string "targetVersion"' },
  { name: 'pending-update.json empty: the state keys of updater.cfg', state: '', config: stateText(', "appPid": 9, "currentVersion": "1.0.0"'), source: 'updater.cfg' },
  { name: 'pending-update.json unusable: updater.cfg is not asked', state: '{"status": 1}', config: stateText(', "appPid": 9') },
];

for (const { name, config, state, encoding, problem, source } of files) {
  test(`readInstallation reads as the updater reads: ${name}`, async (t) => {
    const install = temporaryDirectory(t);
    if (config === null) fs.mkdirSync(path.join(install, 'updater.cfg'));
    else if (config !== undefined) fs.writeFileSync(path.join(install, 'updater.cfg'), config);
    if (state !== undefined) fs.writeFileSync(path.join(install, 'pending-update.json'), state);

    const reading = await updaterReading(install);
    const installation = await readInstallation(install);
    const { updateFeedUrl = reading.config.defaultUpdateFeedUrl, ...rest } = installation.config;
    assert.deepEqual({ ...rest, updateFeedUrl },
      { currentVersion: reading.config.currentVersion, appExecutableName: reading.config.appExecutableName, updateFeedUrl: reading.config.updateFeedUrl });
    assert.deepEqual(installation.pendingUpdate, reading.state);
    assert.equal(installation.lastUpdate.outcome, reading.state ? 'pending' : 'none');
    if (source) assert.equal(installation.pendingUpdateSource, source);
    const reports = [installation.files.config, installation.files.pendingUpdate];
    if (encoding) assert.ok(reports.some((report) => report.encoding === encoding), JSON.stringify(reports));
    if (problem) assert.ok(reports.some((report) => report.problem === problem), JSON.stringify(reports));
  });
}

// WHATWG labels of the ANSI code pages Wine may run with.
const ansiLabels = { 874: 'windows-874', 932: 'shift_jis', 936: 'gbk', 949: 'euc-kr', 950: 'big5', 1250: 'windows-1250',
  1251: 'windows-1251', 1252: 'windows-1252', 1253: 'windows-1253', 1254: 'windows-1254', 1255: 'windows-1255',
  1256: 'windows-1256', 1257: 'windows-1257', 1258: 'windows-1258' };

test('updater.cfg in the ANSI code page: read with its label as the updater reads it, reported plainly without', async (t) => {
  const install = temporaryDirectory(t);
  // 0xC4 0xE3 is not UTF-8; in every code page above it is text.
  fs.writeFileSync(path.join(install, 'updater.cfg'),
    Buffer.concat([Buffer.from('{"currentVersion": "1.2.0", "appExecutableName": "'), Buffer.from([0xc4, 0xe3]), Buffer.from('.exe"}')]));
  const reading = await updaterReading(install);
  const label = ansiLabels[reading.ansiCodePage];
  assert.ok(label, `no label for code page ${reading.ansiCodePage}`);

  const labelled = await readInstallation(install, { ansiEncoding: label });
  assert.equal(labelled.files.config.encoding, 'ansi');
  assert.equal(labelled.config.currentVersion, reading.config.currentVersion);
  assert.equal(labelled.config.appExecutableName, reading.config.appExecutableName);

  const unlabelled = await readInstallation(install);
  assert.equal(unlabelled.config, null);
  assert.match(unlabelled.files.config.problem, /ANSI code page/);
  assert.equal(unlabelled.lastUpdate.outcome, 'unknown');
});
