// operateWindow through the real module: each action verified against the simulated desktop,
// "changed" only when something had to change, and every failure code through a refusal.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { addon, simulation } from './helpers/addon.mjs';

const fixture = () => JSON.parse(fs.readFileSync(new URL('./fixtures/windows/desktop.json', import.meta.url), 'utf8'));

// Loads the desktop (top-level keys of `extra` replace the fixture's, `reactions` are added),
// lists it and answers the window ids by title.
async function desktop(extra = {}) {
  const world = { ...fixture(), ...extra, reactions: [...fixture().reactions, ...(extra.reactions ?? [])] };
  simulation.loadWorld(world);
  const windows = JSON.parse(await addon.listWindows('{"includeToolWindows": true}')).windows;
  return Object.fromEntries(windows.filter((w) => w.title).map((w) => [w.title, w.windowId]));
}

const operate = async (action, windowId) => JSON.parse(await addon.operateWindow(action, windowId));
const state = (id) => JSON.parse(simulation.elementState(id));
const frontmost = () => JSON.parse(simulation.desktopState()).frontmost;
const frameOf = (id) => {
  const { AXPosition: p, AXSize: s } = state(id).attributes;
  return [p.x, p.y, s.width, s.height];
};
const performed = (name) => JSON.parse(simulation.callLog()).filter((c) => c.call === 'performAction' && c.name === name);

function assertSuccess(result, action, windowId, changed) {
  assert.deepEqual(result, { success: true, action, windowId, changed }, JSON.stringify(result));
  assert.deepEqual(Object.keys(result), ['success', 'action', 'windowId', 'changed']);
}

function assertFailure(result, action, windowId, code, message) {
  assert.deepEqual(result, { success: false, action, windowId, code, message }, JSON.stringify(result));
  assert.deepEqual(Object.keys(result), ['success', 'action', 'windowId', 'code', 'message']);
}

const messages = {
  invalidId: 'windowId 已失效，请重新调用 window.list',
  notAccessible: '目标窗口当前没有可操作的辅助功能节点；若窗口位于其他桌面，请先切换后重新枚举',
  appGone: '目标应用已经退出或重新启动，请重新调用 window.list',
  ownWindow: '不能通过 RPA 操作当前应用自身窗口',
  windowGone: '目标窗口已经关闭或无法继续访问',
  unminimize: '目标窗口无法从最小化状态恢复',
  activation: '系统未允许目标窗口成为前台窗口',
  minimize: '目标窗口不支持最小化',
  screenArea: '无法读取目标窗口或所在屏幕的可用区域',
  resize: '目标窗口不支持调整为屏幕可用区域大小',
  restore: '未能恢复最大化前的窗口位置和大小',
  closeButton: '目标窗口没有可用的关闭按钮',
  closeNotConfirmed: '已发送关闭请求，但窗口仍存在；应用可能正在等待保存或其他用户确认',
  unknownAction: '未知的 macOS 窗口动作',
};

// Undoes a set of AXMinimized (or a frame) as an application that refuses it would.
const revert = (attribute, value, reset) => ({
  on: { set: { element: 'editor-doc', attribute, ...(value === undefined ? {} : { value }) } },
  repeat: true,
  do: [{ set: { element: 'editor-doc', attribute, value: reset } }],
});

test('activate: brings a background window forward; an already active window is left alone', async () => {
  const ids = await desktop();
  assertSuccess(await operate('window.activate', ids.Photo), 'window.activate', ids.Photo, true);
  assert.equal(frontmost(), 202);
  assert.equal(state('viewer').attributes.AXFocusedWindow.ref, 'viewer-photo');
  assert.equal(performed('AXRaise').length, 1);

  simulation.clearRecords();
  assertSuccess(await operate('window.activate', ids.Photo), 'window.activate', ids.Photo, false);
  assert.equal(performed('AXRaise').length, 0, 'nothing is raised when already active');

  // Another window of the frontmost application is not "already active".
  simulation.applyChanges([{ frontmost: 201 }]);
  assertSuccess(await operate('window.activate', ids.Palette), 'window.activate', ids.Palette, true);
  assert.equal(state('editor').attributes.AXFocusedWindow.ref, 'editor-palette');
});

test('activate: a minimized window of a hidden application is restored and shown', async () => {
  const ids = await desktop();
  simulation.applyChanges([
    { set: { element: 'viewer-photo', attribute: 'AXMinimized', value: true } },
    { updateApplication: { pid: 202, hidden: true } },
  ]);
  assertSuccess(await operate('window.activate', ids.Photo), 'window.activate', ids.Photo, true);
  assert.equal(state('viewer-photo').attributes.AXMinimized, false);
  assert.equal(JSON.parse(simulation.desktopState()).applications[1].hidden, false);
  assert.equal(frontmost(), 202);
});

test('activate falls back to the workspace request: activateFromApplication from macOS 14, activateWithOptions before', async () => {
  for (const extra of [{ osMajorVersion: 13 }, { osMajorVersion: 14 }]) {
    const ids = await desktop(extra);
    // The system-wide focus request is refused; the workspace activation must do it.
    simulation.injectFault({ element: 'system-wide', attribute: 'AXFocusedApplication', call: 'set', error: -25200 });
    assertSuccess(await operate('window.activate', ids.Photo), 'window.activate', ids.Photo, true);
    const counts = JSON.parse(simulation.callCounts());
    assert.equal(counts.activateApplicationFromApplication ?? 0, extra.osMajorVersion >= 14 ? 1 : 0);
    assert.equal(counts.activateApplicationWithOptions ?? 0, extra.osMajorVersion >= 14 ? 0 : 1);
  }
});

test('minimize, then minimize again', async () => {
  const ids = await desktop();
  assertSuccess(await operate('window.minimize', ids['Notes.txt']), 'window.minimize', ids['Notes.txt'], true);
  assert.equal(state('editor-doc').attributes.AXMinimized, true);
  assertSuccess(await operate('window.minimize', ids['Notes.txt']), 'window.minimize', ids['Notes.txt'], false);
});

test('maximize twice, then restore returns to the frame before the first maximize', async () => {
  const ids = await desktop();
  const notes = ids['Notes.txt'];
  // Primary screen 1440 x 900; its visible frame leaves 25 points of menu bar and a 70-point Dock.
  assertSuccess(await operate('window.maximize', notes), 'window.maximize', notes, true);
  assert.deepEqual(frameOf('editor-doc'), [0, 25, 1440, 805]);
  assertSuccess(await operate('window.maximize', notes), 'window.maximize', notes, false);
  assertSuccess(await operate('window.restore', notes), 'window.restore', notes, true);
  assert.deepEqual(frameOf('editor-doc'), [100, 100, 800, 600]);
  // The saved frame was used up.
  assertSuccess(await operate('window.restore', notes), 'window.restore', notes, false);
});

test('maximize on the second screen uses that screen\'s visible frame in top-left coordinates', async () => {
  const ids = await desktop();
  // Centred at (1800, 50) in accessibility points: on the second screen, which lies higher.
  simulation.applyChanges([
    { set: { element: 'viewer-photo', attribute: 'AXPosition', value: { type: 'point', x: 1600, y: -100 } } },
    { set: { element: 'viewer-photo', attribute: 'AXSize', value: { type: 'size', width: 400, height: 300 } } },
  ]);
  assertSuccess(await operate('window.maximize', ids.Photo), 'window.maximize', ids.Photo, true);
  assert.deepEqual(frameOf('viewer-photo'), [1440, -200, 1280, 1000]);
  assertSuccess(await operate('window.restore', ids.Photo), 'window.restore', ids.Photo, true);
  assert.deepEqual(frameOf('viewer-photo'), [1600, -100, 400, 300]);
});

test('maximize and restore un-minimize first; restore unhides the application', async () => {
  let ids = await desktop();
  simulation.applyChanges([{ set: { element: 'editor-doc', attribute: 'AXMinimized', value: true } }]);
  assertSuccess(await operate('window.maximize', ids['Notes.txt']), 'window.maximize', ids['Notes.txt'], true);
  assert.equal(state('editor-doc').attributes.AXMinimized, false);

  ids = await desktop();
  simulation.applyChanges([{ set: { element: 'editor-doc', attribute: 'AXMinimized', value: true } }]);
  assertSuccess(await operate('window.restore', ids['Notes.txt']), 'window.restore', ids['Notes.txt'], true);
  assert.equal(state('editor-doc').attributes.AXMinimized, false);

  ids = await desktop();
  simulation.applyChanges([{ updateApplication: { pid: 202, hidden: true } }]);
  assertSuccess(await operate('window.restore', ids.Photo), 'window.restore', ids.Photo, true);
  assert.equal(JSON.parse(simulation.desktopState()).applications[1].hidden, false);
  assertSuccess(await operate('window.restore', ids.Photo), 'window.restore', ids.Photo, false);
});

test('close: confirmed when the window goes away, not confirmed while a save sheet holds it', async () => {
  const ids = await desktop();
  assertSuccess(await operate('window.close', ids.Photo), 'window.close', ids.Photo, true);
  assert.equal(state('viewer-photo').valid, false);

  const start = performance.now();
  const held = await operate('window.close', ids['Notes.txt']);
  const elapsed = performance.now() - start;
  assertFailure(held, 'window.close', ids['Notes.txt'], 'WINDOW_CLOSE_NOT_CONFIRMED', messages.closeNotConfirmed);
  assert.ok(elapsed > 900 && elapsed < 3000, `about one second of polling, took ${elapsed} ms`);
  assert.ok(state('editor-doc').children.includes('editor-save-sheet'));
});

test('failures before any action: the reference, the application, the own process, the window', async () => {
  const cases = [
    // [name, how to break it, action, window title (or a literal id), code, message]
    ['no id', null, 'window.activate', undefined, 'WINDOW_INVALID', messages.invalidId],
    ['empty id', null, 'window.activate', '', 'WINDOW_INVALID', messages.invalidId],
    ['unknown id', null, 'window.close', 'mac_00000000-0000-4000-8000-000000000000', 'WINDOW_INVALID', messages.invalidId],
    ['window-server only', null, 'window.activate', 'Other Desktop', 'WINDOW_NOT_ACCESSIBLE', messages.notAccessible],
    ['application quit', [{ quit: 202 }], 'window.minimize', 'Photo', 'WINDOW_INVALID', messages.appGone],
    ['pid reused by another application', [{ quit: 202 }, { launch: { pid: 202, bundleId: 'com.example.other' } }],
      'window.minimize', 'Photo', 'WINDOW_INVALID', messages.appGone],
    ['application terminated', [{ updateApplication: { pid: 202, terminated: true } }],
      'window.minimize', 'Photo', 'WINDOW_INVALID', messages.appGone],
    ['the addon\'s own process', { ownPid: 202 }, 'window.minimize', 'Photo', 'WINDOW_OPERATION_UNSUPPORTED',
      messages.ownWindow],
    ['window element gone', [{ invalidate: 'viewer-photo' }], 'window.minimize', 'Photo', 'WINDOW_INVALID',
      messages.windowGone],
    ['unknown action', null, 'window.fullscreen', 'Photo', 'CAPABILITY_NOT_IMPLEMENTED', messages.unknownAction],
    ['no action', null, undefined, 'Photo', 'CAPABILITY_NOT_IMPLEMENTED', messages.unknownAction],
    ['action in other case', null, 'Window.Close', 'Photo', 'CAPABILITY_NOT_IMPLEMENTED', messages.unknownAction],
  ];
  for (const [name, breakIt, action, title, code, message] of cases) {
    const ids = await desktop(breakIt && !Array.isArray(breakIt) ? breakIt : {});
    if (Array.isArray(breakIt)) simulation.applyChanges(breakIt);
    const windowId = title === undefined || !(title in ids) ? title : ids[title];
    simulation.clearRecords();
    const result = JSON.parse(await addon.operateWindow(action, windowId));
    assertFailure(result, action ?? '', windowId ?? '', code, message);
    const counts = JSON.parse(simulation.callCounts());
    assert.equal((counts.setAttributeValue ?? 0) + (counts.performAction ?? 0), 0, `${name}: nothing was changed`);
  }
});

test('failures of the actions themselves, each through a refusal of the simulated desktop', async () => {
  const minimized = [{ set: { element: 'editor-doc', attribute: 'AXMinimized', value: true } }];
  const cases = [
    // [name, world changes, changes after listing, action, code, message]
    ['activate: stays minimized', { reactions: [revert('AXMinimized', false, true)] }, minimized,
      'window.activate', 'WINDOW_OPERATION_FAILED', messages.unminimize],
    ['maximize: stays minimized', { reactions: [revert('AXMinimized', false, true)] }, minimized,
      'window.maximize', 'WINDOW_OPERATION_FAILED', messages.unminimize],
    ['restore: stays minimized', { reactions: [revert('AXMinimized', false, true)] }, minimized,
      'window.restore', 'WINDOW_OPERATION_FAILED', messages.unminimize],
    ['activate: refused by the system', null, [{ frontmost: 202 }, { updateApplication: { pid: 201, activation: 'refuse' } }],
      'window.activate', 'WINDOW_ACTIVATION_DENIED', messages.activation],
    ['minimize: refused by the window', { reactions: [revert('AXMinimized', true, false)] }, null,
      'window.minimize', 'WINDOW_OPERATION_UNSUPPORTED', messages.minimize],
    ['maximize: no screens', { screens: [] }, null, 'window.maximize', 'WINDOW_OPERATION_UNSUPPORTED', messages.screenArea],
    ['maximize: frame unreadable', null, [{ removeAttribute: { element: 'editor-doc', attribute: 'AXSize' } }],
      'window.maximize', 'WINDOW_OPERATION_UNSUPPORTED', messages.screenArea],
    ['maximize: fixed size', { reactions: [revert('AXSize', undefined, { type: 'size', width: 800, height: 600 })] }, null,
      'window.maximize', 'WINDOW_OPERATION_UNSUPPORTED', messages.resize],
    ['close: no close button', null, [{ removeAttribute: { element: 'editor-doc', attribute: 'AXCloseButton' } }],
      'window.close', 'WINDOW_OPERATION_UNSUPPORTED', messages.closeButton],
  ];
  for (const [name, world, changes, action, code, message] of cases) {
    const ids = await desktop(world ?? {});
    if (changes) simulation.applyChanges(changes);
    const result = await operate(action, ids['Notes.txt']);
    assertFailure(result, action, ids['Notes.txt'], code, message);
    assert.deepEqual(JSON.parse(simulation.desktopState()).errors, [], name);
  }
});

test('activation ignored by the application is denied after every route was tried', async () => {
  const ids = await desktop();
  simulation.applyChanges([{ updateApplication: { pid: 202, activation: 'ignore' } }]);
  const result = await operate('window.activate', ids.Photo);
  assertFailure(result, 'window.activate', ids.Photo, 'WINDOW_ACTIVATION_DENIED', messages.activation);
  const counts = JSON.parse(simulation.callCounts());
  assert.equal(counts.activateApplicationFromApplication, 1);
  assert.equal(counts.activateApplicationWithOptions, 1);
  assert.equal(counts.setFrontProcessWithOptions, 1);
  assert.equal(frontmost(), 201);
});

test('a failed maximize puts the frame back and saves nothing; restore then has nothing to do', async () => {
  const ids = await desktop({ reactions: [revert('AXSize', undefined, { type: 'size', width: 800, height: 600 })] });
  const notes = ids['Notes.txt'];
  assert.equal((await operate('window.maximize', notes)).code, 'WINDOW_OPERATION_UNSUPPORTED');
  assert.deepEqual(frameOf('editor-doc'), [100, 100, 800, 600]);
  assertSuccess(await operate('window.restore', notes), 'window.restore', notes, false);
});

test('restore fails when the saved frame cannot be set back', async () => {
  const ids = await desktop();
  const notes = ids['Notes.txt'];
  assertSuccess(await operate('window.maximize', notes), 'window.maximize', notes, true);
  simulation.injectFault({ element: 'editor-doc', attribute: 'AXPosition', call: 'set', error: -25200, count: -1 });
  assertFailure(await operate('window.restore', notes), 'window.restore', notes, 'WINDOW_OPERATION_FAILED', messages.restore);
});

test('close: a close button that cannot be pressed', async () => {
  const ids = await desktop();
  simulation.injectFault({ element: 'viewer-photo-close', action: 'AXPress', error: -25200 });
  assertFailure(await operate('window.close', ids.Photo), 'window.close', ids.Photo, 'WINDOW_OPERATION_UNSUPPORTED',
    messages.closeButton);
  assert.equal(state('viewer-photo').valid, true);
});
