// Hundreds of calls of all five asynchronous functions in flight at once on the simulated
// desktop, with a per-call latency that keeps changing, random timeouts, now and then an
// application that stops answering, and cancellations at random moments. Every promise must
// settle once, with JSON text or a runner error that fits what happened to it; the process
// stays up and its memory returns near where it was. TARNIX_STRESS_SEED replays a run,
// TARNIX_STRESS_ROUNDS runs longer (printing the memory after every round).
import assert from 'node:assert/strict';
import test from 'node:test';
import v8 from 'node:v8';
import vm from 'node:vm';

import { addon, delay, messages, simulation, windowsAndMeetingWorld } from './helpers/addon.mjs';

v8.setFlagsFromString('--expose-gc');
const collectGarbage = vm.runInNewContext('gc');

const seed = Number(process.env.TARNIX_STRESS_SEED) || (Date.now() % 2 ** 31);
// mulberry32: small, seedable, good enough to pick cases.
let state = seed >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
}
const pick = (items) => items[Math.floor(random() * items.length)];
const integer = (low, high) => low + Math.floor(random() * (high - low + 1));
const pids = [201, 202, 203, 4100];

const statusWords = new Set(['not-running', 'error', 'sharing', 'in-meeting-awaiting-audio', 'joining', 'in-meeting', 'waiting-for-join']);
const shareSteps = [
  'join-target-from-browser', 'join-from-browser', 'join-from-safari', 'confirm-browser-prompt', 'join-from-client',
  'open-client-join-dialog', 'join-by-code-from-client', 'read-meeting-identity', 'connect-meeting-computer-audio',
  'open-share-picker', 'select-target-window', 'enable-computer-audio', 'confirm-share', 'verify-sharing', '', 'no-such-step',
];
const stepArguments = [
  undefined, '', '123456789', '123 456 789', '{"titles":["Notes.txt","Photo"]}', '{"titles":[]}', 'Notes.txt',
  '{"meetingUrl":"https://example.invalid/dm/abc","meetingCode":"123456789"}', '{', 'chrome', 'safari',
];
// Options with the rejection each one must get, if any.
const listOptions = [
  ['{}'], ['{"appId":"com.example.editor"}'], ['{"includeToolWindows":true}'], ['{"processName":"Viewer","includeToolWindows":1}'],
  ['not json', 'window.list 参数必须是 JSON 对象'], ['[1]', 'window.list 参数必须是 JSON 对象'],
  ['{"appId":5}', 'window.list appId 必须是字符串'], ['{"executablePath":null}', 'window.list executablePath 必须是字符串'],
];
const actions = ['window.activate', 'window.minimize', 'window.maximize', 'window.restore', 'window.close', 'window.explode', ''];

const timeout = () => pick([1, 5, 20, 60, integer(1, 400), integer(100, 1500)]);

// One call: what was asked, and the checks its resolved value must pass.
function randomCall(windowIds) {
  const windowId = () => pick([...windowIds, 'mac_00000000-0000-0000-0000-000000000000', 'not-an-id', undefined]);
  const ms = timeout();
  switch (integer(0, 4)) {
    case 0: {
      const bundle = pick(['com.example.editor', 'com.example.viewer', 'com.tencent.meeting', 'com.example.absent', undefined]);
      return {
        name: 'getAccessibilityTree', ms,
        start: () => addon.getAccessibilityTree(bundle, windowId(), integer(0, 12), integer(0, 400), ms),
        check: (value) => assert.equal(typeof value, 'object'),
      };
    }
    case 1: {
      const [options, rejection] = pick(listOptions);
      return {
        name: 'listWindows', ms, rejection,
        start: () => addon.listWindows(options, ms),
        check: (value) => assert.ok(Array.isArray(value.windows)),
      };
    }
    case 2: {
      const action = pick(actions);
      return {
        name: 'operateWindow', ms,
        start: () => addon.operateWindow(action, windowId(), ms),
        check: (value) => { assert.equal(typeof value.success, 'boolean'); assert.equal(value.action, action); },
      };
    }
    case 3:
      return {
        name: 'getTencentMeetingState', ms,
        start: () => addon.getTencentMeetingState(ms),
        check: (value) => assert.ok(statusWords.has(value.status), value.status),
      };
    default: {
      const step = pick(shareSteps);
      const argument = pick(stepArguments);
      return {
        name: `operateTencentMeetingShareStep(${step})`, ms,
        start: () => addon.operateTencentMeetingShareStep(step, argument, ms),
        check: (value) => {
          assert.equal(typeof value.success, 'boolean');
          assert.equal(typeof value.step, 'string');
          if (value.success === false) assert.equal(typeof value.error?.code, 'string');
        },
      };
    }
  }
}

let cancellations = 0;
const cancel = () => { cancellations += 1; addon.cancelPendingOperations(); };

// Issues `count` calls at once and returns a promise for every outcome. Each outcome is
// checked against what happened to its call while it was outstanding.
function burst(count, windowIds, failures) {
  const outcomes = [];
  for (let i = 0; i < count; i += 1) {
    const call = randomCall(windowIds);
    const cancelledBefore = cancellations;
    const startedAt = performance.now();
    let settled = 0;
    const record = (check) => {
      settled += 1;
      try {
        assert.equal(settled, 1, 'settled more than once');
        check();
      } catch (error) {
        failures.push(`${call.name} (timeout ${call.ms} ms): ${error.message}`);
      }
    };
    outcomes.push(call.start().then(
      (text) => record(() => {
        assert.equal(typeof text, 'string');
        assert.equal(call.rejection, undefined, `resolved instead of rejecting with "${call.rejection}"`);
        const value = JSON.parse(text);
        assert.ok(value !== null && typeof value === 'object' && !Array.isArray(value), 'an object');
        call.check(value);
      }),
      (error) => record(() => {
        const elapsed = performance.now() - startedAt;
        assert.ok(error instanceof Error, 'an Error');
        if (error.code === 'RPA_CANCELLED') {
          assert.ok(cancellations > cancelledBefore, 'cancelled without a cancellation after the call');
        } else if (error.code === 'RPA_TIMEOUT') {
          assert.ok(elapsed >= call.ms - 2, `timed out after ${elapsed.toFixed(1)} ms of ${call.ms}`);
        } else {
          assert.equal(error.code, 'NATIVE_EXECUTION_FAILED', `${error.code}: ${error.message}`);
          assert.equal(error.message, call.rejection ?? messages.NATIVE_EXECUTION_FAILED);
          assert.ok(call.rejection !== undefined, `unexpected failure: ${error.message}`);
          return;
        }
        assert.equal(error.message, messages[error.code]);
      })));
  }
  return outcomes;
}

// Changes every application's latency every few milliseconds: mostly a few ms, sometimes a
// slow spell, rarely a short hang.
function jitterLatency() {
  const timer = setInterval(() => {
    for (const pid of pids) {
      const roll = random();
      if (roll < 0.02) simulation.setLatency({ pid, hung: true });
      else if (roll < 0.1) simulation.setLatency({ pid, latencyMs: integer(20, 120) });
      else simulation.setLatency({ pid, latencyMs: random() * 4 });
    }
  }, 4);
  return () => {
    clearInterval(timer);
    for (const pid of pids) simulation.setLatency({ pid, latencyMs: 0 });
  };
}

async function round(count, failures) {
  simulation.loadWorld(windowsAndMeetingWorld());
  const windowIds = JSON.parse(await addon.listWindows('{"includeToolWindows":true}')).windows.map((w) => w.windowId);
  const stopJitter = jitterLatency();
  const outcomes = burst(count, windowIds, failures);
  // Cancellations at random moments, and a second wave of calls between them.
  const cancels = Array.from({ length: integer(1, 4) }, () => delay(integer(0, 1200)).then(cancel));
  const secondWave = delay(integer(50, 600)).then(() => Promise.all(burst(Math.floor(count / 3), windowIds, failures)));
  const all = Promise.all([...outcomes, secondWave, ...cancels]);
  // Nothing may stay pending: every deadline is at most 1.5 s after its call.
  let watchdog;
  const stuck = new Promise((resolve) => { watchdog = setTimeout(() => resolve('stuck'), 8000); });
  const ended = await Promise.race([all.then(() => 'settled'), stuck]);
  clearTimeout(watchdog);
  stopJitter();
  assert.equal(ended, 'settled', 'some promises never settled');
  return count + Math.floor(count / 3);
}

function memory() {
  collectGarbage();
  const usage = process.memoryUsage();
  return { rss: usage.rss, heapUsed: usage.heapUsed, external: usage.external };
}
const underAddressSanitizer = /libasan|libclang_rt\.asan/.test(process.env.LD_PRELOAD ?? '');
const mb = (bytes) => `${(bytes / 2 ** 20).toFixed(1)} MB`;

test('hundreds of concurrent calls with random latency, timeouts and cancellations', async () => {
  console.log(`stress seed ${seed} (TARNIX_STRESS_SEED=${seed} replays it)`);
  const failures = [];
  // One round first, so that worker threads, allocator arenas and caches exist before measuring.
  await round(200, failures);
  await delay(50);
  const before = memory();

  let calls = 0;
  const rounds = Number(process.env.TARNIX_STRESS_ROUNDS) || 5;
  for (let r = 0; r < rounds; r += 1) {
    calls += await round(300, failures);
    if (process.env.TARNIX_STRESS_ROUNDS) console.log(`after round ${r + 1}: rss ${mb(memory().rss)}`);
  }
  await delay(50);
  const after = memory();

  console.log(`${calls} calls in ${rounds} rounds, ${cancellations} cancellations; ` +
    `rss before ${mb(before.rss)}, after ${mb(after.rss)}; ` +
    `heap before ${mb(before.heapUsed)}, after ${mb(after.heapUsed)}; ` +
    `external before ${mb(before.external)}, after ${mb(after.external)}`);
  assert.deepEqual(failures.slice(0, 20), [], `${failures.length} calls settled wrongly`);
  // Under AddressSanitizer freed memory waits in quarantine; its leak check at exit stands in.
  if (!underAddressSanitizer) assert.ok(after.rss - before.rss < 32 * 2 ** 20, `rss grew by ${mb(after.rss - before.rss)}`);
  assert.ok(after.heapUsed - before.heapUsed < 8 * 2 ** 20, `heap grew by ${mb(after.heapUsed - before.heapUsed)}`);

  // Still answering normally once the storm is over.
  simulation.loadWorld(windowsAndMeetingWorld());
  const listed = JSON.parse(await addon.listWindows());
  assert.ok(listed.windows.some((w) => w.title === 'Notes.txt'));
  assert.equal(JSON.parse(await addon.getTencentMeetingState()).status, 'in-meeting');
});
