// Each step's important refusals through the real module: nothing is pressed, clicked, scrolled
// or typed when the read is incomplete, ambiguous or shows another state; and timeouts and
// cancellation in the middle of a step's waits reject and leave no further input.
import assert from 'node:assert/strict';
import test from 'node:test';

import { addon, assertRejects, delay, simulation } from './helpers/addon.mjs';
import { assertNoInput, inputsSince, loadShareFixture, meetingFixture, runStep, shareFixture } from './fixtures/share/steps.mjs';

const failure = (result) => [result.success, result.error?.code, result.error?.message];

test('the dispatcher answers every step name with a step result', async (t) => {
  await t.test('empty name', async () => {
    loadShareFixture('picker');
    const result = await runStep('');
    assert.deepEqual(result, { step: '', success: false, error: { code: 'INVALID_SHARE_STEP', message: '共享步骤不能为空' } });
  });
  await t.test('no client, and an unknown name without a client', async () => {
    simulation.loadWorld({});
    for (const name of ['verify-sharing', 'no-such-step']) {
      assert.deepEqual(failure(await runStep(name)), [false, 'APP_NOT_RUNNING', '腾讯会议当前未运行']);
    }
  });
  await t.test('unknown name with a readable client', async () => {
    loadShareFixture('picker');
    const result = await runStep('no-such-step');
    assert.deepEqual(failure(result), [false, 'UNKNOWN_SHARE_STEP', '未知的腾讯会议共享步骤']);
    assert.equal(result.stateReadDiagnostics.attempts, 1);
  });
  await t.test('client without accessibility permission', async () => {
    const world = shareFixture('picker');
    world.applications[0].accessError = -25211;
    loadShareFixture(world);
    for (const name of ['open-share-picker', 'join-from-client', 'confirm-share']) {
      const result = await runStep(name, '123456789');
      assert.deepEqual(failure(result), [false, 'ACCESSIBILITY_READ_FAILED', '无法读取腾讯会议节点，已停止后续操作']);
      assert.equal(result.detail, 'AXError -25211');
      assert.equal(result.accessibilityError, -25211);
      assert.equal(result.stateReadDiagnostics.lastError, -25211);
    }
    assertNoInput();
  });
});

test('refusals press nothing', async (t) => {
  const cases = [
    ['join-from-client while in a meeting', meetingFixture('in_meeting'), 'join-from-client', '123456789',
      { code: 'MEETING_JOIN_STATE_CHANGED', observedMeetingStatus: 'in-meeting' }],
    ['join by code with an 8-digit code', shareFixture('session'), 'join-by-code-from-client', '12345678', { code: 'INVALID_PARAMS' }],
    ['confirm-share with the card explicitly not selected', shareFixture('picker'), 'confirm-share', 'Tarnix AI',
      { code: 'SHARE_TARGET_NOT_SELECTED' }],
    ['enable-computer-audio with a share-sound value of 2', (() => {
      const world = shareFixture('picker');
      const toggle = world.applications[0].element.children[2].children.find((c) => c.id === 'share-sound-toggle');
      toggle.value = 2;
      return world;
    })(), 'enable-computer-audio', undefined, { code: 'SHARE_AUDIO_ENABLE_FAILED', message: '未找到共享电脑声音开关' }],
  ];
  for (const [name, world, step, argument, expected] of cases) {
    await t.test(name, async () => {
      loadShareFixture(world);
      simulation.clearRecords();
      const result = await runStep(step, argument);
      assert.equal(result.success, false);
      assert.equal(result.error.code, expected.code);
      if (expected.message) assert.equal(result.error.message, expected.message);
      if (expected.observedMeetingStatus) assert.equal(result.observedMeetingStatus, expected.observedMeetingStatus);
      assertNoInput();
    });
  }
});

test('a target that never comes into view is not clicked', async () => {
  loadShareFixture('picker');
  simulation.clearRecords();
  const result = await runStep('select-target-window', JSON.stringify({ titles: ['Other', 'Missing'] }));
  assert.deepEqual(failure(result), [false, 'SHARE_TARGET_NOT_FOUND', '共享选择窗口中未找到当前Tarnix窗口']);
  assert.equal(result.detail, 'Tarnix窗口候选标题：Other / Missing');
  const inputs = inputsSince();
  assert.deepEqual([inputs.presses, inputs.clicks, inputs.keys], [[], [], []]);
  assert.deepEqual(inputs.scrolls, [700, -380, -380, -380, -380, -380, -380, -380, -380]);
});

test('a picker that is open already is not triggered again', async () => {
  loadShareFixture('picker');
  simulation.clearRecords();
  const result = await runStep('open-share-picker');
  assert.deepEqual([result.success, result.detail, result.method], [true, '共享选择窗口已经打开', 'state check']);
  assertNoInput();
});

test('a timeout while waiting for the picker rejects and sends nothing', async () => {
  simulation.loadWorld(meetingFixture('in_meeting'));
  simulation.clearRecords();
  await assertRejects(addon.operateTencentMeetingShareStep('enable-computer-audio', undefined, 600), 'RPA_TIMEOUT');
  assertNoInput();
});

test('cancellation while waiting for the picker after the share press rejects and sends no more', async () => {
  simulation.loadWorld(meetingFixture('in_meeting'));
  simulation.clearRecords();
  const pending = addon.operateTencentMeetingShareStep('open-share-picker', undefined, 8000);
  for (let i = 0; i < 200 && !inputsSince().presses.includes('share-button'); ++i) await delay(10);
  addon.cancelPendingOperations();
  await assertRejects(pending, 'RPA_CANCELLED');
  const settled = inputsSince();
  assert.deepEqual(settled.presses, ['share-button']);
  await delay(300);
  assert.deepEqual(inputsSince(), settled, 'nothing after the rejection');
});
