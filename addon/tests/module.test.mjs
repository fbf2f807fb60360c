// The module's shape and the reading of its functions' arguments.
import assert from 'node:assert/strict';
import test from 'node:test';

import { addon, assertRejects, simulation, workerCount, queueScript } from './helpers/addon.mjs';

const read = simulation.runner.readArguments;
const readJson = (name, ...args) => JSON.parse(read[name](...args));

test('exports the six functions in registration order, then the simulation export', () => {
  assert.deepEqual(Object.keys(addon), [
    'cancelPendingOperations', 'getAccessibilityTree', 'listWindows', 'operateWindow',
    'getTencentMeetingState', 'operateTencentMeetingShareStep', '__simulation',
  ]);
  for (const name of Object.keys(addon).slice(0, 6)) {
    assert.equal(typeof addon[name], 'function', name);
    assert.equal(addon[name].name, name);
  }
});

test('cancelPendingOperations is synchronous, returns undefined and leaves later calls alone', async () => {
  assert.equal(addon.cancelPendingOperations(), undefined);
  assert.equal(addon.cancelPendingOperations('ignored'), undefined);
  const text = await addon.getTencentMeetingState();
  assert.equal(typeof text, 'string');
});

test('every asynchronous function returns a promise at once and resolves with JSON text', async () => {
  const calls = [
    () => addon.getAccessibilityTree('com.example.app'),
    () => addon.operateWindow('window.activate', 'mac_00000000-0000-0000-0000-000000000000'),
    () => addon.getTencentMeetingState(),
    () => addon.operateTencentMeetingShareStep('verify-sharing'),
  ];
  for (const call of calls) {
    const promise = call();
    assert.ok(promise instanceof Promise);
    const text = await promise;
    assert.equal(typeof text, 'string');
    const value = JSON.parse(text);
    assert.equal(typeof value, 'object');
    assert.ok(value !== null && !Array.isArray(value));
  }
});

test('timeouts are read as int32 and clamped to 1..10000 ms', () => {
  const defaults = {
    getAccessibilityTree: 10000, listWindows: 10000, operateWindow: 5000,
    getTencentMeetingState: 10000, operateTencentMeetingShareStep: 5000,
  };
  const timeoutPosition = {
    getAccessibilityTree: 4, listWindows: 1, operateWindow: 2,
    getTencentMeetingState: 0, operateTencentMeetingShareStep: 2,
  };
  const cases = [
    // [passed timeout, expected ms]; `null` expected means the function's default
    [0, 1], [-5, 1], [1, 1], [60000, 10000], [10000, 10000], [10001, 10000], [2500.7, 2500],
    [NaN, 1], [Infinity, 1], [-Infinity, 1], ['3000', null], [undefined, null], [null, null],
    [{}, null], [7, 7], [2 ** 32 + 250, 250],
  ];
  for (const [name, defaultMs] of Object.entries(defaults)) {
    for (const [timeout, expected] of cases) {
      const args = new Array(timeoutPosition[name] + 1).fill('x');
      args[timeoutPosition[name]] = timeout;
      assert.equal(readJson(name, ...args).timeoutMs, expected ?? defaultMs,
        `${name} with timeout ${String(timeout)}`);
    }
    assert.equal(readJson(name).timeoutMs, defaultMs, `${name} without arguments`);
  }
});

test('getAccessibilityTree reads strings, integers and their defaults', () => {
  const cases = [
    [['com.example.app'],
      { bundleId: 'com.example.app', windowId: null, maxDepth: 10, maxNodes: 1000, timeoutMs: 10000 }],
    [[], { bundleId: null, windowId: null, maxDepth: 10, maxNodes: 1000, timeoutMs: 10000 }],
    [['a', 'mac_X', 3.9, 25, 700], { bundleId: 'a', windowId: 'mac_X', maxDepth: 3, maxNodes: 25, timeoutMs: 700 }],
    [[42, null, '5', undefined], { bundleId: null, windowId: null, maxDepth: 10, maxNodes: 1000, timeoutMs: 10000 }],
    // Values below 1 pass through here; the tree snapshot replaces them with its defaults.
    [['a', undefined, 0, -4], { bundleId: 'a', windowId: null, maxDepth: 0, maxNodes: -4, timeoutMs: 10000 }],
    [['a', undefined, 2 ** 40], { bundleId: 'a', windowId: null, maxDepth: 2 ** 40, maxNodes: 1000, timeoutMs: 10000 }],
  ];
  for (const [args, expected] of cases) {
    assert.deepEqual(readJson('getAccessibilityTree', ...args), expected, JSON.stringify(args));
  }
});

test('strings keep every byte, including embedded NULs and non-ASCII text', () => {
  const tricky = ['a\u0000b', '腾讯会议', 'emoji 🎥', '', 'x'.repeat(100000)];
  for (const text of tricky) {
    assert.equal(readJson('operateTencentMeetingShareStep', text, text).step, text);
    assert.equal(readJson('operateTencentMeetingShareStep', text, text).argument, text);
  }
});

test('listWindows options: "{}" only when called without arguments', () => {
  assert.deepEqual(readJson('listWindows'), { optionsText: '{}', timeoutMs: 10000 });
  assert.deepEqual(readJson('listWindows', undefined), { optionsText: null, timeoutMs: 10000 });
  assert.deepEqual(readJson('listWindows', 5, 300), { optionsText: null, timeoutMs: 300 });
  assert.deepEqual(readJson('listWindows', '{"appId":"x"}'), { optionsText: '{"appId":"x"}', timeoutMs: 10000 });
});

test('operateWindow and share-step strings are absent unless passed as strings', () => {
  assert.deepEqual(readJson('operateWindow'), { action: null, windowId: null, timeoutMs: 5000 });
  assert.deepEqual(readJson('operateWindow', 'window.close', 17), { action: 'window.close', windowId: null, timeoutMs: 5000 });
  assert.deepEqual(readJson('operateTencentMeetingShareStep', 'confirm-share'),
    { step: 'confirm-share', argument: null, timeoutMs: 5000 });
  assert.deepEqual(readJson('operateTencentMeetingShareStep', null, ['x'], 10),
    { step: null, argument: null, timeoutMs: 10 });
});

test('a zero timeout on a real entry function means 1 ms, not "no limit"', async () => {
  // Hold every worker so the 1 ms operation cannot start before its deadline.
  const busy = Array.from({ length: workerCount }, () => queueScript({ action: 'sleepIgnoringStop', ms: 150 }));
  const zero = addon.getTencentMeetingState(0);
  const negative = addon.getAccessibilityTree('com.example.app', undefined, 1, 1, -5);
  // Both awaited at once: either may reject first, and neither may go unhandled meanwhile.
  await Promise.all([assertRejects(zero, 'RPA_TIMEOUT'), assertRejects(negative, 'RPA_TIMEOUT')]);
  await Promise.all(busy);
});
