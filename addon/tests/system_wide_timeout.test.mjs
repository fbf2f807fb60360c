// The system-wide element's messaging timeout is the default of every accessibility client in
// the host process. Operations that use that element bound their call like any other, and leave
// the setting at the system default (0) afterwards.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { addon, simulation } from './helpers/addon.mjs';
import { browserFixture } from './fixtures/browser/worlds.mjs';
import { runStep, shareFixture } from './fixtures/share/steps.mjs';

const windowsWorld = () => JSON.parse(fs.readFileSync(new URL('./fixtures/windows/desktop.json', import.meta.url), 'utf8'));
const titleBarWorld = () => JSON.parse(fs.readFileSync(new URL('./fixtures/details/titlebar.json', import.meta.url), 'utf8'));
// The title bar without the "会议详情" button: the identity read clicks the verified position.
const blankTitleBarWorld = () => {
  const world = titleBarWorld();
  const titleBar = world.applications[0].element.children[1].children.find((child) => child.id === 'title-bar');
  titleBar.children = [];
  return world;
};

const systemWideCalls = () => JSON.parse(simulation.callLog()).filter((entry) => entry.element === 'system-wide');

const cases = [
  ['window.activate (focus through the system-wide element)', windowsWorld(), async () => {
    const photo = JSON.parse(await addon.listWindows()).windows.find((w) => w.title === 'Photo');
    const result = JSON.parse(await addon.operateWindow('window.activate', photo.windowId));
    assert.equal(result.success, true, JSON.stringify(result));
  }],
  ['read-meeting-identity (brings the client forward)', titleBarWorld(), async () => {
    assert.equal((await runStep('read-meeting-identity', undefined, 8000)).success, true);
  }],
  ['confirm-browser-prompt (reads the focused application)', browserFixture('chrome_prompt_showing'), async () => {
    await runStep('confirm-browser-prompt', 'chrome', 8000);
  }],
  ['select-target-window (the hit tests before the card click)', shareFixture('picker'), async () => {
    assert.equal((await runStep('select-target-window', JSON.stringify({ titles: ['Tarnix AI'] }), 8000)).success, true);
  }],
  ['join-by-code-from-client (the hover click is checked twice)', shareFixture('session'), async () => {
    assert.equal((await runStep('open-client-join-dialog', undefined, 8000)).success, true);
    assert.equal((await runStep('join-by-code-from-client', '123456789', 8000)).success, true);
  }],
  ['read-meeting-identity clicking the title bar (a verified click)', blankTitleBarWorld(), async () => {
    assert.equal((await runStep('read-meeting-identity', undefined, 8000)).identityReadDiagnostics.openInputMethod,
      'verified titlebar HID click');
  }],
  ['four identity reads at once take turns with each other', blankTitleBarWorld(), async () => {
    await Promise.all(Array.from({ length: 4 }, () => runStep('read-meeting-identity', undefined, 8000)));
  }],
  ['four identity reads at once, every system-wide call held 15 ms so that they overlap', blankTitleBarWorld(), async () => {
    simulation.setLatency({ element: 'system-wide', latencyMs: 15 });
    await Promise.all(Array.from({ length: 4 }, () => runStep('read-meeting-identity', undefined, 8000)));
  }],
  ['a hung system-wide element: each call runs out its timeout, then the default comes back', windowsWorld(), async () => {
    simulation.setLatency({ element: 'system-wide', hung: true });
    const photo = JSON.parse(await addon.listWindows()).windows.find((w) => w.title === 'Photo');
    await addon.operateWindow('window.activate', photo.windowId, 3000);
    assert.ok(systemWideCalls().some((entry) => entry.error === -25204), 'a call on it timed out');
  }],
  ['an identity read cancelled while a system-wide call of 200 ms runs', titleBarWorld(), async () => {
    simulation.setLatency({ element: 'system-wide', latencyMs: 200 });
    const started = performance.now();
    const read = runStep('read-meeting-identity', undefined, 8000).catch((error) => error);
    await new Promise((resolve) => setTimeout(resolve, 100));
    const cancelledAtMs = performance.now() - started;
    addon.cancelPendingOperations();
    assert.equal((await read).code, 'RPA_CANCELLED');
    // The call was still running when the cancel came (the log times a call at its end).
    assert.ok(systemWideCalls().some((entry) => entry.call !== 'setMessagingTimeout' && entry.atMs > cancelledAtMs),
      JSON.stringify(systemWideCalls()));
  }],
];

test('no operation leaves the system-wide messaging timeout changed', async (t) => {
  for (const [name, world, run] of cases) {
    await t.test(name, async () => {
      simulation.loadWorld(world);
      simulation.clearRecords();
      await run();
      const log = systemWideCalls();
      const used = log.filter((entry) => entry.call !== 'setMessagingTimeout');
      assert.ok(used.length > 0, 'the operation used the system-wide element');
      // Each call on it ran bounded, and the default came back right after it.
      for (const call of used) {
        const at = log.indexOf(call);
        assert.ok(call.timeout > 0 && call.timeout <= 0.25, `${call.call} ran under ${call.timeout} s`);
        assert.deepEqual([log[at - 1]?.call, log[at - 1]?.timeout > 0 && log[at - 1]?.timeout <= 0.25],
          ['setMessagingTimeout', true], JSON.stringify(log));
        assert.deepEqual([log[at + 1]?.call, log[at + 1]?.timeout], ['setMessagingTimeout', 0], JSON.stringify(log));
      }
      assert.equal(JSON.parse(simulation.desktopState()).systemWideMessagingTimeout, 0);
    });
  }
});
