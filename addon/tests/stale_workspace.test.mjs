// A host whose main run loop does not turn (a plain node process, a busy main thread) sees a
// stale workspace: NSWorkspace's application list and frontmost application stay as they were.
// Which application is in front is therefore asked of the system (the Process Manager) on every
// check; the application list stays the workspace's, which is why the module belongs in a
// process whose main thread runs the AppKit run loop (README).
import assert from 'node:assert/strict';
import test from 'node:test';

import { addon, fixture, simulation } from './helpers/addon.mjs';

const stale = { workspaceUpdates: false };
const windowsByTitle = async () =>
  Object.fromEntries(JSON.parse(await addon.listWindows()).windows.map((window) => [window.title, window]));

test('with the workspace stale, what is in front is still known', async (t) => {
  // [name, changes after the workspace stopped updating, check]
  const cases = [
    ['window.activate sees the viewer come to the front', [], async () => {
      const { Photo } = await windowsByTitle();
      const result = JSON.parse(await addon.operateWindow('window.activate', Photo.windowId));
      assert.deepEqual([result.success, result.changed, result.code], [true, true, undefined], JSON.stringify(result));
      assert.equal(JSON.parse(simulation.desktopState()).frontmost, 202);
    }],
    ['window.list reports the focus of the application really in front', [{ frontmost: 202 }], async () => {
      const { 'Notes.txt': notes, Photo } = await windowsByTitle();
      assert.deepEqual([notes.focused, Photo.focused], [false, true]);
    }],
    ['window.activate of a window already in front changes nothing', [{ frontmost: 202 }], async () => {
      const { Photo } = await windowsByTitle();
      const result = JSON.parse(await addon.operateWindow('window.activate', Photo.windowId));
      assert.deepEqual([result.success, result.changed], [true, false], JSON.stringify(result));
    }],
  ];
  for (const [name, changes, check] of cases) {
    await t.test(name, async () => {
      simulation.loadWorld(fixture('windows/desktop'));
      simulation.applyChanges([stale, ...changes]);
      assert.equal(JSON.parse(simulation.desktopState()).workspaceUpdates, false);
      await check();
    });
  }
});

test('an application started while the workspace is stale is seen once the run loop turned', async () => {
  const world = fixture('meeting/in_meeting');
  const client = world.applications.shift();
  simulation.loadWorld({ ...world, frontmost: null, workspaceUpdates: false });
  simulation.applyChanges([{ launch: client }]);
  const state = async () => JSON.parse(await addon.getTencentMeetingState(3000));
  assert.deepEqual([(await state()).status, (await state()).processFound], ['not-running', false]);
  simulation.applyChanges([{ workspaceUpdates: true }]);
  assert.equal((await state()).status, 'in-meeting');
});
