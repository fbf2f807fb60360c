// A stop (cancellation or deadline) in the middle of a hover-and-click never leaves the mouse
// button down: once the button went down its button-up follows, whatever stopped the step.
// Driven through "join-by-code-from-client", whose join button gets a hover-and-click (pointer
// move, 100 ms, button down, 50 ms, button up, about 85 ms into the step).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';

import { addon, addonPath, delay, simulation } from './helpers/addon.mjs';
import { loadShareFixture, runStep } from './fixtures/share/steps.mjs';

const [moved, down, up] = [5, 1, 2];

// The session world with the join dialog open, records cleared.
async function joinDialogShowing() {
  loadShareFixture('session');
  assert.equal((await runStep('open-client-join-dialog', undefined, 8000)).success, true);
  simulation.clearRecords();
}

const mouseEvents = () => JSON.parse(simulation.eventLog()).filter((event) => event.kind === 'mouse');

// The button is never left held: every button-down is followed by its button-up at its point.
function assertNoButtonLeftDown(events) {
  let held;
  for (const event of events) {
    if (event.type === down) {
      assert.equal(held, undefined, 'a second button-down while the button was held');
      held = event;
    } else if (event.type === up) {
      assert.ok(held, 'a button-up without its button-down');
      assert.deepEqual([event.x, event.y], [held.x, held.y]);
      held = undefined;
    }
  }
  assert.equal(held, undefined, `the button was left down: ${JSON.stringify(events)}`);
}

// Polls the event log until `predicate` holds for the mouse events, then cancels.
async function cancelWhen(predicate) {
  while (!predicate(mouseEvents())) await delay(1);
  addon.cancelPendingOperations();
}

test('a cancellation during a hover-and-click', async (t) => {
  // [name, cancel once the mouse events are, the events the client got in the end]
  const cases = [
    ['in the pause after the pointer moved: no button event at all', [moved], [moved]],
    ['after the button went down: the button-up still follows', [moved, down], [moved, down, up]],
  ];
  for (const [name, cancelAfter, expected] of cases) {
    await t.test(name, async () => {
      await joinDialogShowing();
      const step = runStep('join-by-code-from-client', '123456789', 8000);
      const cancelled = cancelWhen((events) => events.length >= cancelAfter.length);
      await assert.rejects(step, { code: 'RPA_CANCELLED' });
      await cancelled;
      await delay(80);  // anything still to come would have come by now
      const events = mouseEvents();
      assert.deepEqual(events.map((event) => event.type), expected);
      assertNoButtonLeftDown(events);
    });
  }
});

test('a deadline anywhere in the step never leaves the button down', async () => {
  const outcomes = new Set();
  for (const timeout of [60, 100, 150, 175, 190, 205, 220, 260, 1000]) {
    await joinDialogShowing();
    const outcome = await runStep('join-by-code-from-client', '123456789', timeout).then(
      (result) => (result.success ? 'clicked' : result.error.code), (error) => error.code);
    await delay(80);
    const events = mouseEvents();
    assertNoButtonLeftDown(events);
    const pressed = events.some((event) => event.type === down);
    outcomes.add(outcome === 'clicked' || !pressed ? outcome : `${outcome} after the button went down`);
  }
  // The sweep reached the step's end and stopped it before the click (where in between depends
  // on the machine's load; the cancellation above stops it between down and up for certain).
  assert.ok(outcomes.has('clicked'), [...outcomes].join('; '));
  assert.ok(outcomes.has('RPA_TIMEOUT'), [...outcomes].join('; '));
});

// A host that ends its process does not wait for the operation threads: the process's exit
// posts the button-up they still owe. Run in a child process that exits in the middle of the
// click; the simulated desktop writes each event to a file as it is posted.
test('a process that exits during a hover-and-click', async (t) => {
  const helpers = new URL('./helpers/addon.mjs', import.meta.url).href;
  const steps = new URL('./fixtures/share/steps.mjs', import.meta.url).href;
  // [name, exit once the mouse events are, the events posted in the end]
  const cases = [
    ['in the pause after the pointer moved: no button event at all', [moved], [moved]],
    ['after the button went down: the exit posts the button-up', [moved, down], [moved, down, up]],
  ];
  for (const [name, exitAfter, expected] of cases) {
    await t.test(name, () => {
      const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnix-exit-'));
      const eventFile = path.join(directory, 'events.jsonl');
      const script = `
        import { addon, delay, simulation } from ${JSON.stringify(helpers)};
        import { loadShareFixture, runStep } from ${JSON.stringify(steps)};
        loadShareFixture('session');
        if (!(await runStep('open-client-join-dialog', undefined, 8000)).success) process.exit(3);
        simulation.clearRecords();
        process.env.TARNIX_SIMULATED_EVENT_FILE = ${JSON.stringify(eventFile)};
        runStep('join-by-code-from-client', '123456789', 8000);
        const mouse = () => JSON.parse(simulation.eventLog()).filter((event) => event.kind === 'mouse');
        while (mouse().length < ${exitAfter.length}) await delay(1);
        if (mouse().length !== ${exitAfter.length}) process.exit(4);  // missed the moment
        process.exit(0);`;
      const child = spawnSync(process.execPath, ['--input-type=module', '-e', script],
        { env: { ...process.env, TARNIX_ADDON: addonPath }, encoding: 'utf8', timeout: 20000 });
      try {
        assert.equal(child.status, 0, `child ended ${child.status} ${child.signal}: ${child.stderr}`);
        const events = fs.readFileSync(eventFile, 'utf8').trim().split('\n')
          .map((line) => JSON.parse(line)).filter((event) => event.kind === 'mouse');
        assert.deepEqual(events.map((event) => event.type), expected);
        assertNoButtonLeftDown(events);
      } finally {
        fs.rmSync(directory, { recursive: true, force: true });
      }
    });
  }
});
