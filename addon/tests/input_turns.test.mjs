// Steps that run at once take turns with their input: every gesture's events come whole (a
// hover-click's move, button-down and button-up; a click; a scroll with the pointer move before
// it; a key chord), each button-down right after its own move, on the control its own step
// checked. A cancellation while steps wait for their turn posts nothing more.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { addon, delay, rejectionOf, simulation } from './helpers/addon.mjs';
import { browserFixture } from './fixtures/browser/worlds.mjs';
import { loadShareFixture, meetingWithoutShareButton, runStep, shareFixture } from './fixtures/share/steps.mjs';

const [moved, down, up] = [5, 1, 2];

// The gestures the event log is read into, [kind, events, test], longest first: a move alone is
// a hover-click that a check refused after its pause.
const shapes = [
  ['hover-click', 3, (a, b, c) => isMouse(a, moved) && isMouse(b, down, a) && isMouse(c, up, a)],
  ['scroll', 2, (a, b) => isMouse(a, moved) && b?.kind === 'scroll' && b.x === a.x && b.y === a.y],
  ['click', 2, (a, b) => isMouse(a, down) && isMouse(b, up, a)],
  ['key chord', 2, (a, b) => a.kind === 'keyboard' && a.keyDown && b?.kind === 'keyboard' && !b.keyDown &&
    b.keyCode === a.keyCode && b.flags === a.flags && b.pid === a.pid],
  ['move', 1, (a) => isMouse(a, moved)],
];

function isMouse(event, type, at) {
  return event?.kind === 'mouse' && event.type === type && (!at || (event.x === at.x && event.y === at.y));
}

// The gestures of the log in order; fails at the first event that belongs to no whole gesture.
function gesturesOf(events) {
  const gestures = [];
  for (let at = 0; at < events.length;) {
    const shape = shapes.find(([, , matches]) => matches(...events.slice(at, at + 3)));
    assert.ok(shape, `event ${at} is no whole gesture (another gesture came between): ${JSON.stringify(events)}`);
    const [kind, length] = shape;
    gestures.push({ kind, events: events.slice(at, at + length) });
    at += length;
  }
  return gestures;
}

const loadJson = (url) => JSON.parse(fs.readFileSync(url, 'utf8'));

// The title-bar world of the details reader with the button gone: the verified position click.
function blankTitleBar() {
  const world = loadJson(new URL('./fixtures/details/titlebar.json', import.meta.url));
  const find = (node) => node.id === 'title-bar' ? node : (node.children ?? []).map(find).find(Boolean);
  find(world.applications[0].element).children = [];
  return world;
}

// The picker whose list exposes only the cards it shows: scrolled, then the card clicked.
function pickerShowingSomeCards() {
  const world = shareFixture('picker');
  const picker = world.applications[0].element.children.find((c) => c.id === 'share-picker');
  picker.children.find((c) => c.id === 'app-list').scrollArea = { visibleChildrenOnly: true };
  return world;
}

// A meeting window 700 wide without the share button: the share key chord to the client.
const meetingTooNarrowForTheToolbar = () =>
  meetingWithoutShareButton(({ mainWindow }) => { mainWindow.frame = [0, 25, 700, 800]; });

// Chrome's detail page whose join button raises the open-app dialog over itself at every click
// (and the dialog's open button takes it away at every press): a step whose turn came after
// another's click finds the button covered and posts nothing.
function chromePageCoveredByItsDialog() {
  const world = browserFixture('chrome_target');
  for (const reaction of world.reactions) reaction.repeat = true;
  world.reactions[0].do[0].addElement.element.frame = [600, 400, 360, 160];
  return world;
}

// The session world with the join dialog open.
async function joinDialogShowing() {
  loadShareFixture('session');
  assert.equal((await runStep('open-client-join-dialog', undefined, 8000)).success, true);
}

// [name, the world, the step and its argument for the i-th copy, the gestures it may post, the
// elements a button event may reach]
const cardTitles = ['桌面 1', 'Safari 浏览器', '微信', '备忘录', '访达', '终端', '日历', '预览'];
const rows = [
  ['the client join\'s verified click', joinDialogShowing, () => ['join-by-code-from-client', '123456789'],
    ['hover-click', 'move'], /^join-dialog-button$/],
  ['the share target\'s card click', () => loadShareFixture('picker'), (i) => ['select-target-window', cardTitles[i]],
    ['click'], /^card\d+-title$/],
  ['a browser page click', () => simulation.loadWorld(chromePageCoveredByItsDialog()), () => ['join-from-safari'],
    ['hover-click', 'move'], /^chrome-join$/],
  ['the details reader\'s title-bar fallback', () => simulation.loadWorld(blankTitleBar()), () => ['read-meeting-identity'],
    ['click', 'key chord'], /^title-bar$/],
  ['a scroll of the picker', () => loadShareFixture(pickerShowingSomeCards()), () => ['select-target-window', 'Tarnix AI'],
    ['scroll', 'click'], /^target-title$/],
  ['a key chord', () => loadShareFixture(meetingTooNarrowForTheToolbar()), () => ['open-share-picker'],
    ['key chord'], null],
];

test('steps run at once never interleave their gestures', async (t) => {
  for (const [name, load, stepOf, kinds, reached] of rows) {
    for (const atOnce of [2, 4, 8]) {
      await t.test(`${name}, ${atOnce} at once`, async () => {
        await load();
        simulation.clearRecords();
        const results = await Promise.all(Array.from({ length: atOnce }, (_, i) => {
          const [step, argument] = stepOf(i);
          return runStep(step, argument, 10000);
        }));
        const events = JSON.parse(simulation.eventLog());
        const gestures = gesturesOf(events);
        for (const gesture of gestures) assert.ok(kinds.includes(gesture.kind), `${gesture.kind} in ${JSON.stringify(events)}`);
        assert.ok(results.some((result) => result.success), JSON.stringify(results));
        assert.ok(gestures.some((gesture) => gesture.kind !== 'move'), 'at least one gesture was delivered');
        // Each button event reached the control its own step checked at that point.
        const buttons = JSON.parse(simulation.inputLog())
          .filter((input) => input.kind === 'mouse' && input.type !== moved);
        for (const input of buttons) assert.match(input.hit?.element ?? 'nothing', reached, JSON.stringify(input));
        if (name.startsWith('the share target')) {
          // Different cards at once: every step clicked its own card's title.
          assert.deepEqual(results.map((result) => result.success), results.map(() => true));
          const clicked = buttons.filter((input) => input.type === up).map((input) => input.hit.label).sort();
          assert.deepEqual(clicked, cardTitles.slice(0, atOnce).sort());
        }
      });
    }
  }
});

test('a cancellation while steps wait for their turn posts nothing more and settles at once', async () => {
  await joinDialogShowing();
  simulation.clearRecords();
  const mouse = () => JSON.parse(simulation.eventLog()).filter((event) => event.kind === 'mouse');
  const steps = Array.from({ length: 4 }, () => runStep('join-by-code-from-client', '123456789', 10000));
  // The first hover-click is in its 100 ms pause; the others have reached their turn.
  while (mouse().length === 0) await delay(1);
  await delay(50);
  const cancelledAt = performance.now();
  addon.cancelPendingOperations();
  const settled = await Promise.all(steps.map((step) => rejectionOf(step, cancelledAt)));
  for (const { error } of settled) assert.equal(error.code, 'RPA_CANCELLED');
  const latencies = settled.map((s) => s.settledMs).sort((a, b) => a - b);
  // About one 10 ms slice (the simulated client answers at once); generous for a shared machine.
  assert.ok(latencies[1] < 60 && latencies[3] < 200, `settled after ${latencies.join(', ')} ms`);
  await delay(150);  // anything still to come would have come by now
  assert.deepEqual(mouse().map((event) => event.type), [moved]);
});
