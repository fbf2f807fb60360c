// Applications that never answer: every accessibility call is bounded by the messaging timeout
// (at most 0.25 s, never past the deadline), so each of the five asynchronous functions
// settles within its timeout plus about one call, alone and all at once.
import assert from 'node:assert/strict';
import test from 'node:test';

import { addon, fixture, simulation, windowsAndMeetingWorld } from './helpers/addon.mjs';

const meetingPid = 4100;
const editorPid = 201;
const callLimitS = 0.25;
// Timers and worker wake-ups on a shared machine: slack on top of the one call allowed.
const slackMs = 120;
const runnerCodes = new Set(['RPA_TIMEOUT', 'RPA_CANCELLED']);

// Loads the desktop, takes window ids while everything answers, then hangs the given apps.
async function hungDesktop(pids) {
  simulation.loadWorld(windowsAndMeetingWorld());
  const windows = JSON.parse(await addon.listWindows()).windows;
  for (const pid of pids) simulation.setLatency({ pid, hung: true });
  simulation.clearRecords();
  return windows.filter((w) => w.processId === editorPid).map((w) => w.windowId);
}

// Settles `start()` and reports the outcome and the time from the call to the settlement.
async function settle(name, start) {
  const startedAt = performance.now();
  try {
    const text = await start();
    assert.equal(typeof text, 'string', `${name} resolves with text`);
    return { name, value: JSON.parse(text), ms: performance.now() - startedAt };
  } catch (error) {
    if (error instanceof assert.AssertionError || error instanceof SyntaxError) throw error;
    assert.ok(runnerCodes.has(error.code), `${name} rejected with ${error.code}: ${error.message}`);
    return { name, code: error.code, ms: performance.now() - startedAt };
  }
}

const calls = (windowId, timeout) => [
  ['getAccessibilityTree', () => addon.getAccessibilityTree('com.tencent.meeting', undefined, 50, 100000, timeout)],
  ['getAccessibilityTree(window)', () => addon.getAccessibilityTree('com.example.editor', windowId, 50, 100000, timeout)],
  ['listWindows', () => addon.listWindows('{}', timeout)],
  ['operateWindow', () => addon.operateWindow('window.minimize', windowId, timeout)],
  ['getTencentMeetingState', () => addon.getTencentMeetingState(timeout)],
  ['operateTencentMeetingShareStep', () => addon.operateTencentMeetingShareStep('open-share-picker', '', timeout)],
  ['operateTencentMeetingShareStep(titles)', () => addon.operateTencentMeetingShareStep('select-target-window', '{"titles":["Notes.txt"]}', timeout)],
];

// Every call that messaged an application ran under a messaging timeout of at most 0.25 s:
// none fell back to the system default of 6 s.
function assertCallsBounded() {
  const log = JSON.parse(simulation.callLog());
  const messaging = log.filter((entry) => entry.call !== 'setMessagingTimeout' && entry.timeout !== undefined);
  const unbounded = messaging.filter((entry) => !(entry.timeout > 0 && entry.timeout <= callLimitS + 1e-6));
  assert.deepEqual(unbounded, [], 'calls not bounded by the messaging timeout');
  return messaging.length;
}

test('each function settles within its timeout plus one call when its target never answers', async (t) => {
  for (const timeout of [300, 900]) {
    await t.test(`timeout ${timeout} ms`, async () => {
      const [windowId] = await hungDesktop([meetingPid, editorPid]);
      assert.ok(windowId, 'the editor lists a window');
      for (const [name, start] of calls(windowId, timeout)) {
        simulation.clearRecords();
        const outcome = await settle(name, start);
        const messaged = assertCallsBounded();
        console.log(`${name} timeout ${timeout} ms: ${outcome.code ?? 'resolved'} after ${outcome.ms.toFixed(1)} ms, ${messaged} messaging calls`);
        assert.ok(outcome.ms < timeout + callLimitS * 1000 + slackMs, `${name} settled after ${outcome.ms} ms`);
      }
    });
  }
});

test('hung controls cost each call no more than its messaging timeout, and the budget caps them all', async (t) => {
  // The client answers, but its toolbar and top bar never do: the work keeps meeting hung
  // elements, one timed-out call after another, until its deadline.
  const hung = ['top-bar-code', 'toolbar', 'mute-button', 'video-button', 'share-button', 'members-button', 'chat-button', 'end-button'];
  const timeout = 1200;
  const cases = [
    ['getAccessibilityTree', () => addon.getAccessibilityTree('com.tencent.meeting', undefined, 50, 100000, timeout)],
    ['getTencentMeetingState', () => addon.getTencentMeetingState(timeout)],
    ['operateTencentMeetingShareStep', () => addon.operateTencentMeetingShareStep('open-share-picker', '', timeout)],
  ];
  for (const [name, start] of cases) {
    await t.test(name, async () => {
      simulation.loadWorld(fixture('meeting/in_meeting'));
      for (const element of hung) simulation.setLatency({ element, hung: true });
      const outcome = await settle(name, start);
      assertCallsBounded();
      const waited = JSON.parse(simulation.callLog())
        .filter((entry) => entry.call !== 'setMessagingTimeout' && hung.includes(entry.element));
      const spentS = waited.reduce((sum, entry) => sum + entry.timeout, 0);
      console.log(`${name}: ${outcome.code ?? 'resolved'} after ${outcome.ms.toFixed(1)} ms, ${waited.length} calls to hung controls (${spentS.toFixed(3)} s)`);
      assert.ok(waited.length >= 1, 'the work met the hung controls');
      assert.ok(waited.every((entry) => entry.error === -25204), 'a call that runs out its timeout fails with -25204');
      assert.ok(spentS <= timeout / 1000 + 0.01, `timeouts add up to ${spentS} s, past the ${timeout} ms budget`);
      assert.ok(outcome.ms < timeout + callLimitS * 1000 + slackMs, `settled after ${outcome.ms} ms`);
    });
  }
});

test('all five functions at once against hung applications settle in time', async () => {
  const [windowId] = await hungDesktop([meetingPid, editorPid]);
  const timeout = 700;
  const started = performance.now();
  const outcomes = await Promise.all(calls(windowId, timeout).flatMap(([name, start]) => [settle(name, start), settle(name, start)]));
  assertCallsBounded();
  for (const outcome of outcomes) {
    // Queued behind busy workers or not, the deadline counts from the call.
    assert.ok(outcome.ms < timeout + callLimitS * 1000 + slackMs, `${outcome.name} settled after ${outcome.ms} ms`);
  }
  assert.ok(performance.now() - started < timeout + callLimitS * 1000 + slackMs);
  // The module still answers once the applications do again.
  simulation.setLatency({ pid: meetingPid, latencyMs: 0 });
  simulation.setLatency({ pid: editorPid, latencyMs: 0 });
  const state = JSON.parse(await addon.getTencentMeetingState(3000));
  assert.equal(state.status, 'in-meeting');
});
