// getTencentMeetingState through the real module against the simulated meeting client worlds.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { addon, simulation } from './helpers/addon.mjs';

const fixture = (name) =>
  JSON.parse(fs.readFileSync(new URL(`./fixtures/meeting/${name}.json`, import.meta.url), 'utf8'));

async function meetingState(world, timeout) {
  simulation.loadWorld(world);
  return JSON.parse(await (timeout === undefined ? addon.getTencentMeetingState() : addon.getTencentMeetingState(timeout)));
}

const base = {
  installed: true, processFound: true, pid: 4100, appVersion: '3.21.5', sharing: false,
  sharePickerOpen: false, computerAudioPromptOpen: false, homePageOpen: false, stateSnapshotComplete: true,
};
const controls = ['audio-control', 'video-control', 'share-control', 'member-control', 'chat-control', 'end-meeting-control'];
const identity = { meetingSessionId: '4100:1765000000250000:812', meetingCode: '123456789' };

const cases = [
  ['home', { windowTitles: ['腾讯会议'], signals: ['home-screen'], inMeeting: false, homePageOpen: true, status: 'waiting-for-join' }],
  ['join_dialog', { windowTitles: ['腾讯会议', '加入会议'], signals: [], inMeeting: false, status: 'waiting-for-join' }],
  ['join_dialog_invalid_code', {
    windowTitles: ['腾讯会议', '加入会议'], signals: [], inMeeting: false, status: 'waiting-for-join',
    joinFailure: { code: 'MEETING_CODE_INVALID', message: '腾讯会议提示会议号无效，请检查会议号后重试', meetingCode: '123456789' },
  }],
  ['joining', { windowTitles: ['腾讯会议'], signals: ['wemeet://page/inmeeting', 'joining-screen'], inMeeting: false, status: 'joining' }],
  ['in_meeting', { windowTitles: ['腾讯会议'], signals: ['wemeet://page/inmeeting', ...controls], inMeeting: true, status: 'in-meeting', ...identity }],
  ['floating_speaker', { windowTitles: [], signals: ['float-speaking-window'], inMeeting: true, status: 'in-meeting' }],
  ['audio_prompt', { windowTitles: [], signals: ['computer-audio-prompt'], inMeeting: true, computerAudioPromptOpen: true, status: 'in-meeting-awaiting-audio' }],
  ['sharing', {
    windowTitles: ['腾讯会议', 'screen_share_tracker'], signals: ['wemeet://page/inmeeting', ...controls, 'screen-share-tracker'],
    inMeeting: true, sharing: true, status: 'sharing', ...identity,
  }],
  ['details_panel', { windowTitles: ['腾讯会议'], signals: ['wemeet://page/inmeeting', ...controls], inMeeting: true, status: 'in-meeting', ...identity }],
  ['details_panel_duplicated', { windowTitles: ['腾讯会议'], signals: ['wemeet://page/inmeeting', ...controls], inMeeting: true, status: 'in-meeting', meetingSessionId: identity.meetingSessionId }],
  ['details_panel_half_drawn', { windowTitles: ['腾讯会议'], signals: ['wemeet://page/inmeeting', ...controls], inMeeting: true, status: 'in-meeting', meetingSessionId: identity.meetingSessionId }],
  ['details_panel_detached', { windowTitles: ['腾讯会议', '会议详情'], signals: ['wemeet://page/inmeeting', ...controls], inMeeting: true, status: 'in-meeting', ...identity }],
];

test('each meeting world gives its state, keys in order', async (t) => {
  for (const [name, expected] of cases) {
    await t.test(name, async () => {
      const state = await meetingState(fixture(name));
      const diagnostics = state.stateReadDiagnostics;
      assert.equal(diagnostics.attempts, 1);
      assert.equal(diagnostics.recovered, false);
      delete state.stateReadDiagnostics;
      assert.deepEqual(state, { ...base, ...expected });
      assert.deepEqual(Object.keys(state), [
        'installed', 'processFound', 'pid', 'appVersion', 'windowTitles', 'signals', 'inMeeting', 'sharing',
        'sharePickerOpen', 'computerAudioPromptOpen', 'homePageOpen', 'stateSnapshotComplete', 'status',
        ...Object.keys(expected).filter((key) => ['joinFailure', 'meetingSessionId', 'meetingCode'].includes(key)),
      ]);
    });
  }
});

test('not installed and not running', async () => {
  assert.deepEqual(await meetingState({}), {
    installed: false, processFound: false, status: 'not-running', inMeeting: false, sharing: false,
  });
  const installedOnly = fixture('home');
  delete installedOnly.applications;
  delete installedOnly.frontmost;
  assert.deepEqual(await meetingState(installedOnly), {
    installed: true, processFound: false, status: 'not-running', inMeeting: false, sharing: false,
  });
});

test('running without accessibility permission, and not answering', async (t) => {
  for (const [error, attempts, minimumMs] of [[-25211, 1, 0], [-25204, 3, 400]]) {
    await t.test(`error ${error}`, async () => {
      const world = fixture('in_meeting');
      world.applications[0].accessError = error;
      const started = performance.now();
      const state = await meetingState(world);
      const elapsed = performance.now() - started;
      assert.ok(elapsed >= minimumMs && elapsed < minimumMs + 600, `took ${elapsed} ms`);
      assert.deepEqual(Object.keys(state), ['installed', 'processFound', 'pid', 'appVersion', 'stateReadDiagnostics', 'accessibilityError', 'status']);
      assert.equal(state.status, 'error');
      assert.equal(state.accessibilityError, error);
      const { elapsedMs, ...diagnostics } = state.stateReadDiagnostics;
      assert.ok(elapsedMs >= minimumMs, `elapsedMs ${elapsedMs}`);
      assert.deepEqual(diagnostics, {
        attribute: 'AXRole', pid: 4100, attempts, recovered: false, stage: 'copy-attribute', lastError: error, firstError: error,
      });
    });
  }
});

test('a hung client ends the readable check within its own second, inside a longer operation', async () => {
  const world = fixture('in_meeting');
  world.applications[0].hung = true;
  const started = performance.now();
  const state = await meetingState(world, 3000);
  const elapsed = performance.now() - started;
  assert.ok(elapsed >= 950 && elapsed < 1800, `took ${elapsed} ms`);
  assert.equal(state.status, 'error');
  assert.equal(state.accessibilityError, -25204);
  assert.equal(state.stateReadDiagnostics.stage, 'execution-stopped');
});

test('the client\'s version is read from its bundle afresh on every call', async () => {
  simulation.loadWorld(fixture('in_meeting'));
  // [the client's bundle as it is on the disk now, the version reported]
  const cases = [
    [[], '3.21.5'],
    [[{ updateBundle: { bundleId: 'com.tencent.meeting', shortVersion: '3.22.0' } }], '3.22.0'],
    [[{ updateBundle: { bundleId: 'com.tencent.meeting' } }], undefined],
  ];
  for (const [changes, version] of cases) {
    simulation.applyChanges(changes);
    const state = JSON.parse(await addon.getTencentMeetingState());
    assert.deepEqual([state.appVersion, state.status], [version, 'in-meeting']);
  }
});
