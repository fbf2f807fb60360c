// The native operation runner, driven through scripted work queued on the real runner.
import assert from 'node:assert/strict';
import test from 'node:test';

import {
  addon, assertRejects, delay, eventually, messages, queueScript, rejectionOf, scriptedStarted,
  simulation, workerCount,
} from './helpers/addon.mjs';

const holdWorkers = (ms, count = workerCount) =>
  Array.from({ length: count }, () => queueScript({ action: 'sleepIgnoringStop', ms }));

test('resolves with the compact JSON text of the result, keys in the order the work built them', async () => {
  const result = { zeta: 1, alpha: [true, null, '腾讯会议'], nested: { b: 2.5, a: 'x' } };
  const text = await queueScript({ action: 'result', result });
  assert.equal(text, '{"zeta":1,"alpha":[true,null,"腾讯会议"],"nested":{"b":2.5,"a":"x"}}');
});

test('failures reject with an Error carrying the stable code and message', async () => {
  const cases = [
    [{ action: 'throw', reason: 'x' }, 'NATIVE_EXECUTION_FAILED', 'x'],
    [{ action: 'throw', reason: 'window.list 参数必须是 JSON 对象' }, 'NATIVE_EXECUTION_FAILED', 'window.list 参数必须是 JSON 对象'],
    [{ action: 'throw', reason: '' }, 'NATIVE_EXECUTION_FAILED', messages.NATIVE_EXECUTION_FAILED],
    [{ action: 'throwNonStandard' }, 'NATIVE_EXECUTION_FAILED', messages.NATIVE_EXECUTION_FAILED],
    [{ action: 'nonFinite' }, 'RPA_SERIALIZATION_FAILED', messages.RPA_SERIALIZATION_FAILED],
    [{ action: 'invalidUtf8' }, 'RPA_SERIALIZATION_FAILED', messages.RPA_SERIALIZATION_FAILED],
    [{ action: 'notAnObject' }, 'RPA_SERIALIZATION_FAILED', messages.RPA_SERIALIZATION_FAILED],
  ];
  for (const [script, code, message] of cases) {
    await assertRejects(queueScript(script), code, message);
  }
});

test('an operation queued with 1 ms behind busy workers never runs its work and times out', async () => {
  const before = scriptedStarted();
  const busy = holdWorkers(200);
  const late = queueScript({ action: 'result', result: { ran: true } }, 1);
  await assertRejects(late, 'RPA_TIMEOUT', messages.RPA_TIMEOUT);
  await Promise.all(busy);
  assert.equal(scriptedStarted() - before, workerCount, 'only the busy operations ran their work');
});

test('the deadline is fixed at queueing: waiting for a worker counts against it', async () => {
  const busy = holdWorkers(300);
  const queuedAt = performance.now();
  const text = await queueScript({ action: 'budget' }, 1000);
  const waited = performance.now() - queuedAt;
  const { remainingMs, stopped } = JSON.parse(text);
  await Promise.all(busy);
  assert.equal(stopped, false);
  assert.ok(waited >= 250, `waited ${waited} ms for a worker`);
  assert.ok(remainingMs <= 1000 - 250, `budget left at start ${remainingMs} ms`);
});

test('an operation that runs past its deadline stops and rejects with RPA_TIMEOUT', async () => {
  const { error, settledMs } = await rejectionOf(queueScript({ action: 'waitUntilStopped' }, 100));
  assert.equal(error.code, 'RPA_TIMEOUT');
  assert.ok(settledMs >= 95 && settledMs < 1000, `settled after ${settledMs} ms`);
});

test('a result finished after the deadline is discarded', async () => {
  const late = queueScript({ action: 'sleepIgnoringStop', ms: 120, result: { late: true } }, 50);
  await assertRejects(late, 'RPA_TIMEOUT', messages.RPA_TIMEOUT);
});

test('cancellation stops running and queued operations; one queued afterwards succeeds', async () => {
  const before = scriptedStarted();
  const running = Array.from({ length: workerCount }, () => queueScript({ action: 'waitUntilStopped' }));
  const queued = queueScript({ action: 'result', result: { queued: true } });
  await eventually(() => scriptedStarted() - before === workerCount);

  const cancelledAt = performance.now();
  addon.cancelPendingOperations();
  const later = queueScript({ action: 'result', result: { later: true } });
  const outcomes = running.map((promise) => rejectionOf(promise, cancelledAt));
  const queuedOutcome = assertRejects(queued, 'RPA_CANCELLED', messages.RPA_CANCELLED);

  for (const { error, settledMs } of await Promise.all(outcomes)) {
    assert.equal(error.code, 'RPA_CANCELLED');
    assert.equal(error.message, messages.RPA_CANCELLED);
    assert.ok(settledMs < 500, `running operation settled ${settledMs} ms after the cancel`);
  }
  await queuedOutcome;
  assert.equal(await later, '{"later":true}');
  assert.equal(scriptedStarted() - before, workerCount + 1, 'the cancelled queued work never ran');
});

test('cancellation after the deadline has passed still reports RPA_CANCELLED', async () => {
  const overdue = queueScript({ action: 'sleepIgnoringStop', ms: 150 }, 20);
  await delay(60);
  addon.cancelPendingOperations();
  await assertRejects(overdue, 'RPA_CANCELLED', messages.RPA_CANCELLED);
});

test('nativeWorkStopped is false on the JavaScript thread, even right after a cancel', () => {
  addon.cancelPendingOperations();
  assert.equal(simulation.runner.stoppedOnCallingThread(), false);
});

test('waitForNativeCondition: evaluation, intervals and its end', async () => {
  const poll = async (script, timeout = 5000) => JSON.parse(await queueScript({ action: 'poll', ...script }, timeout));

  const zero = await poll({ timeoutMs: 0, intervalMs: 10, trueAt: 1 });
  assert.deepEqual([zero.held, zero.evaluations], [false, 0], 'a zero timeout never evaluates');

  const third = await poll({ timeoutMs: 2000, intervalMs: 30, trueAt: 3 });
  assert.deepEqual([third.held, third.evaluations], [true, 3]);
  assert.ok(third.elapsedMs >= 55 && third.elapsedMs < 1000, `two intervals took ${third.elapsedMs} ms`);

  const first = await poll({ timeoutMs: 2000, intervalMs: 500, trueAt: 1 });
  assert.ok(first.held && first.evaluations === 1 && first.elapsedMs < 100, 'evaluated before any sleep');

  const fast = await poll({ timeoutMs: 100, intervalMs: 0 });
  assert.equal(fast.held, false);
  assert.ok(fast.evaluations >= 20 && fast.evaluations <= 101, `interval 0 polled ${fast.evaluations} times in 100 ms`);
  assert.ok(fast.elapsedMs >= 95 && fast.elapsedMs < 1000, `gave up after ${fast.elapsedMs} ms`);
});

test('waitForNativeCondition ends at the budget\'s deadline, and the operation then times out', async () => {
  const { error, settledMs } = await rejectionOf(
    queueScript({ action: 'poll', timeoutMs: 2000, intervalMs: 100 }, 300));
  assert.equal(error.code, 'RPA_TIMEOUT');
  assert.ok(settledMs >= 290 && settledMs < 1200, `settled after ${settledMs} ms`);
});

test('a nested budget is never longer than the outer one and restores it on leaving', async () => {
  const short = JSON.parse(await queueScript({ action: 'nested', durationMs: 50, waitNestedOut: true }, 5000));
  assert.ok(short.nestedRemainingMs <= 50 && short.nestedRemainingMs > 0, `nested ${short.nestedRemainingMs} ms`);
  assert.equal(short.sameGeneration, true);
  assert.equal(short.nestedStopped, true, 'the nested stretch ends at its own deadline');
  assert.equal(short.outerRestored, true);
  assert.equal(short.outerStopped, false, 'the operation goes on after the nested stretch');

  const capped = JSON.parse(await queueScript({ action: 'nested', durationMs: 5000 }, 200));
  assert.ok(capped.nestedRemainingMs <= 200, `nested capped at ${capped.nestedRemainingMs} ms`);
});

test('many concurrent operations each settle exactly once with their own result', async () => {
  const results = await Promise.all(Array.from({ length: 64 }, (_, i) =>
    queueScript({ action: 'result', result: { i } })));
  assert.deepEqual(results, Array.from({ length: 64 }, (_, i) => `{"i":${i}}`));
});
