// The addon's cost model on the real module against the simulated desktop:
//   - accessibility calls per node of a tree snapshot,
//   - accessibility calls per meeting state scan, per meeting world,
//   - accessibility calls per share step, per step and world,
//   - stop latency: how long after cancelPendingOperations a running operation settles
//     (target: about 10 ms plus one accessibility call).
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

// Calls that message the target application; the messaging-timeout sets are counted apart.
const messagingCalls = ['copyAttributeValue', 'copyActionNames', 'setAttributeValue', 'isAttributeSettable',
  'performAction', 'copyElementAtPosition'];
function callsOf(counts) {
  const calls = messagingCalls.reduce((sum, name) => sum + (counts[name] ?? 0), 0);
  return { calls, timeoutSets: counts.setMessagingTimeout ?? 0 };
}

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
  return { result, ms, ...callsOf(JSON.parse(simulation.callCounts())) };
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

console.log('== tree snapshot: accessibility calls per node');
for (const windows of [1, 10]) {
  const { result, ms, calls, timeoutSets } = await measure(treeWorld(windows),
    () => addon.getAccessibilityTree('com.example.big', undefined, 10, 100000, 10000));
  const nodes = result.nodeCount;
  console.log(`  ${String(nodes).padStart(5)} nodes: ${(calls / nodes).toFixed(2)} calls + ${(timeoutSets / nodes).toFixed(2)} ` +
    `timeout sets per node (${calls} calls), ${ms.toFixed(1)} ms`);
}

// --- Meeting state scan ----------------------------------------------------------------------
console.log('== meeting state scan: accessibility calls per scan');
const meetingWorlds = fs.readdirSync(path.join(fixturesDir, 'meeting')).filter((f) => f.endsWith('.json'))
  .map((f) => f.replace(/\.json$/, '')).sort();
for (const name of meetingWorlds) {
  const { result, ms, calls, timeoutSets } = await measure(fixture(`meeting/${name}`), () => addon.getTencentMeetingState(10000));
  console.log(`  ${name.padEnd(28)} ${String(calls).padStart(5)} calls + ${String(timeoutSets).padStart(5)} timeout sets, ` +
    `${ms.toFixed(1).padStart(6)} ms  status ${result.status ?? result.rejected}`);
}

// --- Share steps -----------------------------------------------------------------------------
console.log('== share steps: accessibility calls per step');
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
  const { result, ms, calls, timeoutSets } = await measure(worldOf(world),
    () => addon.operateTencentMeetingShareStep(step, argument, 10000));
  const outcome = result.rejected ?? (result.success ? `success (${result.method ?? ''})` : result.error?.code ?? 'no step result');
  console.log(`  ${`${step} on ${worldName(world)}`.padEnd(62)} ${String(calls).padStart(5)} calls + ${String(timeoutSets).padStart(5)} ` +
    `timeout sets, ${ms.toFixed(1).padStart(7)} ms  ${outcome}`);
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
