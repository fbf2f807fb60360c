// "join-from-browser" / "join-from-safari" and "confirm-browser-prompt" through the real
// module: the browser order, Chrome's readiness and prompt stability, a prompt already showing,
// an unreadable browser, and the prompt step's browser filter, each checked on the input log.
import assert from 'node:assert/strict';
import test from 'node:test';

import { simulation } from './helpers/addon.mjs';
import { browserFixture, combine, elementById } from './fixtures/browser/worlds.mjs';
import { assertNoInput, inputsSince, runStep } from './fixtures/share/steps.mjs';

const failure = (result) => [result.success, result.error?.code, result.error?.message];
const chromeJoinCentre = '780,460';

function load(world) {
  simulation.loadWorld(world);
  simulation.clearRecords();
}

// Safari's open-app sheet already showing in the Safari world.
function safariPromptShowing() {
  const world = browserFixture('safari_target');
  elementById(world, 'safari-window').children.push(world.reactions[0].do[0].addElement.element);
  return world;
}

test('join-from-safari joins through Chrome when only Chrome shows a detail page', async () => {
  load(browserFixture('chrome_target'));
  const result = await runStep('join-from-safari', undefined, 10000);
  assert.deepEqual([result.step, result.success, result.browser, result.meetingNumber, result.method],
    ['join-from-safari', true, 'chrome', '123456789', 'AX frame hover click'], JSON.stringify(result));
  assert.equal(result.detail, '已允许Google Chrome从腾讯会议详情页打开客户端');
  assert.deepEqual([result.browserPromptHandled, result.browserPromptMethod], [true, 'AXPress']);
  const click = result.browserClickDiagnostics;
  assert.deepEqual([click.activationSucceeded, click.phase, click.sameWindow, click.pageFound, click.inputSucceeded],
    [true, 'ready', true, true, true]);
  const prompt = result.browserPromptDiagnostics;
  assert.equal(prompt.phase, 'confirmed');
  assert.ok(prompt.inputAfterPromptMs >= 600, `Chrome's button stays enabled 600 ms first (${prompt.inputAfterPromptMs})`);
  // One hover click on the page, one press of the dialog's open button, nothing else.
  assert.deepEqual(inputsSince(), { presses: ['chrome-open'], clicks: [chromeJoinCentre], scrolls: [], keys: [] });
});

test('a Chrome prompt already showing is confirmed first and the page is not clicked', async () => {
  load(browserFixture('chrome_prompt_showing'));
  const result = await runStep('join-from-browser', undefined, 10000);
  assert.deepEqual([result.step, result.success, result.browser, result.meetingNumber], ['join-from-browser', true, 'chrome', '123456789'],
    JSON.stringify(result));
  assert.equal(result.detail, '已允许Google Chrome从腾讯会议详情页打开客户端');
  assert.equal(result.browserClickDiagnostics, undefined);
  assert.deepEqual(inputsSince(), { presses: ['chrome-open'], clicks: [], scrolls: [], keys: [] });
});

test('Chrome dialog without its origin line is not a prompt of the meeting site', async () => {
  const world = browserFixture('chrome_prompt_showing');
  const prompt = elementById(world, 'chrome-prompt');
  prompt.children = prompt.children.filter((child) => child.id !== 'chrome-prompt-origin');
  load(world);
  const result = await runStep('confirm-browser-prompt', '', 8000);
  assert.deepEqual(failure(result), [false, 'BROWSER_EXTERNAL_APP_PROMPT_NOT_FOUND', '未找到腾讯会议的浏览器协议确认框']);
  assertNoInput();
});

test('lenient join refusals', async (t) => {
  const noButton = browserFixture('chrome_target');
  const page = elementById(noButton, 'chrome-page');
  page.children = page.children.filter((child) => child.id !== 'chrome-join');
  const disabled = browserFixture('chrome_target');
  elementById(disabled, 'chrome-join').enabled = false;
  const cases = [
    ['no browser running', {}, 'join-from-browser',
      ['WEB_MEETING_PAGE_NOT_FOUND', 'Safari 和 Google Chrome 均未运行，未找到腾讯会议详情页'], {}],
    ['Chrome unreadable, Safari without a page', browserFixture('chrome_unreadable'), 'join-from-browser',
      ['ACCESSIBILITY_READ_FAILED', '无法读取Google Chrome页面，请检查辅助功能权限'], { browser: 'chrome', detail: 'AXError -25211' }],
    ['a detail page without a join button', noButton, 'join-from-browser',
      ['WEB_JOIN_BUTTON_NOT_FOUND', '腾讯会议详情页中未找到“加入会议”或“启动会议”按钮'], { browser: 'chrome' }],
    ['Chrome\'s join button stays disabled', disabled, 'join-from-browser',
      ['WEB_JOIN_TRIGGER_FAILED', 'Chrome 置前后未能重新确认腾讯会议网页入会按钮'], { browser: 'chrome' }],
  ];
  for (const [name, world, step, [code, message], keys] of cases) {
    await t.test(name, async () => {
      load(world);
      const result = await runStep(step, undefined, 10000);
      assert.deepEqual(failure(result), [false, code, message], JSON.stringify(result));
      for (const [key, value] of Object.entries(keys)) assert.equal(result[key], value);
      assertNoInput();
    });
  }
});

test('confirm-browser-prompt honours its browser filter', async (t) => {
  // Safari is frontmost, so without a filter its prompt comes first.
  const both = () => combine(safariPromptShowing(), browserFixture('chrome_prompt_showing'));
  const cases = [
    ['no filter: the frontmost browser', '', { browser: 'safari', detail: '已点击Safari的“打开腾讯会议”并确认弹窗消失', presses: ['safari-allow'] }],
    ['"Chrome", lower-cased', 'Chrome', { browser: 'chrome', detail: '已点击Google Chrome的“打开腾讯会议”并确认弹窗消失', presses: ['chrome-open'] }],
    ['another browser\'s id', 'firefox', { code: 'BROWSER_EXTERNAL_APP_PROMPT_NOT_FOUND', presses: [] }],
  ];
  for (const [name, argument, expected] of cases) {
    await t.test(name, async () => {
      load(both());
      const result = await runStep('confirm-browser-prompt', argument, 8000);
      assert.equal(result.step, 'confirm-browser-prompt');
      if (expected.code) {
        assert.deepEqual(failure(result), [false, expected.code, '未找到腾讯会议的浏览器协议确认框']);
      } else {
        assert.deepEqual([result.success, result.browser, result.detail, result.method, result.browserPromptHandled],
          [true, expected.browser, expected.detail, 'AXPress', true], JSON.stringify(result));
        assert.equal(result.diagnostics.phase, 'confirmed');
      }
      assert.deepEqual(inputsSince(), { presses: expected.presses, clicks: [], scrolls: [], keys: [] });
    });
  }
});

test('Chrome\'s open button is pressed only while Chrome is frontmost', async () => {
  const world = browserFixture('chrome_prompt_showing');
  world.applications[0].activation = 'ignore';
  world.frontmost = null;
  load(world);
  const result = await runStep('confirm-browser-prompt', 'chrome', 8000);
  assert.deepEqual(failure(result), [false, 'BROWSER_EXTERNAL_APP_CONFIRM_FAILED', '已找到浏览器确认框，但未能点击并确认其消失']);
  assert.deepEqual([result.browserPromptHandled, result.diagnostics.phase, result.diagnostics.activationSucceeded],
    [true, 'waiting-for-foreground', false]);
  assertNoInput();
});

test('a Chrome button that is disabled for a moment restarts its 600 ms', async () => {
  const world = browserFixture('chrome_prompt_showing');
  const focus = { set: { element: 'chrome-window', attribute: 'AXFocused' } };
  world.reactions.push(
    { on: focus, delayMs: 300, do: [{ set: { element: 'chrome-open', attribute: 'AXEnabled', value: false } }] },
    { on: focus, delayMs: 500, do: [{ set: { element: 'chrome-open', attribute: 'AXEnabled', value: true } }] });
  load(world);
  const result = await runStep('confirm-browser-prompt', 'chrome', 8000);
  const d = result.diagnostics;
  assert.deepEqual([result.success, d.phase], [true, 'confirmed'], JSON.stringify(result));
  // Enabled again from about 600 ms on, so not pressed before about 1200 ms.
  assert.ok(d.inputAfterPromptMs >= 1100, `pressed after ${d.inputAfterPromptMs} ms`);
  assert.deepEqual(inputsSince().presses, ['chrome-open']);
});
