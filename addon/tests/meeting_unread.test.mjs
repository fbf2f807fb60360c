// Meeting reads where an accessibility read failed: a failed read is never taken for an absent
// value. The computer-audio prompt is not declared absent while a window that could show it was
// not read whole; a chat area whose identifier does not read never supplies the meeting code.
// And the value types a real client answers with: attributed strings are text, types the addon
// does not read are answered reads, not failed ones.
import assert from 'node:assert/strict';
import test from 'node:test';

import { addon, simulation } from './helpers/addon.mjs';
import { elementById } from './fixtures/browser/worlds.mjs';
import { inputsSince, meetingFixture, runStep } from './fixtures/share/steps.mjs';

// The in-meeting world, changed for one situation.
function inMeeting(edit = () => {}) {
  const world = meetingFixture('in_meeting');
  edit({ world, app: world.applications[0].element, element: (id) => elementById(world, id) });
  return world;
}

// The prompt of audio_prompt.json (untitled, recognised by its contents) as a second window.
const withPromptWindow = ({ app }) => {
  app.children.push(meetingFixture('audio_prompt').applications[0].element.children.find((w) => w.id === 'audio-prompt'));
};
const fault = (element, attribute) => ({ element, attribute, error: -25204, count: -1 });

test('connect-meeting-computer-audio: a window not read whole may be the prompt', async (t) => {
  const readFailed = { success: false, code: 'MEETING_AUDIO_READ_FAILED', message: '无法完整读取会议音频选择窗口，未执行音频输入' };
  const cases = [
    ['an untitled window whose contents could not be read', inMeeting((edit) => {
      withPromptWindow(edit);
      edit.world.faults = [fault('audio-prompt-body', 'AXChildren')];
    }), { ...readFailed, diagnostics: { accessibilityError: -25204, attribute: 'AXChildren', stage: 'copy-attribute',
      windowCount: 2, matches: 0, readable: false } }],
    ['an untitled window one of whose texts could not be read', inMeeting((edit) => {
      withPromptWindow(edit);
      edit.world.faults = [fault('audio-prompt-body', 'AXIdentifier')];
    }), { ...readFailed, diagnostics: { accessibilityError: -25204, attribute: 'AXIdentifier', stage: 'copy-attribute',
      windowCount: 2, matches: 0, readable: false } }],
    ['the focused window could not be read', inMeeting(({ world }) => {
      world.faults = [fault('meeting-app', 'AXFocusedWindow')];
    }), { ...readFailed, diagnostics: { accessibilityError: -25204, attribute: 'AXFocusedWindow', windowCount: 1,
      matches: 0, readable: false } }],
    // Only inside the meeting window itself is an unreadable part tolerated.
    ['an unreadable part of the meeting window, no other window', inMeeting(({ world }) => {
      world.faults = [fault('chat-panel', 'AXChildren')];
    }), { success: true, method: 'state check', diagnostics: { attribute: 'AXChildren',
      stage: 'no-audio-prompt-on-meeting-window', windowCount: 1, matches: 0, readable: true } }],
  ];
  for (const [name, world, expected] of cases) {
    await t.test(name, async () => {
      simulation.loadWorld(world);
      simulation.clearRecords();
      const result = await runStep('connect-meeting-computer-audio', undefined, 8000);
      assert.equal(result.success, expected.success, JSON.stringify(result));
      if (expected.code) assert.deepEqual(result.error, { code: expected.code, message: expected.message });
      else assert.equal(result.method, expected.method);
      const d = result.audioReadDiagnostics;
      assert.deepEqual(Object.fromEntries(Object.keys(expected.diagnostics).map((key) => [key, d[key]])),
        expected.diagnostics);
      assert.deepEqual(inputsSince().presses, []);
    });
  }
});

test('the meeting code is never read from a chat area whose identifier does not read', async () => {
  const world = inMeeting(({ element }) => {
    // No top-bar code and no panel: only the fallback over the windows' code texts could answer,
    // and the one code left on screen is a chat message's.
    element('layout').children = element('layout').children.filter((child) => child.id !== 'top-bar-code');
    element('chat-panel').children = element('chat-panel').children.filter((child) => child.id === 'chat-message-2');
  });
  for (const faults of [[], [fault('chat-panel', 'AXIdentifier')]]) {
    simulation.loadWorld({ ...world, faults });
    const state = JSON.parse(await addon.getTencentMeetingState());
    assert.deepEqual([state.status, state.inMeeting, state.stateSnapshotComplete, state.meetingCode],
      ['in-meeting', true, faults.length === 0, undefined], JSON.stringify(faults));
  }
});

test('attributed strings are text and unread types are answered reads: the scan stays complete', async () => {
  simulation.loadWorld(inMeeting(({ element }) => {
    element('share-button').title = { type: 'attributedString', text: '共享屏幕' };
    element('end-button').title = { type: 'attributedString', text: '结束会议' };
    element('top-bar-code').value = { type: 'attributedString', text: '会议号：123 456 789' };
    element('mute-button').value = { type: 'unmapped', name: 'CFRange' };
    element('video-button').value = { type: 'unmapped', name: '__NSDate' };
  }));
  const state = JSON.parse(await addon.getTencentMeetingState());
  assert.deepEqual([state.status, state.stateSnapshotComplete, state.meetingCode], ['in-meeting', true, '123456789']);
  for (const signal of ['share-control', 'end-meeting-control']) assert.ok(state.signals.includes(signal), signal);
});

test('the join dialog\'s code field is unique only when every role and identifier was read', async () => {
  const world = meetingFixture('join_dialog_invalid_code');
  const joinFailure = { code: 'MEETING_CODE_INVALID', message: '腾讯会议提示会议号无效，请检查会议号后重试', meetingCode: '123456789' };
  // The name field's identifier does not read: it could be a second code field.
  for (const [faults, expected] of [[[], joinFailure], [[fault('join-name-field', 'AXIdentifier')], undefined]]) {
    simulation.loadWorld({ ...world, faults });
    const state = JSON.parse(await addon.getTencentMeetingState());
    assert.deepEqual(state.joinFailure, expected, JSON.stringify(faults));
  }
});
