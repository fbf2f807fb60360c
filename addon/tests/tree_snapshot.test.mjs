// getAccessibilityTree through the real module: result keys and early exits, the node table,
// depth and node limits with their marks, cycles, and window references.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { addon, assertRejects, simulation } from './helpers/addon.mjs';

const world = () => JSON.parse(fs.readFileSync(new URL('./fixtures/tree/app.json', import.meta.url), 'utf8'));
const load = () => simulation.loadWorld(world());
const tree = async (...args) => JSON.parse(await addon.getAccessibilityTree(...args));
const listIds = async () => Object.fromEntries(
  JSON.parse(await addon.listWindows()).windows.map((w) => [`${w.processId}:${w.title}`, w.windowId]));

// Drops "elapsedMs" after checking it, so results can be compared exactly.
function timed(result) {
  assert.equal(typeof result.elapsedMs, 'number');
  assert.ok(result.elapsedMs >= 0 && result.elapsedMs < 5000, String(result.elapsedMs));
  const { elapsedMs, ...rest } = result;
  return rest;
}

function* nodes(node) {
  yield node;
  for (const child of node.children ?? []) yield* nodes(child);
}

const mainWindow = {
  depth: 0, role: 'AXWindow', subrole: 'AXStandardWindow', title: 'Main', identifier: 'main-window', focused: true,
  position: { x: 10, y: 20 }, size: { width: 300, height: 200 }, actions: ['AXRaise'], childCount: 2,
  children: [
    { depth: 1, role: 'AXToolbar', childCount: 3, children: [
      { depth: 2, role: 'AXSlider', description: 'Volume', value: '0.5', enabled: true, childCount: 0 },
      { depth: 2, role: 'AXCheckBox', title: 'Mute', value: '1', selected: false, childCount: 0 },
      { depth: 2, role: 'AXButton', title: 'Go', position: { x: 20, y: 30 }, size: { width: 40, height: 20 },
        actions: ['AXPress', 'AXShowMenu'], childCount: 0 },
    ] },
    { depth: 1, role: 'AXGroup', childCount: 2, children: [
      { depth: 2, role: 'AXStaticText', value: '你好', childCount: 0 },
      { depth: 2, role: 'AXImage', childCount: 0 },
    ] },
  ],
};

test('without a bundle identifier the result is exactly the limits and the mark', async () => {
  load();
  const cases = [
    [[''], { maxDepth: 10, maxNodes: 1000, invalidBundleId: true }],
    [[], { maxDepth: 10, maxNodes: 1000, invalidBundleId: true }],
    [[42], { maxDepth: 10, maxNodes: 1000, invalidBundleId: true }],
    [['', undefined, 0, -3], { maxDepth: 10, maxNodes: 1000, invalidBundleId: true }],
    [['', undefined, 4, 7], { maxDepth: 4, maxNodes: 7, invalidBundleId: true }],
  ];
  for (const [args, expected] of cases) {
    const text = await addon.getAccessibilityTree(...args);
    assert.equal(text, JSON.stringify(expected), JSON.stringify(args));
  }
});

test('early exits: no such application, no accessibility access', async () => {
  load();
  assert.deepEqual(timed(await tree('com.example.none')), { maxDepth: 10, maxNodes: 1000, processFound: false });
  const locked = await tree('com.example.locked', 'mac_ANY', 0, 0);
  assert.deepEqual(Object.keys(locked), ['maxDepth', 'maxNodes', 'processFound', 'pid', 'bundleId', 'appName',
    'windowId', 'accessibilityError', 'elapsedMs']);
  assert.deepEqual(timed(locked), { maxDepth: 10, maxNodes: 1000, processFound: true, pid: 402,
    bundleId: 'com.example.locked', appName: 'Locked', windowId: 'mac_ANY', accessibilityError: -25211 });
});

test('the whole application: node attributes in table order, numbers as decimal text, a cycle cut by depth', async () => {
  load();
  const result = await tree('com.example.tree');
  assert.deepEqual(Object.keys(result), ['maxDepth', 'maxNodes', 'processFound', 'pid', 'bundleId', 'appName',
    'nodeCount', 'truncated', 'tree', 'elapsedMs']);
  const { tree: root, ...rest } = timed(result);
  assert.deepEqual(rest, { maxDepth: 10, maxNodes: 1000, processFound: true, pid: 401, bundleId: 'com.example.tree',
    appName: 'Tree', nodeCount: 19, truncated: true });
  assert.deepEqual(root.children[0], { ...mainWindow, depth: 1, children: mainWindow.children.map(function deeper(n) {
    return { ...n, depth: n.depth + 1, ...(n.children ? { children: n.children.map(deeper) } : {}) };
  }) });
  assert.deepEqual(Object.keys(root.children[0]), ['depth', 'role', 'subrole', 'title', 'identifier', 'focused',
    'position', 'size', 'actions', 'childCount', 'children']);
  // "second" and "loop" name each other as children: the walk goes down to the depth limit
  // and stops there.
  let node = root.children[1];
  const roles = [];
  while (node.children) {
    roles.push(node.role);
    node = node.children[0];
  }
  assert.deepEqual(roles, ['AXWindow', 'AXGroup', 'AXWindow', 'AXGroup', 'AXWindow', 'AXGroup', 'AXWindow', 'AXGroup', 'AXWindow']);
  assert.deepEqual(node, { depth: 10, role: 'AXGroup', childCount: 1, childrenTruncated: true });
  assert.equal([...nodes(root)].length, 19);
});

test('maximum depth 1: the root and its children, each child with children marked', async () => {
  load();
  const { tree: root, nodeCount, truncated } = await tree('com.example.tree', undefined, 1);
  assert.equal(nodeCount, 3);
  assert.equal(truncated, true);
  assert.deepEqual(root, { depth: 0, role: 'AXApplication', title: 'Tree', childCount: 2, children: [
    { depth: 1, role: 'AXWindow', subrole: 'AXStandardWindow', title: 'Main', identifier: 'main-window', focused: true,
      position: { x: 10, y: 20 }, size: { width: 300, height: 200 }, actions: ['AXRaise'], childCount: 2,
      childrenTruncated: true },
    { depth: 1, role: 'AXWindow', title: 'Second', childCount: 1, childrenTruncated: true },
  ] });
});

test('node limits: one node keeps its child count; a tight limit completes the first branches', async () => {
  load();
  const one = await tree('com.example.tree', undefined, 10, 1);
  assert.equal(one.nodeCount, 1);
  assert.equal(one.truncated, true);
  assert.deepEqual(one.tree, { depth: 0, role: 'AXApplication', title: 'Tree', childCount: 2, childrenTruncated: true });

  const five = await tree('com.example.tree', undefined, 10, 5);
  assert.equal(five.nodeCount, 5);
  assert.equal(five.truncated, true);
  const roles = [...nodes(five.tree)].map((n) => n.role);
  assert.deepEqual(roles, ['AXApplication', 'AXWindow', 'AXToolbar', 'AXSlider', 'AXCheckBox']);
  const main = five.tree.children[0];
  assert.equal(five.tree.childrenTruncated, true);
  assert.equal(main.childrenTruncated, true);
  assert.equal(main.children[0].childrenTruncated, true);
  assert.equal(main.children[0].childCount, 3);

  // Exactly enough nodes: nothing is cut.
  const windowIds = await listIds();
  const exact = await tree('com.example.tree', windowIds['401:Main'], 10, 8);
  assert.equal(exact.truncated, false);
  assert.equal(exact.nodeCount, 8);
  assert.ok([...nodes(exact.tree)].every((n) => !n.childrenTruncated));
});

test('a window reference roots the snapshot at that window', async () => {
  load();
  const ids = await listIds();
  const result = await tree('com.example.tree', ids['401:Main']);
  assert.deepEqual(Object.keys(result), ['maxDepth', 'maxNodes', 'processFound', 'pid', 'bundleId', 'appName',
    'windowId', 'windowReferenceFound', 'windowElementAvailable', 'nodeCount', 'truncated', 'tree', 'elapsedMs']);
  const { tree: root, ...rest } = timed(result);
  assert.deepEqual(rest, { maxDepth: 10, maxNodes: 1000, processFound: true, pid: 401, bundleId: 'com.example.tree',
    appName: 'Tree', windowId: ids['401:Main'], windowReferenceFound: true, windowElementAvailable: true,
    nodeCount: 8, truncated: false });
  assert.deepEqual(root, mainWindow);
});

test('window references that give no tree: foreign, unknown, window-server only, gone, relaunched', async () => {
  load();
  const ids = await listIds();
  const noTree = (windowId, found, available) => ({ maxDepth: 10, maxNodes: 1000, processFound: true, pid: 401,
    bundleId: 'com.example.tree', appName: 'Tree', windowId, windowReferenceFound: found,
    windowElementAvailable: available });

  // A window of another application is not found through this one.
  assert.deepEqual(timed(await tree('com.example.tree', ids['403:Other'])), noTree(ids['403:Other'], false, false));
  assert.deepEqual(timed(await tree('com.example.tree', 'mac_NOT-LISTED')), noTree('mac_NOT-LISTED', false, false));
  // Known from the window server alone: found, but there is no element to walk.
  assert.deepEqual(timed(await tree('com.example.tree', ids['401:Elsewhere'])), noTree(ids['401:Elsewhere'], true, false));

  simulation.applyChanges([{ invalidate: 'second' }]);
  assert.deepEqual(timed(await tree('com.example.tree', ids['401:Second'])),
    { ...noTree(ids['401:Second'], true, true), windowAccessibilityError: -25202 });

  // A relaunch: same bundle, new process. The old reference belongs to the old process.
  simulation.applyChanges([{ quit: 401 }, { launch: { pid: 411, bundleId: 'com.example.tree', name: 'Tree',
    launchDate: 1700009999, element: { children: [{ role: 'AXWindow', title: 'Main' }] } } }]);
  const relaunched = timed(await tree('com.example.tree', ids['401:Main']));
  assert.equal(relaunched.pid, 411);
  assert.equal(relaunched.windowReferenceFound, false);
  assert.equal(relaunched.tree, undefined);
});

test('a snapshot past its deadline rejects with the runner\'s timeout', async () => {
  load();
  simulation.setLatency({ pid: 401, latencyMs: 30 });
  await assertRejects(addon.getAccessibilityTree('com.example.tree', undefined, 10, 1000, 200), 'RPA_TIMEOUT');
});
