// The addon's cost model on the real module against the simulated desktop. Every figure is
// taken both ways in one run: attributes read one by one (as before batches) and in one batch
// per element, with the results of both compared.
//   - round trips (messages to another application) per node of a tree snapshot,
//   - round trips per meeting state scan, per meeting world,
//   - round trips per share step, per step and world,
//   - a 2,000-node snapshot under 1 ms of latency per call, timed both ways,
//   - stop latency: how long after cancelPendingOperations a running operation settles
//     (target: about 10 ms plus one accessibility call).
// Local calls (messaging timeout sets) are counted apart; the modeled time prices a round trip
// at 0.5 ms, a responsive application on a Mac.
// Run after a build:  node bench/cost_model/cost_model.mjs [trials]
// (TARNIX_ADDON picks another module; trials default to 20 per stop-latency scenario.)
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const addonPath = path.resolve(
  process.env.TARNIX_ADDON || path.join(repoRoot, 'dist', 'addon', 'tarnix_accessibility.node'));
const addon = createRequire(import.meta.url)(addonPath);
const simulation = addon.__simulation;
const trials = Number(process.argv[2]) || 20;
const fixturesDir = path.join(repoRoot, 'addon', 'tests', 'fixtures');
const fixture = (name) => JSON.parse(fs.readFileSync(path.join(fixturesDir, `${name}.json`), 'utf8'));
const { browserFixture, combine, target } = await import(
  pathToFileURL(path.join(fixturesDir, 'browser', 'worlds.mjs')).href);
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const msPerRoundTrip = 0.5;
// Round trips (calls that messaged the application) and timeout sets, as the desktop counted them.
const callsOf = () => JSON.parse(simulation.callSummary());

// Keys whose values are times, which differ from run to run.
const isTiming = (key) => /Ms$/.test(key);
const withoutTimings = (value) => JSON.stringify(value, (key, item) => (isTiming(key) ? typeof item : item));

// Runs `call` once on a freshly loaded world and returns its result, calls and time.
async function measure(world, call) {
  simulation.loadWorld(world);
  const started = performance.now();
  let result;
  try {
    result = JSON.parse(await call());
  } catch (error) {
    result = { rejected: error.code };
  }
  const ms = performance.now() - started;
  return { result, ms, ...callsOf() };
}

// The same both ways: `single` with every attribute read on its own, `batched` as shipped.
async function measureBoth(world, call) {
  simulation.setBatchReads(false);
  const single = await measure(world, call);
  simulation.setBatchReads(true);
  const batched = await measure(world, call);
  return { single, batched, same: withoutTimings(single.result) === withoutTimings(batched.result) };
}

const ratio = (single, batched) => (batched.roundTrips ? single.roundTrips / batched.roundTrips : Infinity);
const modeled = (m) => `${(m.roundTrips * msPerRoundTrip).toFixed(1).padStart(7)} ms`;
const roundTripsText = (m) => `${String(m.roundTrips).padStart(5)} round trips + ${String(m.timeoutSets).padStart(5)} local`;
const missed = [];
function verdict(met, text) {
  if (!met) missed.push(text);
  return met ? 'target met' : 'TARGET MISSED';
}

// --- Tree snapshot -------------------------------------------------------------------------
// One application with `windows` windows of 9 groups of 10 controls; every element carries the
// attributes a snapshot reads.
function treeWorld(windows) {
  const control = (w, g, c) => ({
    role: 'AXButton', title: `Button ${w}.${g}.${c}`, description: 'control', identifier: `b-${w}-${g}-${c}`,
    value: c, enabled: true, focused: false, selected: false, frame: [c * 20, g * 20, 18, 18], actions: ['AXPress'],
  });
  const group = (w, g) => ({ role: 'AXGroup', title: `Group ${g}`, frame: [0, g * 20, 200, 20],
    children: Array.from({ length: 10 }, (_, c) => control(w, g, c)) });
  const window = (w) => ({ role: 'AXWindow', subrole: 'AXStandardWindow', title: `Window ${w}`,
    frame: [w * 10, w * 10, 800, 600], actions: ['AXRaise'], children: Array.from({ length: 9 }, (_, g) => group(w, g)) });
  return { applications: [{ pid: 500, bundleId: 'com.example.big', name: 'Big', launchDate: 1,
    element: { title: 'Big', children: Array.from({ length: windows }, (_, w) => window(w)) } }], frontmost: 500 };
}

console.log(`== tree snapshot: round trips per node (target <= 2.2; modeled at ${msPerRoundTrip} ms per round trip)`);
for (const windows of [1, 10]) {
  const { single, batched, same } = await measureBoth(treeWorld(windows),
    () => addon.getAccessibilityTree('com.example.big', undefined, 10, 100000, 10000));
  const nodes = batched.result.nodeCount;
  const perNode = (m) => `${(m.roundTrips / nodes).toFixed(2)} round trips + ${(m.timeoutSets / nodes).toFixed(2)} local per node`;
  console.log(`  ${String(nodes).padStart(5)} nodes, one by one: ${perNode(single)} (${single.roundTrips}), modeled ${modeled(single)}`);
  console.log(`  ${String(nodes).padStart(5)} nodes, batched:    ${perNode(batched)} (${batched.roundTrips}), modeled ${modeled(batched)}` +
    `  ${verdict(batched.roundTrips / nodes <= 2.2 && same, `tree ${nodes} nodes`)}${same ? '' : ' RESULTS DIFFER'}`);
}

// --- Meeting state scan ----------------------------------------------------------------------
console.log('== meeting state scan: round trips per scan (target: at least 3x fewer)');
const meetingWorlds = fs.readdirSync(path.join(fixturesDir, 'meeting')).filter((f) => f.endsWith('.json'))
  .map((f) => f.replace(/\.json$/, '')).sort();
for (const name of meetingWorlds) {
  const { single, batched, same } = await measureBoth(fixture(`meeting/${name}`), () => addon.getTencentMeetingState(10000));
  const r = ratio(single, batched);
  console.log(`  ${name.padEnd(28)} ${String(single.roundTrips).padStart(5)} -> ${String(batched.roundTrips).padStart(4)} round trips ` +
    `(${r.toFixed(2)}x; local ${single.timeoutSets} -> ${batched.timeoutSets}), modeled ${modeled(single)} -> ${modeled(batched)}  ` +
    `status ${batched.result.status ?? batched.result.rejected}  ${verdict(r >= 3 && same, `state scan ${name}`)}${same ? '' : ' RESULTS DIFFER'}`);
}

// --- Share steps -----------------------------------------------------------------------------
console.log('== share steps: round trips per step (target for the polls: at least 3x fewer)');
const shareSteps = [
  ['in_meeting', 'open-share-picker', ''],
  ['in_meeting', 'connect-meeting-computer-audio', ''],
  ['audio_prompt', 'connect-meeting-computer-audio', ''],
  ['details_panel', 'read-meeting-identity', ''],
  ['in_meeting', 'read-meeting-identity', ''],
  ['home', 'open-client-join-dialog', ''],
  ['join_dialog', 'join-by-code-from-client', '123456789'],
  ['home', 'join-from-client', '123456789'],
  ['in_meeting', 'select-target-window', '{"titles":["Tarnix AI"]}'],
  ['in_meeting', 'confirm-share', '{"titles":["Tarnix AI"]}'],
  ['sharing', 'verify-sharing', ''],
  ['in_meeting', 'verify-sharing', ''],
  ['share/picker', 'select-target-window', '{"titles":["Tarnix AI"]}'],
  ['details/titlebar', 'read-meeting-identity', ''],
  [combine(browserFixture('safari_target'), fixture('meeting/home')), 'join-target-from-browser', target()],
  ['browser/chrome_target', 'join-from-browser', ''],
  ['browser/chrome_prompt_showing', 'confirm-browser-prompt', ''],
  // Any further world whose name says which step it is for (share_picker.json and the like).
  ...meetingWorlds.filter((name) => /picker|share_target|browser/.test(name))
    .flatMap((name) => [[name, 'select-target-window', '{"titles":["Tarnix AI"]}'], [name, 'confirm-share', '{"titles":["Tarnix AI"]}']]),
];
// A world is named by its fixture (a bare name is in meeting/) or given as an object.
const worldOf = (world) => (typeof world === 'string' ? fixture(world.includes('/') ? world : `meeting/${world}`) : world);
const worldName = (world) => (typeof world === 'string' ? world : 'browser/safari_target + meeting/home');
for (const [world, step, argument] of shareSteps) {
  const { single, batched, same } = await measureBoth(worldOf(world),
    () => addon.operateTencentMeetingShareStep(step, argument, 10000));
  const result = batched.result;
  const outcome = result.rejected ?? (result.success ? `success (${result.method ?? ''})` : result.error?.code ?? 'no step result');
  const r = ratio(single, batched);
  console.log(`  ${`${step} on ${worldName(world)}`.padEnd(62)} ${String(single.roundTrips).padStart(5)} -> ` +
    `${String(batched.roundTrips).padStart(4)} round trips (${r.toFixed(2)}x), modeled ${modeled(single)} -> ${modeled(batched)}, ` +
    `${single.ms.toFixed(0).padStart(5)} -> ${batched.ms.toFixed(0).padStart(5)} ms  ${outcome}${same ? '' : ' RESULTS DIFFER'}`);
}

// --- A 2,000-node snapshot under 1 ms of latency per call --------------------------------------
// Read one by one it takes far longer than the longest timeout an operation may have, so both
// ways run the snapshot's work directly, without a deadline.
console.log('== 2,000-node snapshot, 1 ms latency per call (target: at least 4x faster)');
{
  const timed = (batchReads) => {
    simulation.loadWorld(treeWorld(20));
    simulation.setLatency({ latencyMs: 1 });
    simulation.setBatchReads(batchReads);
    const started = performance.now();
    const result = JSON.parse(simulation.treeWithoutBudget('com.example.big', 10, 100000));
    const ms = performance.now() - started;
    simulation.setBatchReads(true);
    return { result, ms, ...callsOf() };
  };
  const single = timed(false);
  const batched = timed(true);
  const same = withoutTimings(single.result) === withoutTimings(batched.result);
  const speedup = single.ms / batched.ms;
  console.log(`  one by one: ${single.result.nodeCount} nodes, ${single.roundTrips} round trips, ${single.ms.toFixed(0)} ms`);
  console.log(`  batched:    ${batched.result.nodeCount} nodes, ${batched.roundTrips} round trips, ${batched.ms.toFixed(0)} ms`);
  console.log(`  ${speedup.toFixed(2)}x faster  ${verdict(speedup >= 4 && same, '2,000-node snapshot')}${same ? '' : ' RESULTS DIFFER'}`);
}

// --- Stop latency after cancelPendingOperations ----------------------------------------------
// Each scenario starts one real operation on a world whose calls take `latencyMs`, lets it run
// a random stretch, cancels, and times the settlement from the cancel.
function summary(name, samples) {
  const sorted = samples.map((s) => s.ms).sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const codes = [...new Set(samples.map((s) => s.code))].join(',');
  console.log(`  ${name.padEnd(52)} median ${at(0.5).toFixed(1).padStart(6)} ms  p95 ${at(0.95).toFixed(1).padStart(6)} ms  ` +
    `max ${sorted.at(-1).toFixed(1).padStart(6)} ms  (${codes})`);
}

async function stopLatency(world, latencyMs, call) {
  simulation.loadWorld(world);
  if (latencyMs) simulation.setLatency({ latencyMs });
  const promise = call().then(() => ({ code: 'resolved' }), (error) => ({ code: error.code }));
  await delay(20 + Math.random() * 60);
  const cancelledAt = performance.now();
  addon.cancelPendingOperations();
  const { code } = await promise;
  return { code, ms: performance.now() - cancelledAt };
}

console.log('== stop latency after cancelPendingOperations (target ~10 ms + one accessibility call)');
const scenarios = [
  ['tree snapshot, 1,000 nodes', treeWorld(10), () => addon.getAccessibilityTree('com.example.big', undefined, 10, 100000, 10000)],
  ['meeting state scan', fixture('meeting/in_meeting'), () => addon.getTencentMeetingState(10000)],
  ['share step open-share-picker', fixture('meeting/in_meeting'), () => addon.operateTencentMeetingShareStep('open-share-picker', '', 10000)],
  ['window listing', fixture('windows/desktop'), () => addon.listWindows('{}', 10000)],
];
for (const latencyMs of [1, 50, 200]) {
  for (const [name, world, call] of scenarios) {
    const samples = [];
    for (let i = 0; i < trials; i += 1) samples.push(await stopLatency(world, latencyMs, call));
    summary(`${name}, ${latencyMs} ms per call`, samples);
  }
}

if (missed.length) {
  console.log(`targets missed: ${missed.join('; ')}`);
  process.exitCode = 1;
}
