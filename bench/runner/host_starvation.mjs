// Whether the module's waiting operations hold up the host's own work: the latency of a small
// fs.readFile in the same process (it runs on libuv's thread pool, as the host's DNS, crypto
// and zlib work does) while share steps wait in their polls for a picker that never opens.
// Run after a build:
//   node bench/runner/host_starvation.mjs [waiting counts, default 0,16,8] [reads, default 200]
// (TARNIX_ADDON picks another module.) Prints, per count, the read latency's median, p99 and
// worst; 0 waiting steps is the machine's own noise to compare with. The node:test suite imports
// measureReadLatency for its short form.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function loadAddon() {
  const addonPath = path.resolve(
    process.env.TARNIX_ADDON || path.join(repoRoot, 'dist', 'addon', 'tarnix_accessibility.node'));
  return createRequire(import.meta.url)(addonPath);
}

// The in-meeting client without a share picker: "open-share-picker" presses the share button
// and then polls every 200 ms for a picker that does not come, for its whole 5 s wait.
export function noPickerWorld() {
  return JSON.parse(fs.readFileSync(
    path.join(repoRoot, 'addon', 'tests', 'fixtures', 'meeting', 'in_meeting.json'), 'utf8'));
}

function percentile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

// Keeps `waiting` share steps outstanding (one more is queued as each settles), lets them
// reach their polls, then reads a small file `reads` times, `gapMs` apart, or until `limitMs`
// has passed. Every step is cancelled at the end. Returns the read latencies in ms, sorted,
// and what the steps did meanwhile: how many settled while the reads ran (none should: each
// polls for 5 s), how many were outstanding when the reads ended, and the round trips they
// made before and during the reads.
export async function measureReadLatency(addon, { waiting, reads = 200, gapMs = 5, settleMs = 300, limitMs = 30000 }) {
  const simulation = addon.__simulation;
  simulation.loadWorld(noPickerWorld());
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tarnix-starvation-')), 'small.txt');
  fs.writeFileSync(file, 'x'.repeat(512));
  const roundTrips = () => JSON.parse(simulation.callSummary()).roundTrips;

  let running = true;
  let settled = 0;
  const outstanding = new Set();
  const keepWaiting = () => {
    const step = addon.operateTencentMeetingShareStep('open-share-picker', '', 10000).then(
      () => {}, () => {}).finally(() => {
      outstanding.delete(step);
      if (!running) return;
      ++settled;
      keepWaiting();
    });
    outstanding.add(step);
  };
  for (let i = 0; i < waiting; i++) keepWaiting();
  await delay(settleMs);

  const latencies = [];
  const [settledBefore, roundTripsBefore] = [settled, roundTrips()];
  const end = performance.now() + limitMs;
  while (latencies.length < reads && performance.now() < end) {
    const started = performance.now();
    await fs.promises.readFile(file);
    latencies.push(performance.now() - started);
    await delay(gapMs);
  }
  const steps = {
    settledWhileReading: settled - settledBefore,
    outstandingAfterReads: outstanding.size,
    roundTripsBeforeReads: roundTripsBefore,
    roundTripsWhileReading: roundTrips() - roundTripsBefore,
  };
  running = false;
  addon.cancelPendingOperations();
  await Promise.all([...outstanding]);
  fs.rmSync(path.dirname(file), { recursive: true, force: true });
  return { latencies: latencies.sort((a, b) => a - b), steps };
}

export function summarize(latencies) {
  return {
    reads: latencies.length,
    medianMs: percentile(latencies, 0.5),
    p99Ms: percentile(latencies, 0.99),
    maxMs: latencies.at(-1),
  };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const counts = (process.argv[2] || '0,16,8').split(',').map(Number);
  const reads = Number(process.argv[3]) || 200;
  const addon = loadAddon();
  for (const waiting of counts) {
    const { latencies, steps } = await measureReadLatency(addon, { waiting, reads });
    const { reads: n, medianMs, p99Ms, maxMs } = summarize(latencies);
    console.log(`${String(waiting).padStart(3)} waiting share steps: fs.readFile median ${medianMs.toFixed(2)} ms  ` +
      `p99 ${p99Ms.toFixed(2)} ms  max ${maxMs.toFixed(2)} ms  (n=${n}; steps outstanding ${steps.outstandingAfterReads}, ` +
      `settled meanwhile ${steps.settledWhileReading}, round trips while reading ${steps.roundTripsWhileReading})`);
  }
}
