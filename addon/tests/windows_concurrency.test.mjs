// The window reference registry under concurrent operations: listings, snapshots and
// operations share it through one lock, and an operation waiting for that lock still honours
// its timeout and cancellation.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { addon, delay, rejectionOf, simulation } from './helpers/addon.mjs';

const fixture = () => JSON.parse(fs.readFileSync(new URL('./fixtures/windows/desktop.json', import.meta.url), 'utf8'));
const ids = async (...args) => JSON.parse(await addon.listWindows(...args)).windows.map((w) => w.windowId);

// Editor answers every accessibility call after 200 ms: a listing then holds the registry lock
// for about 0.8 s (the window list, its focused window and one batch of reads per window of its
// two).
function slowEditor() {
  simulation.loadWorld(fixture());
  simulation.setLatency({ pid: 201, latencyMs: 200 });
}

test('a listing and a tree snapshot issued at once both complete against the same registry', async () => {
  slowEditor();
  const before = await ids();
  const photo = before[2];
  const [listing, snapshot] = await Promise.all([
    addon.listWindows(),
    addon.getAccessibilityTree('com.example.viewer', photo),
  ]);
  assert.deepEqual(JSON.parse(listing).windows.map((w) => w.windowId), before);
  const tree = JSON.parse(snapshot);
  assert.equal(tree.windowReferenceFound, true);
  assert.equal(tree.windowElementAvailable, true);
  assert.equal(tree.tree.title, 'Photo');
});

test('a listing waiting for the lock rejects at its own deadline while the holder finishes', async () => {
  slowEditor();
  const before = await ids();
  const started = performance.now();
  const holder = addon.listWindows();
  await delay(50);
  const waiter = rejectionOf(addon.listWindows('{}', 250), started);
  const { error, settledMs } = await waiter;
  assert.equal(error.code, 'RPA_TIMEOUT');
  assert.ok(settledMs < 600, `the waiter gave up at its deadline, not after the holder (${settledMs} ms)`);
  assert.deepEqual(JSON.parse(await holder).windows.map((w) => w.windowId), before);
  assert.ok(performance.now() - started > 700, 'the holder really held the lock that long');
});

test('cancelling while a listing waits for the lock stops it at once and frees the registry', async () => {
  slowEditor();
  const before = await ids();
  const holder = rejectionOf(addon.listWindows());
  await delay(50);
  const cancelledAt = performance.now();
  const waiter = rejectionOf(addon.listWindows(), cancelledAt);
  const operation = rejectionOf(addon.operateWindow('window.minimize', before[2]), cancelledAt);
  await delay(100);
  addon.cancelPendingOperations();
  for (const { error, settledMs } of [await waiter, await operation]) {
    assert.equal(error.code, 'RPA_CANCELLED');
    assert.ok(settledMs < 100 + 150, `stopped within a lock attempt of the cancellation (${settledMs} ms)`);
  }
  const { error } = await holder;
  assert.equal(error.code, 'RPA_CANCELLED');
  // The minimize never ran, and the registry is free and intact.
  assert.equal(JSON.parse(simulation.elementState('viewer-photo')).attributes.AXMinimized, false);
  simulation.setLatency({ pid: 201, latencyMs: 0 });
  assert.deepEqual(await ids(), before);
});
