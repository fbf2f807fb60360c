// The cases in which the steps used to give input to something they had not verified, each on
// its own: ambiguous cards, a list that reflows or is covered or whose client quits right before
// the click, start pressed for an unconfirmed target or reported without any input, toolbar
// points that are not the share button, a second share input for a slow picker, a join decided
// on a partial read, browser prompts of another meeting or a look-alike host, and a fallback
// after a press that may have acted. Each refusal names the check that failed.
import assert from 'node:assert/strict';
import test from 'node:test';

import { simulation } from './helpers/addon.mjs';
import { browserFixture, elementById, target } from './fixtures/browser/worlds.mjs';
import { assertNoInput, inputsSince, loadShareFixture, meetingFixture, runStep, shareFixture } from './fixtures/share/steps.mjs';
import {
  acceptedMark, coveringApplication, desktopClickedMark, desktopUnderneath, pickerOf, pickerWithTargetInView, shiftChanges,
} from './fixtures/share/unsafe.mjs';

const failure = (result) => [result.success, result.error?.code];
const title = (id) => JSON.parse(simulation.elementState(id)).attributes.AXTitle;
const selected = (id) => JSON.parse(simulation.elementState(id)).attributes.AXSelected;
// Right before the card click the picker is raised (the target is in view: no scrolling first).
const beforeCardClick = (changes) => ({ on: { action: { element: 'share-picker', action: 'AXRaise' } }, do: changes });

test('select-target-window', async (t) => {
  await t.test('two cards titled like the target: refused as ambiguous, nothing clicked or scrolled', async () => {
    const world = pickerWithTargetInView();
    elementById(world, 'card3-title').value = 'Tarnix AI';
    loadShareFixture(world);
    simulation.clearRecords();
    const result = await runStep('select-target-window', 'Tarnix AI', 8000);
    assert.deepEqual(failure(result), [false, 'SHARE_TARGET_SELECT_FAILED']);
    assert.deepEqual(result.inputCheckDiagnostics, { outcome: 'refused', failedCheck: 'ambiguous' });
    assertNoInput();
  });

  const cases = [
    ['the list reflows between the last read and the click: no click on the card that slid in',
      (world) => [beforeCardClick([
        ...shiftChanges(elementById(world, 'target-card'), 256, 0),
        ...shiftChanges(elementById(world, 'card5-card'), -256, 0)])],
      'hit-outside-control', () => assert.equal(selected('card5-card'), false)],
    ['another application\'s dialog comes up over the card: its "接受" is not clicked',
      (world) => {
        world.applications.push(coveringApplication([450, 460, 100, 40]));
        return [beforeCardClick([{ raise: 'other-dialog' }]), acceptedMark];
      },
      'hit-other-application', () => assert.equal(title('other-accept'), '接受')],
    ['the client quits: nothing is clicked on what lies underneath',
      (world) => {
        world.applications.push(desktopUnderneath());
        return [beforeCardClick([{ quit: 4100 }]), desktopClickedMark];
      },
      'application-not-running', () => assert.equal(title('desktop-window'), '桌面')],
  ];
  for (const [name, perturb, failedCheck, unharmed] of cases) {
    await t.test(name, async () => {
      const world = pickerWithTargetInView();
      world.reactions.push(...perturb(world));
      loadShareFixture(world);
      simulation.clearRecords();
      const result = await runStep('select-target-window', 'Tarnix AI', 8000);
      assert.deepEqual(failure(result), [false, 'SHARE_TARGET_SELECT_FAILED']);
      assert.deepEqual(result.inputCheckDiagnostics, { outcome: 'refused', failedCheck });
      assert.deepEqual(inputsSince().clicks, []);
      unharmed();
    });
  }

  await t.test('undisturbed, the same world is clicked once, on the target title', async () => {
    loadShareFixture(pickerWithTargetInView());
    simulation.clearRecords();
    const result = await runStep('select-target-window', 'Tarnix AI', 8000);
    assert.deepEqual([result.success, result.method], [true, 'verified application-card HID click']);
    const clicks = JSON.parse(simulation.inputLog()).filter((input) => input.kind === 'mouse');
    assert.deepEqual(clicks.map((input) => [input.x, input.y, input.hit.element, input.hit.label]),
      [[500, 480, 'target-title', 'Tarnix AI'], [500, 480, 'target-title', 'Tarnix AI']]);
    assert.equal(selected('target-card'), true);
  });
});

// The target card selected, so that only the start input is in question.
function pickerReadyToStart(edit = () => {}) {
  const world = pickerWithTargetInView();
  elementById(world, 'target-card').selected = true;
  edit(world, pickerOf(world));
  return world;
}

test('confirm-share', async (t) => {
  const cases = [
    ['the target card is not in the picker: start is not pressed', pickerReadyToStart(), 'Missing window',
      { code: 'SHARE_TARGET_NOT_FOUND' }],
    ['the target card never reports its selection: start is not pressed',
      pickerReadyToStart((world) => { delete elementById(world, 'target-card').selected; }), 'Tarnix AI',
      { code: 'SHARE_TARGET_NOT_SELECTED', detail: '目标窗口卡片没有报告选中状态' }],
    ['the fallback start point lands on the picker\'s cancel button: not clicked',
      pickerReadyToStart((world, picker) => {
        picker.children = picker.children.filter((c) => c.id !== 'start-share-button');
        picker.children.push({ id: 'cancel-button', role: 'AXButton', title: '取消', frame: [800, 654, 80, 36], actions: ['AXPress'] });
      }), 'Tarnix AI', { code: 'SHARE_CONFIRM_NOT_FOUND', failedCheck: 'label-changed' }],
    ['no input can be delivered to the start button: a failure, not a success',
      pickerReadyToStart((world) => { delete elementById(world, 'start-share-button').actions; }), 'Tarnix AI',
      { code: 'SHARE_CONFIRM_NOT_FOUND', inputReportedSuccess: false, noEvents: true }],
  ];
  for (const [name, world, argument, expected] of cases) {
    await t.test(name, async () => {
      loadShareFixture(world);
      if (expected.noEvents) simulation.injectFault({ eventCreationFailures: 100 });
      simulation.clearRecords();
      const result = await runStep('confirm-share', argument, 8000);
      assert.deepEqual(failure(result), [false, expected.code]);
      if (expected.detail) assert.equal(result.detail, expected.detail);
      if (expected.failedCheck) assert.equal(result.inputCheckDiagnostics.failedCheck, expected.failedCheck);
      if ('inputReportedSuccess' in expected) assert.equal(result.inputReportedSuccess, expected.inputReportedSuccess);
      assertNoInput();
    });
  }

  await t.test('a start press that times out is followed by a look at its effect, never by a click', async () => {
    loadShareFixture(pickerReadyToStart());
    simulation.injectFault({ element: 'start-share-button', action: 'AXPress', error: -25204 });
    simulation.clearRecords();
    const result = await runStep('confirm-share', 'Tarnix AI', 8000);
    assert.deepEqual(failure(result), [false, 'SHARE_CONFIRM_NOT_FOUND']);
    assert.deepEqual(result.inputCheckDiagnostics, { outcome: 'may-have-acted' });
    assert.deepEqual(inputsSince().clicks, []);
    const presses = JSON.parse(simulation.callLog()).filter((entry) => entry.call === 'performAction' && entry.name === 'AXPress');
    assert.deepEqual(presses.map((entry) => entry.element), ['start-share-button']);
  });

  await t.test('a start control only a hit test finds, labelled "开始共享": clicked there', async () => {
    loadShareFixture(pickerReadyToStart((world, picker) => {
      picker.attributes = { AXChildren: picker.children.filter((c) => c.id !== 'start-share-button').map((c) => ({ type: 'element', ref: c.id })) };
      world.reactions.push({ on: { click: 'start-share-button' }, do: [{ set: { element: 'start-share-button', attribute: 'AXTitle', value: '共享中' } }] });
    }));
    simulation.clearRecords();
    const result = await runStep('confirm-share', 'Tarnix AI', 8000);
    assert.deepEqual([result.success, result.method], [true, 'verified share-picker HID click']);
    assert.deepEqual(inputsSince().clicks, ['839,672']);
    assert.equal(title('start-share-button'), '共享中');
  });
});

// In a meeting without the picker; the toolbar's share button, when there is one, is drawn but
// not among the toolbar's children, so only a hit test at the toolbar point finds it.
function meetingToolbar(edit) {
  const world = shareFixture('picker');
  const app = world.applications[0].element;
  const picker = pickerOf(world);
  app.children = app.children.filter((c) => c.id !== 'share-picker');
  app.attributes.AXFocusedWindow = { type: 'element', ref: 'main-window' };
  const toolbar = elementById(world, 'toolbar');
  world.reactions = [];
  edit({ world, toolbar, picker, openPicker: [{ addElement: { parent: 'meeting-app', element: picker } }] });
  return world;
}

const hideFromTree = (toolbar, id) => {
  toolbar.attributes = { AXChildren: toolbar.children.filter((c) => c.id !== id).map((c) => ({ type: 'element', ref: c.id })) };
};

test('open-share-picker', async (t) => {
  await t.test('a stop-sharing control at the toolbar point, its identifier mentioning "share": not clicked', async () => {
    loadShareFixture(meetingToolbar(({ world, toolbar }) => {
      toolbar.children = toolbar.children.filter((c) => c.id !== 'share-button');
      toolbar.children.push({
        id: 'stop-share', role: 'AXButton', title: '停止共享', frame: [362, 765, 64, 56], actions: ['AXPress'],
        identifier: 'QApplication.InMeetingLayoutContainer.bottom_toolbar.stop_share_button',
      });
      world.reactions.push({ on: { click: 'stop-share' }, do: [{ set: { element: 'stop-share', attribute: 'AXTitle', value: '共享屏幕' } }] });
    }));
    simulation.clearRecords();
    const result = await runStep('open-share-picker', undefined, 8000);
    assert.deepEqual(failure(result), [false, 'SHARE_PICKER_TRIGGER_FAILED']);
    assert.deepEqual(result.shareTriggerDiagnostics.fallbackHitTexts, ['停止共享']);
    assertNoInput();
    assert.equal(title('stop-share'), '停止共享');
  });

  await t.test('a picker that takes 1.5 s gets no second share input', async () => {
    loadShareFixture(meetingToolbar(({ world, toolbar, openPicker }) => {
      hideFromTree(toolbar, 'share-button');
      // The click also exposes the button in the tree, where a second press could find it.
      world.reactions.push({ on: { click: 'share-button' }, do: [{ removeAttribute: { element: 'toolbar', attribute: 'AXChildren' } }] });
      world.reactions.push({ on: { click: 'share-button' }, delayMs: 1500, do: openPicker });
    }));
    simulation.clearRecords();
    const result = await runStep('open-share-picker', undefined, 8000);
    assert.deepEqual([result.success, result.method], [true, 'verified hover-and-click toolbar input']);
    const inputs = inputsSince();
    assert.deepEqual([inputs.clicks, inputs.presses, inputs.keys], [['394,788'], [], []]);
  });
});

test('join-by-code-from-client does not join on a partial read of the client', async () => {
  const world = meetingFixture('join_dialog');
  elementById(world, 'join-dialog-button').enabled = true;
  world.applications[0].element.children.push({
    id: 'meeting-window', role: 'AXWindow', title: '腾讯会议', frame: [0, 25, 1280, 800],
    children: [{ role: 'AXGroup', identifier: 'wemeet://page/inmeeting' }],
  });
  simulation.loadWorld(world);
  simulation.injectFault({ element: 'meeting-window', attribute: 'AXRole', error: -25204, count: -1 });
  simulation.clearRecords();
  const result = await runStep('join-by-code-from-client', '123456789', 8000);
  assert.deepEqual([...failure(result), result.error.message], [false, 'ACCESSIBILITY_READ_FAILED', '输入前无法确认腾讯会议当前状态，已停止入会']);
  assert.equal(result.observedMeetingStatus, 'waiting-for-join');
  assertNoInput();
  assert.equal(JSON.parse(simulation.elementState('join-code-field')).attributes.AXValue, '');
});

// Safari's sheet showing over the target page, with the given text and page code.
function safariPromptShowing({ code = '123 456 789', text = '“meeting.tencent.com”想要打开“腾讯会议”。' } = {}) {
  const world = browserFixture('safari_target');
  elementById(world, 'safari-code').value = code;
  const prompt = world.reactions[0].do[0].addElement.element;
  prompt.children.find((c) => c.id === 'safari-prompt-text').value = text;
  elementById(world, 'safari-window').children.push(prompt);
  world.reactions = world.reactions.slice(1);
  return world;
}

const allowPresses = () => inputsSince().presses.filter((id) => id === 'safari-allow');

test('Safari prompts', async (t) => {
  await t.test('the address is the target link but the page shows another meeting: "允许" is not pressed', async () => {
    simulation.loadWorld(safariPromptShowing({ code: '555 666 777' }));
    simulation.clearRecords();
    const result = await runStep('join-target-from-browser', target(), 8000);
    assert.deepEqual(failure(result), [false, 'BROWSER_MEETING_TARGET_UNVERIFIED']);
    assert.deepEqual(allowPresses(), []);
  });
  await t.test('the same page showing the target code: "允许" is pressed once', async () => {
    simulation.loadWorld(safariPromptShowing());
    simulation.clearRecords();
    const result = await runStep('join-target-from-browser', target(), 8000);
    assert.equal(result.success, true, JSON.stringify(result));
    assert.deepEqual(allowPresses(), ['safari-allow']);
  });
  await t.test('a look-alike host that contains the meeting host: "允许" is not pressed on the lenient path', async () => {
    simulation.loadWorld(safariPromptShowing({ text: '“meeting.tencent.com.example.net”想要打开“腾讯会议”。' }));
    simulation.clearRecords();
    const outcome = await runStep('confirm-browser-prompt', 'safari', 1500).catch((error) => error);
    assert.notEqual(outcome.success, true);
    assert.deepEqual(allowPresses(), []);
  });
});
