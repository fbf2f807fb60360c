// listWindows through the real module against the simulated desktop: the merge of accessibility
// and window-server windows, the stability of window ids, and the options.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { addon, assertRejects, simulation } from './helpers/addon.mjs';

const fixture = (name) => JSON.parse(fs.readFileSync(new URL(`./fixtures/windows/${name}`, import.meta.url), 'utf8'));
const load = (name, extra = {}) => simulation.loadWorld({ ...fixture(name), ...extra });
const list = async (...args) => JSON.parse(await addon.listWindows(...args)).windows;
const byTitle = (windows, title) => windows.filter((w) => w.title === title);
const idPattern = /^mac_[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$/;

const editor = {
  processId: 201, appId: 'com.example.editor', appName: 'Editor', processName: 'Editor',
  executablePath: '/Applications/Editor.app/Contents/MacOS/Editor',
};
const viewer = {
  processId: 202, appId: 'com.example.viewer', appName: 'Viewer', processName: 'Viewer',
  executablePath: '/Applications/Viewer.app/Contents/MacOS/Viewer',
};
const remote = {
  processId: 203, appId: 'com.example.remote', appName: 'Remote', processName: 'Remote',
  executablePath: '/Applications/Remote.app/Contents/MacOS/Remote',
};

test('accessibility windows come first in system order, then window-server-only windows, keys in order', async () => {
  load('desktop.json');
  const windows = await list();
  for (const window of windows) assert.match(window.windowId, idPattern);
  assert.equal(new Set(windows.map((w) => w.windowId)).size, windows.length, 'ids are distinct');
  const id = (i) => windows[i].windowId;
  assert.deepEqual(windows, [
    { ...editor, title: 'Notes.txt', role: 'AXWindow', subrole: 'AXStandardWindow', focused: true, enabled: true,
      minimized: false, visible: true, bounds: { x: 100, y: 100, width: 800, height: 600 }, windowId: id(0) },
    // Layer 3 is a tool window: without its window-server match, "visible" has no source.
    { ...editor, title: 'Palette', role: 'AXWindow', subrole: 'AXFloatingWindow', focused: false,
      bounds: { x: 950, y: 100, width: 200, height: 300 }, windowId: id(1) },
    { ...viewer, title: 'Photo', role: 'AXWindow', subrole: 'AXStandardWindow', focused: false, enabled: true,
      minimized: false, visible: true, bounds: { x: 200, y: 150, width: 640, height: 480 }, windowId: id(2) },
    { ...viewer, windowId: id(3), title: 'Other Desktop', bounds: { x: 0, y: 0, width: 500, height: 400 },
      visible: false, focused: false },
    // Remote denies accessibility: its layer-0 windows still come from the window server.
    { ...remote, windowId: id(4), title: 'Remote Session', bounds: { x: 300, y: 300, width: 700, height: 500 },
      visible: true, focused: false },
  ]);
  // Key order as documented (deepEqual ignores it).
  assert.deepEqual(Object.keys(windows[0]), [
    'processId', 'appId', 'appName', 'processName', 'executablePath', 'title', 'role', 'subrole', 'focused',
    'enabled', 'minimized', 'visible', 'bounds', 'windowId']);
  assert.deepEqual(Object.keys(windows[3]), [
    'processId', 'appId', 'appName', 'processName', 'executablePath', 'windowId', 'title', 'bounds', 'visible',
    'focused']);
});

test('without the Screen Recording permission window-server windows have no title; the rest is unchanged', async () => {
  load('desktop.json');
  const granted = await list();
  load('desktop.json', { screenRecording: false });
  const refused = await list();
  const withoutIds = (windows) => windows.map(({ windowId, ...rest }) => rest);
  // Accessibility windows keep their titles and still meet their window-server match by bounds.
  assert.deepEqual(withoutIds(refused).slice(0, 3), withoutIds(granted).slice(0, 3));
  for (const i of [3, 4]) {
    assert.ok(granted[i].title, 'the granted listing names the window-server-only windows');
    const { title, ...rest } = withoutIds(granted)[i];
    assert.deepEqual(withoutIds(refused)[i], rest, 'no title key, not an empty one');
  }
  // The permission is the world's: a new world has it again.
  load('desktop.json');
  assert.deepEqual(withoutIds(await list()), withoutIds(granted));
});

test('two listings in a row give every window the same id, with tool windows on or off', async () => {
  load('desktop.json');
  const first = await list();
  const second = await list('{}');
  assert.deepEqual(second.map((w) => w.windowId), first.map((w) => w.windowId));
  const withTools = await list('{"includeToolWindows": true}');
  for (const window of first) {
    assert.equal(withTools.find((w) => w.title === window.title && w.processId === window.processId).windowId,
      window.windowId, window.title);
  }
  assert.deepEqual((await list()).map((w) => w.windowId), first.map((w) => w.windowId));
});

test('tool windows: only layer 0 unless "includeToolWindows" is true or a non-zero number', async () => {
  load('desktop.json');
  const cases = [
    ['{}', false], ['{"includeToolWindows": false}', false], ['{"includeToolWindows": 0}', false],
    ['{"includeToolWindows": "yes"}', false], ['{"includeToolWindows": true}', true],
    ['{"includeToolWindows": 2}', true], ['{"includeToolWindows": -0.5}', true],
  ];
  for (const [options, tools] of cases) {
    const windows = await list(options);
    const palette = byTitle(windows, 'Palette');
    assert.equal(palette.length, 1, options);
    // Matched to its layer-3 window-server window only with tool windows on.
    assert.equal(palette[0].visible, tools ? true : undefined, options);
    const menuExtra = windows.filter((w) => w.processId === 203 && w.title === undefined);
    assert.equal(menuExtra.length, tools ? 1 : 0, options);
    if (tools) assert.deepEqual(menuExtra[0].bounds, { x: 1200, y: 0, width: 24, height: 22 });
    assert.equal(windows.length, tools ? 6 : 5, options);
    // A window-server window without area is never listed.
    assert.equal(byTitle(windows, 'Zero').length, 0, options);
  }
});

test('a window that moved by half a point still matches; by three points it does not', async () => {
  load('moved.json');
  const windows = await list();
  const [half] = byTitle(windows, 'Half');
  // Matched: "visible" is the window server's on-screen flag, not the negated "minimized".
  assert.equal(half.minimized, false);
  assert.equal(half.visible, false);
  assert.equal(half.focused, false, 'an inactive application has no focused window');
  // Three points off with the same title: no match, so the window-server window is listed on
  // its own as well.
  const three = byTitle(windows, 'Three');
  assert.equal(three.length, 2);
  assert.ok(three[0].role === 'AXWindow' && three[1].role === undefined);
  assert.deepEqual(three[1].bounds, { x: 500, y: 100, width: 400, height: 300 });
  assert.notEqual(three[0].windowId, three[1].windowId);
  // A different title at the same frame is matched by frame: no window-server-only entry.
  assert.equal(byTitle(windows, 'Old name').length, 0);
  assert.equal(byTitle(windows, 'Renamed')[0].visible, true);
  // Unmatched and minimized: not visible.
  assert.equal(byTitle(windows, 'Minimized')[0].visible, false);
  assert.equal(windows.length, 5);
});

test('options that are not a JSON object, or filters that are not strings, reject', async () => {
  load('desktop.json');
  const notObject = 'window.list 参数必须是 JSON 对象';
  const cases = [
    [['[]'], notObject], [['1'], notObject], [['null'], notObject], [['"{}"'], notObject], [['{'], notObject],
    [[''], notObject], [[undefined], notObject], [[{}], notObject],
    [['{"appId": 5}'], 'window.list appId 必须是字符串'],
    [['{"processName": null}'], 'window.list processName 必须是字符串'],
    [['{"appId": "x", "executablePath": ["/bin/x"]}'], 'window.list executablePath 必须是字符串'],
  ];
  for (const [args, message] of cases) {
    await assertRejects(addon.listWindows(...args), 'NATIVE_EXECUTION_FAILED', message);
  }
});

test('filters select applications exactly; empty filters are ignored', async () => {
  load('desktop.json');
  const all = await list();
  const cases = [
    ['{"appId": ""}', [201, 201, 202, 202, 203]],
    ['{"appId": "com.example.viewer"}', [202, 202]],
    ['{"appId": "com.example.VIEWER"}', []],
    ['{"processName": "Remote"}', [203]],
    ['{"executablePath": "/Applications/Editor.app/Contents/MacOS/Editor"}', [201, 201]],
    ['{"appId": "com.example.editor", "processName": "Viewer"}', []],
    ['{"appId": "", "processName": "", "executablePath": "", "other": 1}', [201, 201, 202, 202, 203]],
  ];
  for (const [options, pids] of cases) {
    const windows = await list(options);
    assert.deepEqual(windows.map((w) => w.processId), pids, options);
    for (const window of windows) {
      assert.equal(window.windowId, all.find((w) => w.title === window.title).windowId, 'same ids when filtered');
    }
  }
});

test('a relaunch drops the old instance\'s ids; operateWindow then reports WINDOW_INVALID', async () => {
  load('desktop.json');
  const before = await list();
  const photo = byTitle(before, 'Photo')[0].windowId;
  const otherDesktop = byTitle(before, 'Other Desktop')[0].windowId;
  const notes = byTitle(before, 'Notes.txt')[0].windowId;

  simulation.applyChanges([
    { quit: 202 },
    { launch: {
      pid: 212, bundleId: 'com.example.viewer', name: 'Viewer', launchDate: 1700009999,
      executablePath: '/Applications/Viewer.app/Contents/MacOS/Viewer',
      element: { id: 'viewer-2', children: [{ id: 'viewer-2-photo', role: 'AXWindow', title: 'Photo', frame: [200, 150, 640, 480] }] },
    } },
    { addServerWindow: { number: 51, ownerPid: 212, layer: 0, name: 'Photo', bounds: [200, 150, 640, 480], onScreen: true } },
  ]);
  // Before the next listing the reference still exists, but its process is gone.
  const gone = JSON.parse(await addon.operateWindow('window.activate', photo));
  assert.deepEqual(gone, {
    success: false, action: 'window.activate', windowId: photo, code: 'WINDOW_INVALID',
    message: '目标应用已经退出或重新启动，请重新调用 window.list',
  });

  const after = await list();
  const newPhoto = byTitle(after, 'Photo')[0];
  assert.equal(newPhoto.processId, 212);
  assert.notEqual(newPhoto.windowId, photo);
  assert.equal(byTitle(after, 'Notes.txt')[0].windowId, notes, 'other applications keep their ids');
  for (const old of [photo, otherDesktop]) {
    assert.deepEqual(JSON.parse(await addon.operateWindow('window.minimize', old)), {
      success: false, action: 'window.minimize', windowId: old, code: 'WINDOW_INVALID',
      message: 'windowId 已失效，请重新调用 window.list',
    });
  }
});

test('an application without a launch date gets new ids at every listing', async () => {
  const world = fixture('desktop.json');
  delete world.applications[1].launchDate;
  simulation.loadWorld(world);
  const first = await list('{"appId": "com.example.viewer"}');
  const second = await list('{"appId": "com.example.viewer"}');
  assert.equal(first.length, 2);
  for (let i = 0; i < first.length; i += 1) assert.notEqual(second[i].windowId, first[i].windowId);
});

test('a window that closed keeps its id until the next listing, which drops it', async () => {
  load('desktop.json');
  const photo = byTitle(await list(), 'Photo')[0].windowId;
  simulation.applyChanges([{ removeElement: 'viewer-photo' }, { removeServerWindow: 21 }]);
  const closed = JSON.parse(await addon.operateWindow('window.minimize', photo));
  assert.equal(closed.code, 'WINDOW_INVALID');
  assert.equal(closed.message, '目标窗口已经关闭或无法继续访问');
  assert.equal(byTitle(await list(), 'Photo').length, 0);
  assert.equal(JSON.parse(await addon.operateWindow('window.minimize', photo)).message,
    'windowId 已失效，请重新调用 window.list');
});
