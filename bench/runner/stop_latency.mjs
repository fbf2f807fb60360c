// How long a stopped native operation takes to settle its promise, measured on the real
// module against the simulated desktop. Run after a build:
//   node bench/runner/stop_latency.mjs [trials]        (TARNIX_ADDON picks another module)
// Prints one line per scenario: median, 95th percentile and worst settle time in ms.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const addonPath = path.resolve(
  process.env.TARNIX_ADDON || path.join(repoRoot, 'dist', 'addon', 'tarnix_accessibility.node'));
const addon = createRequire(import.meta.url)(addonPath);
const { runner } = addon.__simulation;
const trials = Number(process.argv[2]) || 30;
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function untilStarted(before) {
  while (runner.stats().started === before) await delay(1);
}

// Queues `script`, lets it run `runMs`, stops it with `stop()` and returns the settle time.
async function settleAfterStop(script, timeout, runMs, stop) {
  const before = runner.stats().started;
  const promise = runner.queue(JSON.stringify(script), timeout).then(
    () => { throw new Error('operation resolved instead of stopping'); },
    (error) => ({ error, at: performance.now() }));
  await untilStarted(before);
  await delay(runMs);
  const stoppedAt = stop();
  const { error, at } = await promise;
  return { code: error.code, ms: at - stoppedAt };
}

// The stop instant is the deadline itself: measured from queueing + `timeout`.
async function settleAfterDeadline(script, timeout) {
  const queuedAt = performance.now();
  const error = await runner.queue(JSON.stringify(script), timeout).then(
    () => { throw new Error('operation resolved instead of timing out'); }, (e) => e);
  return { code: error.code, ms: performance.now() - (queuedAt + timeout) };
}

function summary(name, samples) {
  const sorted = samples.map((s) => s.ms).sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const codes = [...new Set(samples.map((s) => s.code))].join(',');
  console.log(`${name.padEnd(50)} median ${pick(0.5).toFixed(2).padStart(7)} ms  ` +
    `p95 ${pick(0.95).toFixed(2).padStart(7)} ms  max ${sorted.at(-1).toFixed(2).padStart(7)} ms  (${codes}, n=${sorted.length})`);
}

const cancel = () => { const at = performance.now(); addon.cancelPendingOperations(); return at; };

const scenarios = [
  {
    name: 'waiting, cancelled',
    run: () => settleAfterStop({ action: 'waitUntilStopped' }, 10000, 15, cancel),
  },
  {
    name: 'waiting, deadline passed',
    run: () => settleAfterDeadline({ action: 'waitUntilStopped' }, 40),
  },
];

// An application that never answers: every accessibility call waits out its messaging timeout.
const hungWorld = {
  applications: [{ pid: 4242, bundleId: 'com.example.hung', name: 'Hung', hung: true, element: { id: 'app', title: 'Hung' } }],
};
scenarios.push({
  name: 'reading a hung app, cancelled mid-call',
  setup: () => addon.__simulation.loadWorld(hungWorld),
  run: () => settleAfterStop({ action: 'readAttributeUntilStopped', pid: 4242 }, 10000, 5, cancel),
});
scenarios.push({
  name: 'reading a hung app, cancelled at a random point',
  run: () => settleAfterStop({ action: 'readAttributeUntilStopped', pid: 4242 }, 10000,
    Math.random() * 250, cancel),
});
scenarios.push({
  name: 'reading a hung app, deadline passed',
  run: () => settleAfterDeadline({ action: 'readAttributeUntilStopped', pid: 4242 }, 120),
});

for (const scenario of scenarios) {
  scenario.setup?.();
  const samples = [];
  for (let i = 0; i < trials; i++) samples.push(await scenario.run());
  summary(scenario.name, samples);
}
