// getAccessibilityTree against trees that misbehave: cycles through an ancestor asked with
// limits of 2^40 (in a child process, which must survive), children that cannot be read, and
// attribute values that JSON cannot hold or the addon does not read.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

import { addon, addonPath, simulation } from './helpers/addon.mjs';

const hostileWorld = () => fs.readFileSync(new URL('./fixtures/tree/hostile.json', import.meta.url), 'utf8');
const childScript = fileURLToPath(new URL('./helpers/tree_child.mjs', import.meta.url));
const limit = 2 ** 40;
const safetyDepth = 256;

// One snapshot in a child process: how it settled, or how the process died.
function snapshotInChild(bundleId, timeoutMs) {
  const child = spawnSync(process.execPath, [childScript, bundleId, String(limit), String(timeoutMs)], {
    env: { ...process.env, TARNIX_ADDON: addonPath },
    encoding: 'utf8',
    timeout: timeoutMs + 20000,
    maxBuffer: 1 << 20,
  });
  assert.deepEqual({ status: child.status, signal: child.signal }, { status: 0, signal: null },
    `the child process survives (stderr: ${child.stderr.slice(0, 2000)})`);
  return JSON.parse(child.stdout.trim().split('\n').pop());
}

test('a window that lists its own ancestor as a child, asked with limits of 2^40: cut at the safety depth, reported', () => {
  const report = snapshotInChild('com.example.cycle', 10000);
  assert.equal(report.settled, 'resolved', JSON.stringify(report));
  assert.ok(report.ms < 10000, `settled after ${report.ms} ms`);
  const { elapsedMs, ...result } = report.result;
  assert.deepEqual(result, { maxDepth: limit, maxNodes: limit, processFound: true, pid: 451,
    bundleId: 'com.example.cycle', appName: 'Cycle', nodeCount: safetyDepth + 1, truncated: true });
  // application, then window and group in turn down to the safety depth, whose node is cut
  assert.deepEqual([report.depth, report.nodes, report.restringifies], [safetyDepth, safetyDepth + 1, true]);
});

test('a window that names itself twice as its children, asked with limits of 2^40: settles within its budget', () => {
  // Long enough for a walk that recursed once per level to have run out of stack.
  const timeoutMs = 6000;
  const report = snapshotInChild('com.example.fanout', timeoutMs);
  assert.deepEqual([report.settled, report.code], ['rejected', 'RPA_TIMEOUT'], JSON.stringify(report));
  assert.ok(report.ms >= timeoutMs - 5 && report.ms < timeoutMs + 1000, `settled after ${report.ms} ms`);
});

test('children that could not be read are marked on the node and on the snapshot; odd values are left out or read as text', async () => {
  simulation.loadWorld(hostileWorld());
  const result = JSON.parse(await addon.getAccessibilityTree('com.example.odd'));
  assert.deepEqual(Object.keys(result), ['maxDepth', 'maxNodes', 'processFound', 'pid', 'bundleId', 'appName',
    'nodeCount', 'truncated', 'childrenUnread', 'tree', 'elapsedMs']);
  const { tree, elapsedMs, ...rest } = result;
  assert.deepEqual(rest, { maxDepth: 10, maxNodes: 1000, processFound: true, pid: 453, bundleId: 'com.example.odd',
    appName: 'Odd', nodeCount: 8, truncated: false, childrenUnread: true });
  const node = (depth, fields) => ({ depth, ...fields });
  assert.deepEqual(tree, node(0, { role: 'AXApplication', childCount: 1, children: [
    node(1, { role: 'AXWindow', title: 'Odd', childCount: 6, children: [
      // A NaN position and an infinite size: both left out, the rest of the snapshot stands.
      node(2, { role: 'AXGroup', childCount: 0 }),
      // Its children read failed (-25204): not an empty group.
      node(2, { role: 'AXGroup', childCount: 0, childrenUnread: true }),
      // No children attribute at all (-25205): a leaf.
      node(2, { role: 'AXStaticText', value: 'leaf', childCount: 0 }),
      // An attributed string is its text; a single-precision 0.1 prints as Foundation prints it.
      node(2, { role: 'AXStaticText', title: '富文本', value: '0.1', childCount: 0 }),
      // A double prints with 16 significant digits ("%0.16g"), as NSNumber's stringValue does.
      node(2, { role: 'AXSlider', value: '0.07000000000000001', childCount: 0 }),
      // Types the addon does not read give no value.
      node(2, { role: 'AXTextArea', childCount: 0 }),
    ] }),
  ] }));
  assert.deepEqual(Object.keys(tree.children[0].children[1]), ['depth', 'role', 'childCount', 'childrenUnread']);
});
