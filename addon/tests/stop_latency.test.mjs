// A stopped operation gives its worker back within about 10 ms plus one accessibility call
// (at most 0.25 s). Margins are generous: the machine is shared and timers are coarse.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { addon, delay, eventually, queueScript, rejectionOf, scriptedStarted, simulation } from './helpers/addon.mjs';

const hungPid = 4242;

before(() => {
  simulation.loadWorld({
    applications: [{ pid: hungPid, bundleId: 'com.example.hung', name: 'Hung', hung: true, element: { id: 'app', title: 'Hung' } }],
  });
});
after(() => simulation.reset());

// Starts `script`, lets it run `runMs`, cancels, and returns the rejection and its latency.
async function cancelWhileRunning(script, runMs) {
  const started = scriptedStarted();
  const promise = queueScript(script);
  await eventually(() => scriptedStarted() > started);
  await delay(runMs);
  const cancelledAt = performance.now();
  addon.cancelPendingOperations();
  return rejectionOf(promise, cancelledAt);
}

test('a waiting operation settles within about one 10 ms slice of being cancelled', async () => {
  const latencies = [];
  for (let i = 0; i < 5; i++) {
    // Each wait asks for a whole second; only the slicing lets it notice the stop.
    const { error, settledMs } = await cancelWhileRunning({ action: 'waitUntilStopped' }, 15);
    assert.equal(error.code, 'RPA_CANCELLED');
    latencies.push(settledMs);
  }
  latencies.sort((a, b) => a - b);
  assert.ok(latencies[2] < 60, `median stop latency ${latencies[2]} ms (${latencies.join(', ')})`);
  assert.ok(latencies[4] < 200, `worst stop latency ${latencies[4]} ms`);
});

test('an operation inside a hung accessibility call settles when that call times out', async () => {
  // Cancelled just after a call began: that call runs out its 0.25 s messaging timeout.
  const { error, settledMs } = await cancelWhileRunning({ action: 'readAttributeUntilStopped', pid: hungPid }, 5);
  assert.equal(error.code, 'RPA_CANCELLED');
  assert.ok(settledMs > 150, `a call already under way is not abandoned (${settledMs} ms)`);
  assert.ok(settledMs < 250 + 10 + 300, `settled ${settledMs} ms after the cancel`);
});

test('the messaging timeout never reaches past the deadline, so a hung app cannot delay the timeout', async () => {
  for (const timeout of [60, 180, 400]) {
    simulation.clearRecords();
    const queuedAt = performance.now();
    const { error, settledMs } = await rejectionOf(queueScript({ action: 'readAttributeUntilStopped', pid: hungPid }, timeout), queuedAt);
    assert.equal(error.code, 'RPA_TIMEOUT');
    assert.ok(settledMs >= timeout - 5 && settledMs < timeout + 150, `timeout ${timeout} ms settled after ${settledMs} ms`);

    const timeouts = JSON.parse(simulation.callLog())
      .filter((entry) => entry.call === 'setMessagingTimeout').map((entry) => entry.timeout);
    assert.ok(timeouts.length >= 1 && timeouts.every((t) => t > 0 && t <= 0.25), JSON.stringify(timeouts));
    assert.ok(timeouts.reduce((sum, t) => sum + t, 0) <= timeout / 1000 + 0.01,
      `messaging timeouts ${JSON.stringify(timeouts)} fit in the ${timeout} ms budget`);
  }
});
