// "open-share-picker" when the client exposes no share button: the verified toolbar click, the
// refused toolbar point, the shortcut for a window without the toolbar layout, and a client that
// cannot be activated.
import assert from 'node:assert/strict';
import test from 'node:test';

import { simulation } from './helpers/addon.mjs';
import {
  assertNoInput, focus, inputsSince, loadShareFixture, meetingWithoutShareButton, runStep, shareFixture,
} from './fixtures/share/steps.mjs';

// The share button drawn in the toolbar but left out of the toolbar's children: only a hit test
// at its point finds it.
function meetingWithHiddenShareButton() {
  const world = shareFixture('picker');
  const app = world.applications[0].element;
  const pickerWindow = app.children.find((c) => c.id === 'share-picker');
  app.children = app.children.filter((c) => c.id !== 'share-picker');
  app.attributes.AXFocusedWindow = { type: 'element', ref: 'main-window' };
  const toolbar = app.children.find((c) => c.id === 'main-window').children[0].children[0];
  toolbar.attributes = {
    AXChildren: toolbar.children.filter((c) => c.id !== 'share-button').map((c) => ({ type: 'element', ref: c.id })),
  };
  world.reactions = [{ on: { click: 'share-button' }, do: [{ addElement: { parent: 'meeting-app', element: pickerWindow } }, focus('share-picker')] }];
  return world;
}

test('without an accessible share button', async (t) => {
  await t.test('the toolbar point hits the labelled share button: verified click at (394, 788)', async () => {
    loadShareFixture(meetingWithHiddenShareButton());
    simulation.clearRecords();
    const result = await runStep('open-share-picker', undefined, 8000);
    assert.deepEqual([result.success, result.method], [true, 'verified hover-and-click toolbar input']);
    const d = result.shareTriggerDiagnostics;
    assert.deepEqual([d.fallbackInputAttempted, d.fallbackPointX, d.fallbackPointY, d.fallbackHitRole, d.fallbackHitBelongsToMeetingWindow],
      [true, 394, 788, 'AXButton', true]);
    assert.deepEqual(inputsSince().clicks, ['394,788']);
  });
  await t.test('the toolbar point hits an unlabelled part of the toolbar: refused, no input at all', async () => {
    loadShareFixture(meetingWithoutShareButton());
    simulation.clearRecords();
    const result = await runStep('open-share-picker', undefined, 8000);
    assert.deepEqual([result.success, result.error.code], [false, 'SHARE_PICKER_TRIGGER_FAILED']);
    assert.deepEqual([result.shareTriggerDiagnostics.fallbackHitRole, result.shareTriggerDiagnostics.fallbackInputAttempted],
      ['AXGroup', undefined]);
    assertNoInput();
  });
  await t.test('the toolbar point hits "聊天": refused, no input at all', async () => {
    loadShareFixture(meetingWithoutShareButton(({ toolbar }) => {
      toolbar.children.find((c) => c.id === 'chat-button').frame = [370, 765, 64, 56];
    }));
    simulation.clearRecords();
    const result = await runStep('open-share-picker', undefined, 8000);
    assert.deepEqual([result.success, result.error.code], [false, 'SHARE_PICKER_TRIGGER_FAILED']);
    assert.deepEqual(result.shareTriggerDiagnostics.fallbackHitTexts, ['聊天']);
    assertNoInput();
  });
  await t.test('a meeting window 700 wide: the shortcut goes to the client only', async () => {
    loadShareFixture(meetingWithoutShareButton(({ mainWindow }) => { mainWindow.frame = [0, 25, 700, 800]; }));
    simulation.clearRecords();
    const result = await runStep('open-share-picker', undefined, 8000);
    assert.deepEqual([result.success, result.method], [true, 'PID-targeted Shift+Command+S']);
    assert.deepEqual(inputsSince().keys, [{ keyCode: 1, flags: 0x120000, pid: 4100 }]);
  });
  await t.test('a client that cannot be activated gets nothing', async () => {
    loadShareFixture(meetingWithoutShareButton(({ world }) => {
      world.applications[0].activation = 'refuse';
      world.frontmost = null;
    }));
    simulation.clearRecords();
    const result = await runStep('open-share-picker', undefined, 8000);
    assert.deepEqual([result.success, result.error.code, result.error.message],
      [false, 'SHARE_PICKER_TRIGGER_FAILED', '找到共享入口，但无法执行打开请求']);
    assertNoInput();
  });
});

test('target titles: plain text is taken untrimmed, an empty titles array means the whole text', async () => {
  loadShareFixture('picker');
  for (const [argument, detail] of [
    [' Tarnix AI', 'Tarnix窗口候选标题： Tarnix AI'],
    ['{"titles": []}', 'Tarnix窗口候选标题：{"titles": []}'],
  ]) {
    const result = await runStep('select-target-window', argument, 8000);
    assert.deepEqual([result.error.code, result.detail], ['SHARE_TARGET_NOT_FOUND', detail]);
  }
  const found = await runStep('select-target-window', 'tarnix ai', 8000);
  assert.equal(found.success, true, 'letter case does not matter on the card');
});

test('a list that only exposes the cards it shows: scrolled to the top, then stepped until the card appears', async () => {
  const world = shareFixture('picker');
  const picker = world.applications[0].element.children.find((c) => c.id === 'share-picker');
  picker.children.find((c) => c.id === 'app-list').scrollArea = { visibleChildrenOnly: true };
  loadShareFixture(world);
  simulation.clearRecords();
  const result = await runStep('select-target-window', 'Tarnix AI', 8000);
  assert.deepEqual([result.success, result.method], [true, 'verified application-card HID click']);
  const inputs = inputsSince();
  assert.deepEqual(inputs.scrolls, [700, -380]);
  // The content stops at its end: 336 of the 380 points were scrolled.
  const title = JSON.parse(simulation.elementState('target-title')).attributes.AXPosition;
  assert.deepEqual([title.x, title.y], [144, 950 - 336]);
  assert.deepEqual(inputs.clicks, [`244,${950 - 336 + 10}`]);
});
