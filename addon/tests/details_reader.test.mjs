// "read-meeting-identity" through the real module on the simulated client: a panel that already
// shows is read and left alone; otherwise one verified entry is pressed or clicked at most once,
// the code read and the panel closed again; every refusal leaves the client without input.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { addon, assertRejects, delay, messages, simulation } from './helpers/addon.mjs';
import { assertNoInput, inputsSince, meetingFixture, runStep } from './fixtures/share/steps.mjs';

const messageOf = {
  'panel-incomplete': '已有详情字段尚未完整出现，未重复切换面板',
  'panel-unverified': '无法确认会议详情面板的来源或完整性，未继续点击',
  'open-button-unavailable': '未找到当前会议唯一的“会议详情”入口，未尝试其他按钮',
  'open-input-failed': '未能打开会议详情，未重复点击',
};

function byId(node, id) {
  if (node.id === id) return node;
  for (const child of node.children ?? []) {
    const found = byId(child, id);
    if (found) return found;
  }
  return undefined;
}

// The title-bar world of fixtures/details, changed for one situation.
function titleBarWorld(edit = () => {}) {
  const world = JSON.parse(fs.readFileSync(new URL('./fixtures/details/titlebar.json', import.meta.url), 'utf8'));
  const app = world.applications[0].element;
  edit({ world, element: (id) => byId(app, id) });
  return world;
}
const withoutButton = ({ element }) => { element('title-bar').children = []; };

// A copy of an element definition whose ids carry a prefix (ids are unique in a world).
function renamed(definition, prefix) {
  const copy = structuredClone(definition);
  (function rename(node) {
    if (node.id) node.id = prefix + node.id;
    for (const child of node.children ?? []) rename(child);
  })(copy);
  return copy;
}

// The client builds a new main window (same place, same window-server window) with the panel
// in it, instead of adding the panel to the window it had.
const rebuildsMainWindow = ({ world, element }) => {
  const panel = world.reactions[0].do[0].addElement.element;
  const rebuilt = renamed(element('main-window'), 're-');
  byId(rebuilt, 're-layout').children.push(panel);
  world.reactions[0].do = [
    { removeElement: 'main-window' },
    { addElement: { parent: 'meeting-app', element: rebuilt } },
    { set: { element: 'meeting-app', attribute: 'AXFocusedWindow', value: { type: 'element', ref: 're-main-window' } } },
  ];
};

// The details panel of details_panel_detached.json, in its own window over the main window.
const detachedPanelWindow = () => renamed(meetingFixture('details_panel_detached').applications[0].element.children
  .find((window) => window.id === 'details-window'), 'detached-');

const escape = { keyCode: 53, flags: 0, pid: 4100 };
const none = { presses: [], clicks: [], scrolls: [], keys: [] };

// [name, world, expected]: the result's outcome, the diagnostics keys named (undefined: absent),
// the input the client received, and optionally the number of hit tests and the least duration.
const cases = [
  ['panel already open: read and retained, nothing touched', meetingFixture('details_panel'), {
    success: true,
    diagnostics: { openedByThisCall: false, panelOpened: true, phase: 'complete', panelRetained: true,
      mainWindowFocusRequested: undefined, panelCloseRequested: undefined },
    input: none, hitTests: 0,
  }],
  ['half-drawn panel: awaited for 2 s, never clicked', meetingFixture('details_panel_half_drawn'), {
    phase: 'panel-incomplete',
    diagnostics: { openedByThisCall: false, panelOpened: false, mainWindowFocusRequested: undefined },
    input: none, atLeastMs: 1900,
  }],
  ['two panels: unverifiable, nothing touched', meetingFixture('details_panel_duplicated'), {
    phase: 'panel-unverified',
    diagnostics: { openedByThisCall: false, panelOpened: false, mainWindowFocusRequested: undefined },
    input: none, hitTests: 0,
  }],
  ['two "会议详情" buttons: ambiguous, no hit test, nothing pressed', titleBarWorld(({ element }) => {
    element('toolbar').children.push({ id: 'details-button-2', role: 'AXButton', title: '会议详情',
      frame: [960, 840, 64, 56], actions: ['AXPress'] });
  }), {
    phase: 'open-button-unavailable',
    diagnostics: { detailsWindowActivated: true, entryLookup: undefined, openInputAttempted: undefined },
    input: none, hitTests: 0,
  }],
  ['main window 700×440 without the button in the tree: no hit test, no fallback', titleBarWorld((edit) => {
    withoutButton(edit);
    edit.element('main-window').frame = [200, 100, 700, 440];
  }), {
    phase: 'open-button-unavailable',
    diagnostics: { entryLookup: 'read-only-titlebar-hit-test', fallbackHitError: undefined },
    input: none, hitTests: 0,
  }],
  ['the fallback position lands on the text "聊天": rejected', titleBarWorld(({ element }) => {
    element('title-bar').children = [{ id: 'title-chat', role: 'AXStaticText', value: '聊天', frame: [270, 110, 60, 20] }];
  }), {
    phase: 'open-button-unavailable',
    diagnostics: { entryLookup: 'read-only-titlebar-hit-test', fallbackHitError: 0, fallbackHitRole: 'AXStaticText',
      fallbackHitTexts: ['聊天'], fallbackHitBelongsToMeetingWindow: true, openInputAttempted: undefined },
    input: none, hitTests: 4,
  }],
  ['another application takes focus right before the input', titleBarWorld(({ world }) => {
    world.applications.push({ pid: 300, bundleId: 'com.apple.finder', name: 'Finder', element: { id: 'finder-app' } });
    // The second focus request (right before the input) finds the client refusing to come forward.
    world.reactions.push({ on: { set: { element: 'main-window', attribute: 'AXFocused' } }, skip: 1,
      do: [{ updateApplication: { pid: 4100, activation: 'refuse' } }, { frontmost: 300 }] });
  }), {
    phase: 'open-input-failed',
    diagnostics: { detailsWindowActivated: true, frontmostAfterInitialActivation: true, inputApplicationActivated: false,
      openInputAttempted: false, openInputMethod: undefined, openedByThisCall: false },
    input: none,
  }],
  ['a "会议详情" button hit in a container whose identifier does not read: not pressed, no fallback', titleBarWorld(({ world, element }) => {
    // Hidden from the tree; the hit tests at x+120 and x+160 reach the button, x+80 the blank title bar.
    element('title-bar').attributes = { AXChildren: [] };
    element('title-bar').children = [{ id: 'title-card', role: 'AXGroup', frame: [300, 104, 90, 32],
      children: element('title-bar').children }];
    world.faults = [{ element: 'title-card', attribute: 'AXIdentifier', error: -25204, count: -1 }];
  }), {
    phase: 'open-button-unavailable',
    diagnostics: { entryLookup: 'read-only-titlebar-hit-test', fallbackHitError: undefined, openInputAttempted: undefined },
    input: none, hitTests: 3,
  }],
  ['a window over the main window whose frame does not read: it may hold the panel, nothing touched', titleBarWorld(({ world }) => {
    const window = detachedPanelWindow();
    world.applications[0].element.children.push(window);
    world.faults = [{ element: window.id, attribute: 'AXPosition', error: -25204, count: -1 }];
  }), {
    phase: 'panel-unverified',
    diagnostics: { openedByThisCall: false, panelOpened: false, mainWindowFocusRequested: undefined },
    input: none, hitTests: 0,
  }],
  ['the client rebuilds its main window as the panel opens: the panel is found there and closed', titleBarWorld(rebuildsMainWindow), {
    success: true,
    diagnostics: { openedByThisCall: true, panelOpened: true, phase: 'complete', openInputMethod: 'AXPress',
      panelCloseRequested: true, panelClosed: true, panelCloseFailure: undefined },
    input: { ...none, presses: ['details-button'], keys: [escape] }, hitTests: 0,
  }],
  ['the panel stays open after Escape: the close is reported as failed, the code stands', titleBarWorld(({ world }) => {
    world.reactions = world.reactions.filter((reaction) => !reaction.on.key);
  }), {
    success: true,
    diagnostics: { openedByThisCall: true, panelCloseRequested: true, panelClosed: false,
      panelCloseFailure: 'panel-still-open' },
    input: { ...none, presses: ['details-button'], keys: [escape] }, hitTests: 0,
  }],
  ['the button in the tree: pressed once, read, closed with Escape', titleBarWorld(), {
    success: true,
    diagnostics: { openedByThisCall: true, panelOpened: true, phase: 'complete', mainWindowFocusRequested: true,
      detailsWindowActivated: true, freshMainWindowFound: true, mainWindowReferenceStable: true,
      mainWindowReferenceRefreshed: true, entryLookup: undefined, inputApplicationActivated: true,
      focusedWindowMatches: true, openInputAttempted: true, openInputMethod: 'AXPress', panelRetained: undefined,
      panelCloseRequested: true, panelClosed: true, panelCloseFailure: undefined },
    input: { ...none, presses: ['details-button'], keys: [escape] }, hitTests: 0,
  }],
  ['the button only reachable by hit test: pressed once', titleBarWorld(({ element }) => {
    element('title-bar').attributes = { AXChildren: [] };
  }), {
    success: true,
    diagnostics: { entryLookup: 'read-only-titlebar-hit-test', openInputMethod: 'AXPress', openedByThisCall: true,
      fallbackHitError: undefined, panelClosed: true },
    input: { ...none, presses: ['details-button'], keys: [escape] }, hitTests: 3,
  }],
  ['blank title bar at the verified position: one click at (290, 120)', titleBarWorld(withoutButton), {
    success: true,
    diagnostics: { entryLookup: 'verified-titlebar-position', fallbackHitRole: 'AXGroup', fallbackHitTexts: [],
      fallbackHitBelongsToMeetingWindow: true, openInputMethod: 'verified titlebar HID click',
      openedByThisCall: true, panelClosed: true },
    // three title-bar hit tests, the position verified before and again right before the click,
    // and the click's own two system-wide hit tests
    input: { ...none, clicks: ['290,120'], keys: [escape] }, hitTests: 7,
  }],
  ['a window of another application floats over the verified position: no click, the check named', titleBarWorld((edit) => {
    withoutButton(edit);
    // An always-on-top recorder bar: it stays in front whenever the client comes forward.
    edit.world.applications.push({ pid: 5200, bundleId: 'com.example.recorder', name: 'Recorder', element: {
      id: 'recorder-app', children: [{ id: 'recorder-bar', role: 'AXWindow', frame: [250, 104, 160, 32], children: [
        { id: 'recorder-stop', role: 'AXButton', title: '停止录制', frame: [250, 104, 160, 32], actions: ['AXPress'] }] }] } });
    edit.world.windowServer.unshift({ number: 900, ownerPid: 5200, ownerName: 'Recorder', layer: 3, bounds: [250, 104, 160, 32] });
    edit.world.reactions.push({ on: { activation: { pid: 4100 } }, repeat: true, do: [{ raise: 'recorder-bar' }] });
  }), {
    phase: 'open-input-failed',
    diagnostics: { entryLookup: 'verified-titlebar-position', fallbackHitRole: 'AXGroup', fallbackHitBelongsToMeetingWindow: true,
      openInputAttempted: true, openInputMethod: undefined, openedByThisCall: false },
    inputCheck: { outcome: 'refused', failedCheck: 'hit-other-application' },
    // the client's own hit tests see only its windows; the click's system-wide one sees the bar
    input: none, hitTests: 6,
  }],
];

test('read-meeting-identity', async (t) => {
  for (const [name, world, expected] of cases) {
    await t.test(name, async () => {
      simulation.loadWorld(world);
      simulation.clearRecords();
      const started = performance.now();
      const result = await runStep('read-meeting-identity', undefined, 8000);
      const elapsed = performance.now() - started;
      const d = result.identityReadDiagnostics;

      assert.equal(result.step, 'read-meeting-identity');
      if (expected.success) {
        assert.deepEqual([result.success, result.meetingCode, result.identitySource, result.error],
          [true, '123456789', 'meeting-details', undefined]);
      } else {
        assert.deepEqual([result.success, result.meetingCode, d.phase], [false, undefined, expected.phase]);
        assert.deepEqual(result.error, { code: 'MEETING_IDENTITY_UNAVAILABLE', message: messageOf[expected.phase] });
      }
      const named = Object.fromEntries(Object.keys(expected.diagnostics).map((key) => [key, d[key]]));
      assert.deepEqual(named, expected.diagnostics);
      assert.deepEqual(inputsSince(), expected.input);
      if ('inputCheck' in expected) assert.deepEqual(result.inputCheckDiagnostics, expected.inputCheck);
      if (expected.hitTests !== undefined)
        assert.equal(JSON.parse(simulation.callCounts()).copyElementAtPosition ?? 0, expected.hitTests);
      if (expected.atLeastMs !== undefined) assert.ok(elapsed >= expected.atLeastMs, `took ${elapsed} ms`);
    });
  }
});

test('a stop during the wait for a half-drawn panel rejects at once and leaves no input', async (t) => {
  const stops = [
    ['timeout', 'RPA_TIMEOUT', () => runStep('read-meeting-identity', undefined, 600), 600],
    ['cancellation', 'RPA_CANCELLED', () => {
      const pending = runStep('read-meeting-identity', undefined, 8000);
      delay(600).then(() => addon.cancelPendingOperations());
      return pending;
    }, 600],
  ];
  for (const [name, code, start, stopAtMs] of stops) {
    await t.test(name, async () => {
      simulation.loadWorld(meetingFixture('details_panel_half_drawn'));
      simulation.clearRecords();
      const started = performance.now();
      await assertRejects(start(), code, messages[code]);
      const elapsed = performance.now() - started;
      assert.ok(elapsed >= stopAtMs - 50 && elapsed < stopAtMs + 400, `settled after ${elapsed} ms`);
      assertNoInput();
    });
  }
});
