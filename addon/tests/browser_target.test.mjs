// "join-target-from-browser" through the real module: only the one Safari page that shows the
// target link and code is pressed, only a prompt bound to it is allowed, and every refusal
// leaves the input log empty.
import assert from 'node:assert/strict';
import test from 'node:test';

import { simulation } from './helpers/addon.mjs';
import { browserFixture, combine, elementById, target, targetLink } from './fixtures/browser/worlds.mjs';
import { assertNoInput, inputsSince, meetingFixture, runStep } from './fixtures/share/steps.mjs';

const failure = (result) => [result.success, result.error?.code, result.error?.message];

function load(world) {
  simulation.loadWorld(world);
  simulation.clearRecords();
}

test('the target page is pressed once and its Safari prompt allowed once', async () => {
  load(browserFixture('safari_target'));
  const result = await runStep('join-target-from-browser', target(), 8000);
  assert.deepEqual([result.step, result.success, result.browser, result.meetingNumber, result.method],
    ['join-target-from-browser', true, 'safari', '123456789', 'AXPress'], JSON.stringify(result));
  assert.equal(result.detail, '已从匹配目标的会议详情页触发客户端，仍需核验实际入会状态');
  assert.deepEqual([result.browserPromptHandled, result.browserPromptMethod], [true, 'AXPress']);
  const d = result.browserPromptDiagnostics;
  assert.deepEqual([d.phase, d.targetBinding, d.targetWindowMatched, d.targetLocationVerified, d.promptDisappeared],
    ['confirmed', 'safari-address-bar', true, true, true]);
  assert.equal(d.activationSucceeded, undefined, 'Safari prompts are pressed without activating Safari again');
  assert.deepEqual(inputsSince(), { presses: ['safari-join', 'safari-allow'], clicks: [], scrolls: [], keys: [] });
});

test('a prompt already showing for the target is allowed without pressing the page', async () => {
  const world = browserFixture('safari_target');
  elementById(world, 'safari-window').children.push(world.reactions[0].do[0].addElement.element);
  load(world);
  const result = await runStep('join-target-from-browser', target(), 8000);
  assert.deepEqual([result.success, result.detail, result.browserPromptHandled],
    [true, '已确认 Safari 当前弹窗属于目标会议并允许打开客户端', true], JSON.stringify(result));
  assert.deepEqual(inputsSince().presses, ['safari-allow']);
});

test('the client taking over without a prompt confirms the join', async () => {
  const world = combine(browserFixture('safari_target'), meetingFixture('home'));
  // Safari was told to always allow the site: the client comes forward at once.
  world.reactions[0].do = [{ frontmost: 4100 }];
  load(world);
  const result = await runStep('join-target-from-browser', target(), 8000);
  assert.deepEqual([result.success, result.method, result.browserPromptHandled, result.browserPromptMethod],
    [true, 'AXPress', false, undefined], JSON.stringify(result));
  assert.equal(result.browserPromptDiagnostics.promptFound, undefined);
  assert.deepEqual(inputsSince().presses, ['safari-join']);
});

test('refusals press nothing', async (t) => {
  const inMeeting = meetingFixture('in_meeting');
  const addressOfAnotherMeeting = (() => {
    const world = browserFixture('safari_target');
    elementById(world, 'safari-window').children.push(world.reactions[0].do[0].addElement.element);
    elementById(world, 'safari-address').value = 'https://meeting.tencent.com/dm/Zz91OtherMtg';
    return world;
  })();
  const cases = [
    ['a link on another host', browserFixture('safari_target'), target('https://meeting.example.com/dm/Q7mZr2LkP9aX'),
      ['MEETING_TARGET_INVALID', '必须提供有效的会议链接和完整会议号']],
    ['an 8-digit code', browserFixture('safari_target'), target(targetLink, '12345678'),
      ['MEETING_TARGET_INVALID', '必须提供有效的会议链接和完整会议号']],
    ['an argument that is not an object', browserFixture('safari_target'), targetLink,
      ['MEETING_TARGET_INVALID', '必须提供有效的会议链接和完整会议号']],
    ['the page shows another code', browserFixture('safari_target'), target(targetLink, '987654321'),
      ['WEB_MEETING_TARGET_NOT_FOUND', '未找到链接与会议号均一致的腾讯会议详情页']],
    ['Chrome shows the target, Safari does not', browserFixture('chrome_target'), target(),
      ['WEB_MEETING_TARGET_NOT_FOUND', '未找到链接与会议号均一致的腾讯会议详情页']],
    ['two Safari windows show the target', browserFixture('safari_two_windows'), target(),
      ['WEB_MEETING_TARGET_AMBIGUOUS', '多个页面匹配目标会议，请仅保留一个目标入口后重试']],
    ['a Safari prompt of another meeting is showing', browserFixture('safari_prompt_other_meeting'), target(),
      ['BROWSER_MEETING_TARGET_UNVERIFIED', '已有浏览器入会确认框，但没有唯一匹配目标链接的 Safari 弹窗']],
    ['a prompt in the target window whose address shows another meeting', addressOfAnotherMeeting, target(),
      ['BROWSER_MEETING_TARGET_UNVERIFIED', '已有浏览器入会确认框，但没有唯一匹配目标链接的 Safari 弹窗']],
    ['the client is already in a meeting', combine(browserFixture('safari_target'), inMeeting), target(),
      ['MEETING_JOIN_STATE_CHANGED', '腾讯会议已入会或正在入会，已停止本次额外入会操作，请重新检查目标会议']],
  ];
  for (const [name, world, argument, [code, message]] of cases) {
    await t.test(name, async () => {
      load(world);
      const result = await runStep('join-target-from-browser', argument, 8000);
      assert.deepEqual(failure(result), [false, code, message], JSON.stringify(result));
      if (code === 'MEETING_JOIN_STATE_CHANGED') assert.equal(result.observedMeetingStatus, 'in-meeting');
      assertNoInput();
    });
  }
});

test('a prompt that shows up in another window after the press is left alone', async () => {
  const world = browserFixture('safari_target');
  const other = browserFixture('chrome_target').applications[0].element.children[0];
  world.applications[0].element.children.push(other);
  world.reactions[0].do[0].addElement.parent = other.id;
  load(world);
  const result = await runStep('join-target-from-browser', target(), 8000);
  assert.deepEqual(failure(result), [false, 'BROWSER_MEETING_TARGET_UNVERIFIED', '无法将浏览器确认框绑定到目标会议，请手动确认后重试'],
    JSON.stringify(result));
  const d = result.browserPromptDiagnostics;
  assert.deepEqual([d.phase, d.targetWindowMatched, d.targetLocationVerified], ['target-unverified', false, false]);
  assert.deepEqual(inputsSince().presses, ['safari-join'], 'only the page was pressed');
});

test('an incomplete read of a Safari page stops the step', async () => {
  const world = browserFixture('safari_target');
  world.faults = [{ element: 'safari-scroll', attribute: 'AXChildren', error: -25204, count: -1 }];
  load(world);
  const result = await runStep('join-target-from-browser', target(), 8000);
  assert.deepEqual(failure(result), [false, 'ACCESSIBILITY_READ_FAILED', '无法完整读取浏览器会议入口，已停止入会']);
  assertNoInput();
});

test('a prompt that appears between the search and the press stops the step', async () => {
  const world = browserFixture('safari_target');
  // The sheet of some other page appears while Safari is being brought forward.
  const sheet = world.reactions[0].do[0].addElement.element;
  world.reactions.push({ on: { set: { element: 'safari-window', attribute: 'AXFocused' } },
    do: [{ addElement: { parent: 'safari-window', element: sheet } }] });
  load(world);
  const result = await runStep('join-target-from-browser', target(), 8000);
  assert.deepEqual(failure(result), [false, 'BROWSER_MEETING_TARGET_UNVERIFIED', '输入前出现了未绑定的浏览器确认框，请先手动处理']);
  assertNoInput();
});
