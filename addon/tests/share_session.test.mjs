// A whole share session through the real module on the simulated meeting client: home page,
// join dialog, join by code, audio prompt, share picker, target card, share sound, start and
// verification, each step checked, and no control pressed or clicked twice.
import assert from 'node:assert/strict';
import test from 'node:test';

import { addon, simulation } from './helpers/addon.mjs';
import { inputsSince, loadShareFixture, runStep, waitForMeetingStatus } from './fixtures/share/steps.mjs';

const target = JSON.stringify({ titles: ['  Tarnix AI ', 'Tarnix AI', 7, ''] });

test('a scripted session joins by code and shares the Tarnix window', async () => {
  loadShareFixture('session');
  const presses = [];
  const clicks = [];
  const step = async (name, argument, expected) => {
    simulation.clearRecords();
    const result = await runStep(name, argument, 8000);
    const inputs = inputsSince();
    presses.push(...inputs.presses);
    clicks.push(...inputs.clicks);
    assert.equal(result.success, true, `${name}: ${JSON.stringify(result)}`);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(result[key], value, `${name}: ${key}`);
    return { result, inputs };
  };

  let { result } = await step('open-client-join-dialog', undefined, {
    step: 'open-client-join-dialog', detail: '已打开腾讯会议加入窗口', method: 'AXPress', joinDialogDiagnostics: {},
  });
  assert.equal(result.stateReadDiagnostics, undefined, 'a step with its own result');

  ({ result } = await step('join-by-code-from-client', '123456789', {
    step: 'join-by-code-from-client', meetingNumber: '123456789', method: 'AXValue + verified point click',
    detail: '已在腾讯会议客户端填写会议号并点击加入会议',
  }));
  assert.equal(JSON.parse(simulation.elementState('join-code-field')).attributes.AXValue, '123 456 789');

  await waitForMeetingStatus('in-meeting-awaiting-audio');
  await step('connect-meeting-computer-audio', undefined, {
    detail: '已点击“使用电脑音频”，未复查接入状态', method: 'AXPress',
  });

  let inputs;
  ({ result, inputs } = await step('open-share-picker', undefined, {
    step: 'open-share-picker', detail: '共享选择窗口已打开', method: 'AXPress',
  }));
  assert.equal(result.stateReadDiagnostics.attempts, 1);
  assert.deepEqual(inputs.presses, ['share-button']);

  ({ result, inputs } = await step('select-target-window', target, {
    detail: '已点击当前Tarnix窗口卡片，开始共享前再检查明确的未选中状态', method: 'verified application-card HID click',
  }));
  // One step of max(600 - 220, 120) points towards the end brought the card into view.
  assert.deepEqual(inputs.scrolls, [-380]);
  assert.equal(JSON.parse(simulation.elementState('target-card')).attributes.AXSelected, true);

  await step('enable-computer-audio', undefined, { detail: '已点击共享电脑声音，未复查勾选状态', method: 'AXPress' });
  await step('confirm-share', target, {
    detail: '已尝试开始共享，最终结果以后续共享状态为准', inputReportedSuccess: true, method: 'AXPress',
  });
  ({ inputs } = await step('verify-sharing', undefined, { detail: '已检测到腾讯会议共享中', method: 'top-level window state' }));
  assert.deepEqual(inputs, { presses: [], clicks: [], scrolls: [], keys: [] });

  assert.deepEqual(presses, [
    'home-join-button', 'computer-audio-button', 'share-button', 'share-sound-toggle', 'start-share-button',
  ]);
  assert.equal(clicks.length, 2, 'the join button and the card title');
  assert.equal(new Set(clicks).size, clicks.length, 'no point clicked twice');

  const state = JSON.parse(await addon.getTencentMeetingState());
  assert.equal(state.status, 'sharing');
});

test('the steps that found their work done send nothing again', async () => {
  loadShareFixture('session');
  await runStep('open-client-join-dialog');
  simulation.clearRecords();
  const again = await runStep('open-client-join-dialog');
  assert.deepEqual([again.success, again.method, again.detail], [true, 'state check', '腾讯会议加入窗口已打开']);
  assert.deepEqual(inputsSince().presses, []);
});
