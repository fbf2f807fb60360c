// Loads the built module (TARNIX_ADDON, default dist/addon/tarnix_accessibility.node) and
// offers the few helpers the node:test suites share.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const addonPath = path.resolve(
  process.env.TARNIX_ADDON || path.join(repoRoot, 'dist', 'addon', 'tarnix_accessibility.node'));

export const addon = createRequire(import.meta.url)(addonPath);
export const simulation = addon.__simulation;

// The module's own operation threads (kNativeOperationThreads).
export const workerCount = simulation.runner.threadCount;

// Queues scripted work through the real runner (see the runner hooks of the simulation export).
export function queueScript(script, timeout) {
  const text = JSON.stringify(script);
  return arguments.length > 1 ? simulation.runner.queue(text, timeout) : simulation.runner.queue(text);
}

export function scriptedStarted() {
  return simulation.runner.stats().started;
}

export const fixture = (name) =>
  JSON.parse(fs.readFileSync(new URL(`../fixtures/${name}.json`, import.meta.url), 'utf8'));

// The window desktop and the in-meeting client side by side.
export function windowsAndMeetingWorld() {
  const desktop = fixture('windows/desktop');
  const meeting = fixture('meeting/in_meeting');
  return {
    ...desktop,
    applications: [...desktop.applications, ...meeting.applications],
    windowServer: [...(desktop.windowServer ?? []), ...(meeting.windowServer ?? [])],
    bundles: [...(desktop.bundles ?? []), ...(meeting.bundles ?? [])],
  };
}

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Resolves once `predicate()` holds, failing after `timeoutMs`.
export async function eventually(predicate, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (!predicate()) {
    if (Date.now() > end) assert.fail('condition not reached in time');
    await delay(2);
  }
}

// The rejection of `promise` and the milliseconds from `since` until it settled.
export async function rejectionOf(promise, since = performance.now()) {
  try {
    const value = await promise;
    assert.fail(`expected a rejection, resolved with ${JSON.stringify(value)}`);
  } catch (error) {
    if (error instanceof assert.AssertionError) throw error;
    return { error, settledMs: performance.now() - since };
  }
}

export async function assertRejects(promise, code, message) {
  const { error } = await rejectionOf(promise);
  assert.ok(error instanceof Error, 'rejections are Error objects');
  assert.equal(error.code, code);
  if (message !== undefined) assert.equal(error.message, message);
  return error;
}

export const messages = {
  RPA_TIMEOUT: '原生操作超时，已停止后续操作',
  RPA_CANCELLED: '原生操作已停止',
  RPA_SERIALIZATION_FAILED: '无法序列化原生执行结果',
  NATIVE_EXECUTION_FAILED: '原生执行异常',
};
