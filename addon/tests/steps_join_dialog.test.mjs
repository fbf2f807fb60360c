// "open-client-join-dialog" when the home page does not expose its join entry: the verified
// layout point of 3.46 and 3.47 clients, clicked only after a hit test vouched for it.
import assert from 'node:assert/strict';
import test from 'node:test';

import { simulation } from './helpers/addon.mjs';
import { assertNoInput, inputsSince, loadShareFixture, meetingFixture, runStep, shareFixture } from './fixtures/share/steps.mjs';

const joinDialog = shareFixture('session').reactions[0].do;

function homeWithoutEntry(version, width, hitElement) {
  const world = meetingFixture('home');
  world.bundles[0].shortVersion = version;
  const homeWindow = world.applications[0].element.children[1];
  homeWindow.frame = [0, 25, width, 700];
  homeWindow.children[0].children = [hitElement];
  world.reactions = [{ on: { click: hitElement.id }, do: joinDialog }];
  return world;
}

// The entry drawn as an image that says what it is: the tree search for the entry button
// misses it, the hit test at the layout point finds it.
const icon = { id: 'entry-icon', role: 'AXImage', description: '加入会议', frame: [150, 200, 120, 80] };
const unlabelledIcon = { id: 'entry-icon', role: 'AXImage', frame: [150, 200, 120, 80] };
const otherButton = { id: 'entry-icon', role: 'AXButton', title: '快速会议', frame: [150, 200, 120, 80] };

test('the verified home point', async (t) => {
  const cases = [
    ['3.47: clicked at (210, 235) after the hit test', homeWithoutEntry('3.47.1', 1000, icon),
      { success: true, method: 'verified 3.46/3.47 home point', clicks: ['210,235'] }],
    ['the point hits an unlabelled image: it may be anything, so nothing is clicked',
      homeWithoutEntry('3.47.1', 1000, unlabelledIcon), { message: '无法安全确认腾讯会议首页入会入口', hitTexts: [] }],
    ['3.48: no verified layout', homeWithoutEntry('3.48.0', 1000, icon),
      { message: '当前腾讯会议版本未暴露可验证的入会入口', appVersion: '3.48.0' }],
    ['a home window 899 wide', homeWithoutEntry('3.47.1', 899, icon), { message: '腾讯会议首页尺寸不符合已验证布局' }],
    ['the point hits a button labelled otherwise', homeWithoutEntry('3.47.1', 1000, otherButton),
      { message: '无法安全确认腾讯会议首页入会入口', hitTexts: ['快速会议'] }],
  ];
  for (const [name, world, expected] of cases) {
    await t.test(name, async () => {
      loadShareFixture(world);
      simulation.clearRecords();
      const result = await runStep('open-client-join-dialog', undefined, 8000);
      const d = result.joinDialogDiagnostics;
      if (expected.success) {
        assert.deepEqual([result.success, result.method], [true, expected.method]);
        assert.deepEqual(inputsSince().clicks, expected.clicks);
        return;
      }
      assert.deepEqual([result.success, result.error.code, result.error.message],
        [false, 'CLIENT_JOIN_DIALOG_TRIGGER_FAILED', expected.message]);
      if (expected.appVersion) assert.equal(d.appVersion, expected.appVersion);
      if (expected.hitTexts) assert.deepEqual(d.hitTexts, expected.hitTexts);
      assertNoInput();
    });
  }
});
