// Window ids of windows that look the same: the window server's list can lag the accessibility
// order, so a window number may point at the twin. Whatever order either side reports, every
// window keeps its id, no id is handed out twice, and an operation on an id acts on its window.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { addon, simulation } from './helpers/addon.mjs';

const twins = () => JSON.parse(fs.readFileSync(new URL('./fixtures/windows/twins.json', import.meta.url), 'utf8'));
const serverWindow = (world, number) => world.windowServer.find((w) => w.number === number);

// id -> the identifier of the window that id reaches, read through a tree snapshot of the id
// (ids known only from the window server reach no tree and are left out).
async function listing() {
  const windows = JSON.parse(await addon.listWindows('{"appId":"com.example.twins"}')).windows;
  const ids = windows.map((w) => w.windowId);
  assert.equal(new Set(ids).size, ids.length, `one id per window: ${ids}`);
  const reached = {};
  for (const id of ids) {
    const snapshot = JSON.parse(await addon.getAccessibilityTree('com.example.twins', id, 1));
    if (snapshot.tree) reached[id] = snapshot.tree.identifier;
  }
  return reached;
}

// Changes that list the two sides in the given orders.
function orders(world, accessibility, server) {
  return [
    { set: { element: 'twins-app', attribute: 'AXWindows',
      value: accessibility.map((ref) => ({ type: 'element', ref })) } },
    ...server.flatMap((number) => [{ removeServerWindow: number }, { addServerWindow: serverWindow(world, number) }]),
  ];
}

test('twin windows keep their ids whatever order either side lists them in', async (t) => {
  const cases = [
    ['accessibility order flipped, window server lagging', ['twin-b', 'twin-a'], [901, 902]],
    ['window-server order flipped', ['twin-a', 'twin-b'], [902, 901]],
    ['both flipped', ['twin-b', 'twin-a'], [902, 901]],
  ];
  for (const [name, accessibility, server] of cases) {
    await t.test(name, async () => {
      const world = twins();
      simulation.loadWorld(world);
      const first = await listing();
      assert.deepEqual(Object.values(first).sort(), ['doc-a', 'doc-b']);

      simulation.applyChanges(orders(world, accessibility, server));
      assert.deepEqual(await listing(), first);
      simulation.applyChanges(orders(world, ['twin-a', 'twin-b'], [901, 902]));
      assert.deepEqual(await listing(), first);

      // The id of doc-b minimizes doc-b, and only it.
      const idOfB = Object.keys(first).find((id) => first[id] === 'doc-b');
      const result = JSON.parse(await addon.operateWindow('window.minimize', idOfB));
      assert.deepEqual([result.success, result.changed], [true, true]);
      const minimized = (id) => JSON.parse(simulation.elementState(id)).attributes.AXMinimized;
      assert.deepEqual([minimized('twin-a'), minimized('twin-b')], [false, true]);
    });
  }
});

test('a window that moves onto its twin\'s old place, with the window server lagging, keeps its own id', async () => {
  const world = twins();
  world.applications[0].element.children[1].frame = [150, 150, 600, 400];
  serverWindow(world, 902).bounds = [150, 150, 600, 400];
  simulation.loadWorld(world);
  const first = await listing();

  // twin-a moves away, twin-b onto twin-a's old frame; the window server still shows the old frames.
  simulation.applyChanges([
    { set: { element: 'twin-a', attribute: 'AXPosition', value: { type: 'point', x: 700, y: 400 } } },
    { set: { element: 'twin-b', attribute: 'AXPosition', value: { type: 'point', x: 100, y: 100 } } },
  ]);
  assert.deepEqual(await listing(), first);
});
