// The share-sound option found through its label or only by position, and the home page's
// return-to-meeting control pressed only when it is the single one.
import assert from 'node:assert/strict';
import test from 'node:test';

import { simulation } from './helpers/addon.mjs';
import { inputsSince, loadShareFixture, meetingFixture, runStep, shareFixture } from './fixtures/share/steps.mjs';

function pickerWithToggle(toggleElements, hiddenFromTree = []) {
  const world = shareFixture('picker');
  const picker = world.applications[0].element.children.find((c) => c.id === 'share-picker');
  picker.children = picker.children.filter((c) => c.id !== 'share-sound-toggle').concat(toggleElements);
  if (hiddenFromTree.length) {
    picker.attributes = {
      AXChildren: picker.children.filter((c) => !hiddenFromTree.includes(c.id)).map((c) => ({ type: 'element', ref: c.id })),
    };
  }
  world.reactions = [{ on: { press: 'sound-box' }, do: [{ set: { element: 'sound-box', attribute: 'AXValue', value: 1 } }] }];
  return world;
}

test('enable-computer-audio finds the share-sound check box', async (t) => {
  const cases = [
    ['only by the hit test at 22 from the left and 28 from the bottom', pickerWithToggle([
      { id: 'sound-box', role: 'AXCheckBox', title: '同时共享电脑声音', value: 0, frame: [112, 662, 20, 20], actions: ['AXPress'] },
    ], ['sound-box']), ['sound-box'], '已点击共享电脑声音，未复查勾选状态'],
    ['through a label whose check box is its third ancestor', pickerWithToggle([
      { id: 'sound-box', role: 'AXCheckBox', value: 0, frame: [300, 662, 20, 20], actions: ['AXPress'], children: [
        { role: 'AXGroup', children: [{ role: 'AXGroup', children: [{ id: 'sound-label', role: 'AXStaticText', value: '共享计算机声音' }] }] }] },
    ]), ['sound-box'], '已点击共享电脑声音，未复查勾选状态'],
    ['already on', pickerWithToggle([
      { id: 'sound-box', role: 'AXCheckBox', title: '同时共享电脑声音', value: 1, frame: [112, 662, 160, 20], actions: ['AXPress'] },
    ]), [], '共享电脑声音已经开启'],
  ];
  for (const [name, world, presses, detail] of cases) {
    await t.test(name, async () => {
      loadShareFixture(world);
      simulation.clearRecords();
      const result = await runStep('enable-computer-audio', undefined, 8000);
      assert.deepEqual([result.success, result.detail], [true, detail]);
      assert.deepEqual(inputsSince().presses, presses);
    });
  }
  await t.test('an unlabelled check box at that point, its label beside it in the tree: not pressed', async () => {
    loadShareFixture(pickerWithToggle([
      { id: 'sound-box', role: 'AXCheckBox', value: 0, frame: [112, 662, 20, 20], actions: ['AXPress'] },
      { id: 'sound-label', role: 'AXStaticText', value: '同时共享电脑声音', frame: [140, 662, 150, 20] },
    ]));
    simulation.clearRecords();
    const result = await runStep('enable-computer-audio', undefined, 8000);
    assert.deepEqual([result.success, result.error.code, result.error.message], [false, 'SHARE_AUDIO_ENABLE_FAILED', '未找到共享电脑声音开关']);
    assert.deepEqual(inputsSince().presses, []);
  });
});

function homeWithReturnControls(count) {
  const world = meetingFixture('home');
  const pickerApp = shareFixture('picker').applications[0].element;
  const mainWindow = pickerApp.children.find((c) => c.id === 'main-window');
  const pickerWindow = pickerApp.children.find((c) => c.id === 'share-picker');
  const homePage = world.applications[0].element.children[1].children[0];
  for (let n = 0; n < count; ++n) {
    homePage.children.push({ id: `return-button-${n}`, role: 'AXButton', title: ' 返回会议\n', frame: [700, 400 + 60 * n, 120, 40], actions: ['AXPress'] });
  }
  world.reactions = [{ on: { press: 'return-button-0' }, do: [
    { addElement: { parent: 'meeting-app', element: mainWindow } },
    { set: { element: 'meeting-app', attribute: 'AXFocusedWindow', value: { type: 'element', ref: 'main-window' } } },
  ] }, { on: { press: 'share-button' }, do: [{ addElement: { parent: 'meeting-app', element: pickerWindow } }] }];
  return world;
}

test('the home page return control brings the meeting back only when it is the single one', async (t) => {
  await t.test('one "返回会议" button: pressed, then the share button', async () => {
    loadShareFixture(homeWithReturnControls(1));
    simulation.clearRecords();
    const result = await runStep('open-share-picker', undefined, 8000);
    assert.deepEqual([result.success, result.method], [true, 'AXPress']);
    assert.deepEqual(inputsSince().presses.filter((id) => id !== 'window-menu'), ['return-button-0', 'share-button']);
  });
  await t.test('two return controls: nothing pressed', async () => {
    loadShareFixture(homeWithReturnControls(2));
    simulation.clearRecords();
    const result = await runStep('open-share-picker', undefined, 8000);
    assert.equal(result.error.code, 'MEETING_WINDOW_NOT_FOUND');
    assert.deepEqual(inputsSince().presses.filter((id) => id !== 'window-menu'), []);
  });
});
