// The whole road with the real programs under Wine: the package hands an update over, the real
// Updater.exe applies it (or fails it), and readInstallation reports what the updater wrote.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import {
  exitOf, logMessages, makeInstallation, makePackage, probeExe, repoRoot, temporaryDirectory, waitFor, winPath, wineRun,
} from './support.mjs';

const require = createRequire(import.meta.url);
const { readInstallation, requestUpdate } = require('../index.js');
const Ajv = require(path.join(repoRoot, 'node_modules', 'ajv'));
const ajv = new Ajv({ allErrors: true, strict: true });
const validateConfig = ajv.compile(require('../schemas/updater-cfg.schema.json'));

async function installationWithPackage(t, { executableVersion, folder = 'Tarnix AI' } = {}) {
  const root = temporaryDirectory(t);
  const install = await makeInstallation(path.join(root, folder), '1.0.0');
  const installer = await makePackage(path.join(root, 'downloads', 'Tarnix AI Setup 1.1.0.7z'), '1.1.0',
    { executableVersion });
  return { install, installer };
}

async function applyThroughThePackage(install, installer, environment = {}) {
  const saved = Object.fromEntries(Object.keys(environment).map((name) => [name, process.env[name]]));
  Object.assign(process.env, environment);
  try {
    const requested = await requestUpdate({
      installDirectory: install, installerPath: installer, targetVersion: '1.1.0', launchCommand: [wineRun],
    });
    assert.equal((await readInstallation(install)).lastUpdate.outcome, 'pending');
    return await exitOf(requested);
  } finally {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  }
}

const appAsar = (install) => fs.readFileSync(path.join(install, 'app', 'resources', 'app.asar'), 'utf8');
const failureLines = (install) => logMessages(install).filter((line) => line.startsWith('FAILURE '));

test('an update handed over through the package is applied, and readInstallation reports it done', async (t) => {
  const { install, installer } = await installationWithPackage(t, { folder: '塔尼克斯 AI 安装' });
  const exitCode = await applyThroughThePackage(install, installer);
  assert.equal(exitCode, 0, logMessages(install).join('\n'));

  assert.equal(appAsar(install), 'app.asar of 1.1.0');
  assert.ok(!fs.existsSync(path.join(install, 'pending-update.json')));
  // The updater relaunched the new application (the test application records its starts).
  await waitFor(() => fs.existsSync(path.join(install, 'app', 'testapp-starts.log')), 10000, 'the relaunch');
  const installation = await readInstallation(install);
  assert.equal(installation.lastUpdate.outcome, 'done');
  assert.equal(installation.lastUpdate.version, '1.1.0');
  assert.deepEqual(installation.lastUpdate.run.failures, []);
  assert.equal(installation.config.currentVersion, '1.1.0');
  assert.equal(installation.pendingUpdate, null);
  assert.equal(installation.files.config.encoding, 'utf-8');
  // The canonical updater.cfg the updater wrote fits the package's schema.
  const written = JSON.parse(fs.readFileSync(path.join(install, 'updater.cfg'), 'utf8'));
  assert.ok(validateConfig(written), ajv.errorsText(validateConfig.errors));
});

test('a package of the wrong version fails the update; readInstallation reports its code from the log', async (t) => {
  const { install, installer } = await installationWithPackage(t, { executableVersion: '1.2.0' });
  const exitCode = await applyThroughThePackage(install, installer);
  assert.equal(exitCode, 0, logMessages(install).join('\n'));

  const failures = failureLines(install);
  assert.equal(failures.length, 1, failures.join('\n'));
  const { lastUpdate, config } = await readInstallation(install);
  assert.equal(lastUpdate.outcome, 'failed');
  assert.equal(lastUpdate.code, 'E_EXTRACT_FAILED');
  assert.equal(lastUpdate.summary, '安装包已解压，但关键文件缺失或版本不匹配');
  assert.equal(failures[0], `FAILURE code=${lastUpdate.code} summary=${lastUpdate.summary} detail=${lastUpdate.detail}`);
  assert.equal(lastUpdate.rolledBackTo, '1.0.0');
  assert.equal(lastUpdate.version, '1.0.0');
  assert.equal(config.currentVersion, '1.0.0');
  assert.equal(appAsar(install), 'app.asar of 1.0.0');
});

test('a file held for good fails the update with its code; readInstallation reports it', async (t) => {
  const { install, installer } = await installationWithPackage(t);
  const held = path.join(install, 'app', 'resources', 'app.asar');
  const marker = path.join(install, '..', 'held.txt');
  const holder = spawn(wineRun, [probeExe, 'hold', winPath(held), winPath(marker), '120000'], { stdio: 'ignore' });
  const holderEnded = new Promise((resolve) => holder.once('exit', resolve));
  t.after(async () => {
    fs.rmSync(marker, { force: true });
    await holderEnded;
  });
  await waitFor(() => fs.existsSync(marker), 30000, 'the holder');

  const exitCode = await applyThroughThePackage(install, installer, { TARNIX_TEST_HELD_FILE_BUDGET_MS: '2000' });
  assert.equal(exitCode, 0, logMessages(install).join('\n'));

  const { lastUpdate } = await readInstallation(install);
  assert.equal(lastUpdate.outcome, 'failed', JSON.stringify(lastUpdate));
  assert.equal(lastUpdate.code, 'E_PAYLOAD_ACTIVATE');
  assert.equal(lastUpdate.summary, '无法原子替换应用文件');
  assert.ok(lastUpdate.detail.includes(winPath(held)), lastUpdate.detail);
  assert.equal(lastUpdate.rolledBackTo, '1.0.0');
  assert.equal(appAsar(install), 'app.asar of 1.0.0');
  assert.ok(logMessages(install).some((line) => line.startsWith(`File held by another program: move ${winPath(held)} `)));
});
