// "join-from-client" on the home list's meeting cards and "connect-meeting-computer-audio" on
// the audio prompt: exactly one candidate from a complete read, or no input.
import assert from 'node:assert/strict';
import test from 'node:test';

import { simulation } from './helpers/addon.mjs';
import { assertNoInput, inputsSince, loadShareFixture, meetingFixture, runStep } from './fixtures/share/steps.mjs';

const item = (n) => `QApplication.HomePage.meeting_list.meeting_list_meeting_item_${n}`;
function card(n, codeText, y, extraButtons = []) {
  return {
    id: `card${n}`, role: 'AXGroup', identifier: item(n), frame: [600, y, 500, 60],
    children: [
      { id: `card${n}-code`, role: 'AXStaticText', value: codeText, identifier: `${item(n)}.meeting_code_item`, frame: [620, y + 20, 120, 20] },
      { id: `card${n}-join`, role: 'AXButton', title: '加入会议', identifier: `${item(n)}.join_button`, frame: [1000, y + 15, 80, 30], actions: ['AXPress'] },
      ...extraButtons,
    ],
  };
}
function homeList(cards) {
  const world = meetingFixture('home');
  const homePage = world.applications[0].element.children[1].children[0];
  homePage.children.push({ id: 'meeting-list', role: 'AXGroup', identifier: 'QApplication.HomePage.meeting_list', children: cards });
  return world;
}

test('join-from-client presses the join button of the card showing the code', async (t) => {
  const cases = [
    ['the card of 123 456 789', [card(0, '123 456 789', 200), card(1, '987 654 321', 280)], true],
    ['two matching buttons on the row', [card(0, '123 456 789', 200, [
      { id: 'card0-join-2', role: 'AXButton', title: '加入会议', identifier: `${item(0)}.join_button_more`, frame: [900, 215, 80, 30], actions: ['AXPress'] },
    ])], false],
    ['a label that also mentions a second code', [card(0, '123 456 789 / 987 654 321', 200)], false],
  ];
  for (const [name, cards, joins] of cases) {
    await t.test(name, async () => {
      loadShareFixture(homeList(cards));
      simulation.clearRecords();
      const result = await runStep('join-from-client', '123456789', 8000);
      assert.equal(result.stateReadDiagnostics, undefined);
      if (joins) {
        assert.deepEqual([result.step, result.success, result.meetingNumber, result.method], ['join-from-client', true, '123456789', 'AXPress']);
        assert.deepEqual(inputsSince().presses, ['card0-join']);
      } else {
        assert.deepEqual([result.success, result.error.code], [false, 'CLIENT_JOIN_BUTTON_NOT_FOUND']);
        assertNoInput();
      }
    });
  }
});

function twoPrompts() {
  const world = meetingFixture('audio_prompt');
  const app = world.applications[0].element;
  const prompt = app.children.find((c) => c.id === 'audio-prompt');
  prompt.title = '请选择会议音频的接入方式';
  app.children.push({ id: 'audio-prompt-2', role: 'AXWindow', title: '请选择会议音频的接入方式', frame: [0, 0, 400, 300] });
  return world;
}

function promptBehindTab() {
  const world = meetingFixture('audio_prompt');
  const prompt = world.applications[0].element.children.find((c) => c.id === 'audio-prompt');
  prompt.title = '请选择会议音频的接入方式';
  const body = prompt.children[0];
  const button = body.children.find((c) => c.id === 'computer-audio-button');
  body.children = body.children.filter((c) => c.id !== 'computer-audio-button');
  body.children.push({ id: 'audio-tab', role: 'AXRadioButton', title: '电脑音频', frame: [600, 360, 100, 24], actions: ['AXPress'] });
  world.reactions = [{ on: { press: 'audio-tab' }, do: [{ addElement: { parent: 'audio-prompt-body', element: button } }] }];
  return world;
}

test('connect-meeting-computer-audio', async (t) => {
  const cases = [
    ['no prompt on the meeting window', meetingFixture('in_meeting'),
      { success: true, method: 'state check', stage: 'no-audio-prompt-on-meeting-window', presses: [] }],
    ['two prompt windows', twoPrompts(), { success: false, code: 'MEETING_AUDIO_READ_FAILED', stage: 'ambiguous-prompt', presses: [] }],
    ['the button on the other tab', promptBehindTab(),
      { success: true, method: 'AXPress', phase: 'input-dispatched', presses: ['audio-tab', 'computer-audio-button'] }],
  ];
  for (const [name, world, expected] of cases) {
    await t.test(name, async () => {
      loadShareFixture(world);
      simulation.clearRecords();
      const result = await runStep('connect-meeting-computer-audio', undefined, 8000);
      const d = result.audioReadDiagnostics;
      assert.equal(result.success, expected.success, JSON.stringify(result));
      if (expected.code) assert.equal(result.error.code, expected.code);
      if (expected.method) assert.equal(result.method, expected.method);
      if (expected.stage) assert.equal(d.stage, expected.stage);
      if (expected.phase) assert.equal(d.phase, expected.phase);
      assert.deepEqual(inputsSince().presses, expected.presses);
    });
  }
});
