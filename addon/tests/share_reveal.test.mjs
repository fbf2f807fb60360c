// The meeting window hidden by the client, brought back for "open-share-picker": the floating
// speaker window, the Window menu, and the home page's return-to-meeting control, each used
// only when the ways before it did not bring the window back.
import assert from 'node:assert/strict';
import test from 'node:test';

import { simulation } from './helpers/addon.mjs';
import { inputsSince, loadShareFixture, meetingFixture, runStep, shareFixture } from './fixtures/share/steps.mjs';

const picker = shareFixture('picker');
const pickerApp = picker.applications[0].element;
const mainWindow = pickerApp.children.find((c) => c.id === 'main-window');
const pickerWindow = pickerApp.children.find((c) => c.id === 'share-picker');
const focus = (ref) => ({ set: { element: 'meeting-app', attribute: 'AXFocusedWindow', value: { type: 'element', ref } } });
const reveal = [{ addElement: { parent: 'meeting-app', element: mainWindow } }, focus('main-window')];
const openPicker = { on: { press: 'share-button' }, do: [{ addElement: { parent: 'meeting-app', element: pickerWindow } }, focus('share-picker')] };

function floatingWorld(width, reactions) {
  const world = meetingFixture('floating_speaker');
  world.applications[0].element.children.find((c) => c.id === 'float-window').frame = [1500, 120, width, 64];
  world.applications[0].element.children[0].children[0].children = [
    { id: 'menu-front-all', role: 'AXMenuItem', title: '前置所有窗口', actions: ['AXPress'] },
    { id: 'menu-show-main', role: 'AXMenuItem', title: '显示主窗口', actions: ['AXPress'] },
  ];
  world.reactions = [...reactions, openPicker];
  return world;
}

test('the floating window, then the Window menu, bring the meeting window back', async (t) => {
  const cases = [
    ['a 220 x 64 floating window is clicked at its centre, for the client only', floatingWorld(220, [{ on: { click: 'float-window' }, do: reveal }]),
      (inputs) => {
        assert.deepEqual(inputs.clicks, ['1610,152']);
        assert.deepEqual(inputs.presses, ['share-button']);
      }],
    ['a 700-wide floating window is not clicked; the second menu item brings the window', floatingWorld(700, [{ on: { press: 'menu-show-main' }, do: reveal }]),
      (inputs) => {
        assert.deepEqual(inputs.clicks, []);
        assert.deepEqual(inputs.presses, ['window-menu', 'menu-front-all', 'window-menu', 'menu-show-main', 'share-button']);
      }],
  ];
  for (const [name, world, check] of cases) {
    await t.test(name, async () => {
      loadShareFixture(world);
      simulation.clearRecords();
      const result = await runStep('open-share-picker', undefined, 8000);
      assert.deepEqual([result.success, result.detail, result.method], [true, '共享选择窗口已打开', 'AXPress']);
      const clickEvents = JSON.parse(simulation.eventLog()).filter((e) => e.kind === 'mouse');
      for (const event of clickEvents) assert.equal(event.pid, 4100, 'posted to the client process');
      check(inputsSince());
    });
  }
});

test('no meeting window and no way back: nothing is shared', async () => {
  const world = meetingFixture('home');
  loadShareFixture(world);
  simulation.clearRecords();
  const result = await runStep('open-share-picker', undefined, 8000);
  assert.deepEqual([result.success, result.error.code, result.error.message],
    [false, 'MEETING_WINDOW_NOT_FOUND', '未找到已入会的腾讯会议窗口，未执行共享']);
  assert.deepEqual(inputsSince().clicks, []);
  assert.ok(!inputsSince().presses.includes('home-join-button'));
});
