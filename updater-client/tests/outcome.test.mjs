// The outcome of the last update, from the log lines the updater writes (formats of its log and
// failure reports): a table of logs and what readInstallation makes of them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { temporaryDirectory } from './support.mjs';

const require = createRequire(import.meta.url);
const { readInstallation } = require('../index.js');

const start = (pid) => `Update bootstrap started. mode=updater pid=${pid}`;
const launcher = 'Update bootstrap started. mode=launcher pid=40';
const completed = 'Fixed-directory update completed; d3dcompiler_47.dll remained untouched.';
const activate = 'FAILURE code=E_PAYLOAD_ACTIVATE summary=无法原子替换应用文件 detail=source=C:\\i\\a; Win32=32 (The process cannot access the file)';
const extract = 'FAILURE code=E_EXTRACT_FAILED summary=安装包已解压，但关键文件缺失或版本不匹配 detail=stagingDirectory=C:\\i\\s';

const logs = [
  { name: 'no log', lines: undefined, expected: { outcome: 'none' } },
  { name: 'only launcher runs', lines: [launcher, 'FAILURE code=E_APP_START summary=Windows 无法启动应用程序 detail=path=C:\\a'],
    expected: { outcome: 'none' } },
  { name: 'a finished update', lines: [start(7), completed, launcher], expected: { outcome: 'done', version: '1.1.0', pid: 7, failures: 0 } },
  { name: 'an earlier failure, then a run that finished', lines: [start(6), activate, start(8), completed],
    expected: { outcome: 'done', version: '1.1.0', pid: 8, failures: 0 } },
  { name: 'a failure rolled back', lines: [start(9), activate, 'Restored the fixed application payload from the rollback snapshot.',
    'Update failed safely; rolled back to local version 1.0.0.'],
    expected: { outcome: 'failed', code: 'E_PAYLOAD_ACTIVATE', summary: '无法原子替换应用文件',
      detail: 'source=C:\\i\\a; Win32=32 (The process cannot access the file)', rolledBackTo: '1.0.0', failures: 1 } },
  { name: 'a system message over two lines', lines: [start(9), 'FAILURE code=E_STAGING_CREATE summary=无法创建更新临时目录，通常是目录权限或磁盘问题 detail=path=C:\\s; Win32=5 (Access is denied.\r\nTry again.)', 'after'],
    expected: { outcome: 'failed', code: 'E_STAGING_CREATE', summary: '无法创建更新临时目录，通常是目录权限或磁盘问题', detail: 'path=C:\\s; Win32=5 (Access is denied.\r\nTry again.)', failures: 1 } },
  { name: 'a failure without detail, then online recovery that also failed', lines: [start(3), 'FAILURE code=E_INSTALLER_MISSING summary=已下载的安装包不存在，可能被清理工具或安全软件删除',
    'FAILURE code=E_RECOVERY_CONNECT summary=无法连接更新服务器，可能是网络、代理、DNS 或证书环境异常 detail=url=https://h',
    'FAILURE code=E_UPDATE_AND_RECOVERY_FAILED summary=更新安装失败，并且在线恢复也未能完成 detail=原更新错误[E_INSTALLER_MISSING] x'],
    expected: { outcome: 'failed', code: 'E_INSTALLER_MISSING', summary: '已下载的安装包不存在，可能被清理工具或安全软件删除', failures: 3 } },
  { name: 'an update in place whose relaunch failed', lines: [start(5), completed,
    'FAILURE code=E_APP_START summary=Windows 无法启动应用程序 detail=path=C:\\a; Win32=193',
    'Manual update completed, but the updated application could not be relaunched.'],
    expected: { outcome: 'done', version: '1.1.0', failures: 1 } },
  { name: 'a failed update that online recovery made good', lines: [start(5), extract,
    'No complete local version exists; starting online recovery.', completed, 'Online recovery completed through version-directory extraction.'],
    expected: { outcome: 'done', version: '1.1.0', failures: 1 } },
  { name: 'a rollback an earlier run began, finished', lines: [start(4), 'Finishing the rollback of the update to 1.2.0 that an earlier run began.',
    'Update failed safely; rolled back to local version 1.1.0.'],
    expected: { outcome: 'failed', rolledBackTo: '1.1.0', failures: 0 } },
];

for (const { name, lines, expected } of logs) {
  test(`the last update's outcome from the log: ${name}`, async (t) => {
    const install = temporaryDirectory(t);
    fs.writeFileSync(path.join(install, 'updater.cfg'), '{"currentVersion": "1.1.0"}');
    if (lines) {
      fs.writeFileSync(path.join(install, 'updater.log'), lines.map((line, i) => `[${1767225600000 + i}] ${line}\n`).join(''));
    }
    const { lastUpdate } = await readInstallation(install);
    const { failures, pid, ...fields } = expected;
    for (const [key, value] of Object.entries(fields)) assert.equal(lastUpdate[key], value, `${key}: ${JSON.stringify(lastUpdate)}`);
    if (expected.outcome === 'failed' && expected.code === undefined) assert.equal(lastUpdate.code, undefined);
    if (failures !== undefined) assert.equal(lastUpdate.run.failures.length, failures);
    if (pid !== undefined) assert.equal(lastUpdate.run.pid, pid);
  });
}

test('a pending update is the outcome whatever the log says, and a log beyond its tail is read from its end', async (t) => {
  const install = temporaryDirectory(t);
  const filler = `[1] ${'x'.repeat(1000)}\n`.repeat(5000);
  fs.writeFileSync(path.join(install, 'updater.log'), `[0] ${start(1)}\n${filler}[2] ${start(2)}\n[3] ${extract}\n`);
  const failed = await readInstallation(install);
  assert.equal(failed.lastUpdate.outcome, 'failed');
  assert.equal(failed.lastUpdate.run.pid, 2);
  assert.equal(failed.lastUpdate.version, '');
  fs.writeFileSync(path.join(install, 'pending-update.json'), '{"status": "extracting", "sourceVersion": "", "targetVersion": "1.2.0", "installerPath": "", "sourceAppPath": "", "appPath": "", "installDirectory": "", "appPid": 0}');
  const pending = await readInstallation(install);
  assert.equal(pending.lastUpdate.outcome, 'pending');
  assert.equal(pending.lastUpdate.status, 'extracting');
  assert.equal(pending.lastUpdate.targetVersion, '1.2.0');
});
