// The module as a guest in its host process: operations run on the module's own bounded
// threads, so they never hold up the host's libuv pool (its file, DNS, crypto and zlib work);
// a worker thread that loaded the module ends at once whatever its operations are doing; a
// host that exits is neither kept alive nor crashed by them.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import test from 'node:test';
import { Worker } from 'node:worker_threads';

import { measureReadLatency, noPickerWorld } from '../../bench/runner/host_starvation.mjs';
import { addon, addonPath, delay, eventually, queueScript, scriptedStarted, simulation, workerCount } from './helpers/addon.mjs';

const worldPath = fileURLToPath(new URL('./fixtures/meeting/in_meeting.json', import.meta.url));
const hostScript = fileURLToPath(new URL('./helpers/guest-host.mjs', import.meta.url));

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const callsMade = () => Object.values(JSON.parse(simulation.callCounts())).reduce((sum, n) => sum + n, 0);

test('a small file read is not held up by operations waiting in their polls', async () => {
  // The short form of bench/runner/host_starvation.mjs, generous enough for a loaded machine.
  // The reads, 12 ms apart, span more than one 200 ms poll of the steps.
  const { latencies, steps } = await measureReadLatency(addon, { waiting: 8, reads: 20, gapMs: 12 });
  assert.equal(latencies.length, 20);
  // The steps were in their polls for the whole time of the reads: none settled, all eight
  // still outstanding (four polling, four queued behind them), and the polling ones kept
  // calling the client meanwhile.
  assert.deepEqual([steps.settledWhileReading, steps.outstandingAfterReads], [0, 8], JSON.stringify(steps));
  assert.ok(steps.roundTripsBeforeReads > 0 && steps.roundTripsWhileReading > 0, JSON.stringify(steps));
  assert.ok(latencies.at(-1) <= 250, `slowest read ${latencies.at(-1)} ms (${latencies.map((ms) => ms.toFixed(1)).join(', ')})`);
});

test('at most the named number of operations run at once; the others wait their turn', async () => {
  const before = scriptedStarted();
  const held = Array.from({ length: workerCount + 3 }, () => queueScript({ action: 'waitUntilStopped', maxMs: 600, sliceUs: 10000 }));
  await eventually(() => scriptedStarted() - before === workerCount);
  await delay(100);
  assert.equal(scriptedStarted() - before, workerCount, 'no more than the bound started');
  const results = (await Promise.all(held)).map((text) => JSON.parse(text));
  assert.equal(scriptedStarted() - before, workerCount + 3, 'the waiting ones ran once a thread was free');
  assert.ok(results.every((result) => result.stopped === false));
});

// [name, operations the worker starts]: share steps polling for a picker that never opens, and
// more scripted waits than there are threads (the rest queued).
const workerCases = [
  ['share steps in their 200 ms polls', Array.from({ length: 4 }, () => ({ step: 'open-share-picker' }))],
  ['more waits than threads, some of them queued', Array.from({ length: workerCount + 4 }, () => ({ script: { action: 'waitUntilStopped' } }))],
];

test('a worker thread that loaded the module ends within 100 ms while its operations poll', async (t) => {
  for (const [name, operations] of workerCases) {
    await t.test(name, async () => {
      simulation.loadWorld(noPickerWorld());
      const times = [];
      for (let round = 0; round < 3; round++) {
        const [startedBefore, callsBefore] = [scriptedStarted(), callsMade()];
        const worker = new Worker(new URL('./helpers/guest-worker.mjs', import.meta.url),
          { workerData: { addonPath, settleMs: 400, operations } });
        await new Promise((resolve) => worker.once('message', resolve));
        assert.ok(scriptedStarted() > startedBefore || callsMade() > callsBefore, 'the operations were at work');
        const started = performance.now();
        await worker.terminate();
        times.push(performance.now() - started);
      }
      assert.ok(median(times) <= 100, `worker.terminate() took ${times.map((ms) => ms.toFixed(1)).join(', ')} ms`);
      assert.ok(Math.max(...times) <= 1000, `worker.terminate() took ${times.map((ms) => ms.toFixed(1)).join(', ')} ms`);

      // Its operations stopped as a cancellation stops them: the threads are free at once and
      // the client is left alone.
      await delay(300);
      const quiet = callsMade();
      const freed = performance.now();
      const busy = Array.from({ length: workerCount }, () => queueScript({ action: 'budget' }));
      await Promise.all(busy);
      assert.ok(performance.now() - freed < 500, 'every thread was free again');
      await delay(300);
      assert.equal(callsMade(), quiet, 'nothing of the ended worker is still calling the client');
    });
  }
});

function runHost(situation) {
  const started = Date.now();
  const child = spawnSync(process.execPath, [hostScript, situation, addonPath, worldPath], { encoding: 'utf8', timeout: 30000 });
  const lines = child.stdout.trim().split('\n').filter(Boolean);
  return { status: child.status, signal: child.signal, stderr: child.stderr, report: lines.length ? JSON.parse(lines.at(-1)) : undefined,
    endedAt: Date.now(), elapsedMs: Date.now() - started };
}

test('hosts that end: never kept alive, delayed or crashed by the operations', async (t) => {
  const cases = [
    ['only a worker thread loaded the module; it is terminated while its operations poll', 'worker-only', (run) => {
      assert.ok(run.report.terminateMs <= 250, `worker.terminate() took ${run.report.terminateMs} ms`);
    }],
    ['the host calls process.exit() while operations poll and others wait', 'exit-while-polling', (run) => {
      assert.ok(run.endedAt - run.report.exitingAt < 1500, `the process ended ${run.endedAt - run.report.exitingAt} ms after exit()`);
    }],
    ['the script ends with a call outstanding: the call settles first', 'end-with-a-call-outstanding', (run) => {
      assert.equal(run.report.status, 'in-meeting');
    }],
    ['the script ends with nothing outstanding: the loaded module keeps nothing alive', 'end-when-idle', (run) => {
      assert.equal(run.report.status, 'in-meeting');
      assert.ok(run.endedAt - run.report.endedAt < 1500, `the process ended ${run.endedAt - run.report.endedAt} ms after its work`);
    }],
  ];
  for (const [name, situation, check] of cases) {
    await t.test(name, () => {
      const run = runHost(situation);
      assert.deepEqual([run.status, run.signal], [0, null], run.stderr);
      assert.ok(run.report, `no report (stderr: ${run.stderr})`);
      check(run);
    });
  }
});
