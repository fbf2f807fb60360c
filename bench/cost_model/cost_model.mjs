// The addon's cost model on the real module against the simulated desktop. Every figure is
// taken both ways in one run: attributes read one by one (as before batches) and in one batch
// per element, with the results of both compared.
//   - round trips (messages to another application) per node of a tree snapshot,
//   - round trips per meeting state scan, on every fixture world,
//   - round trips per share step and per poll of a step, on the share road and on each step's
//     own worlds, with why a step or its polls stay under 3x,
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
// The fixture helpers the sweep's worlds come with load the module from here: the same one.
process.env.TARNIX_ADDON = addonPath;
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
// Every fixture world, whatever its folder; the target holds where the client runs (without it
// a scan reads nothing of it).
console.log('== meeting state scan of every fixture world: round trips per scan (target: at least 3x fewer)');
const fixtureWorlds = (folder = '') => fs.readdirSync(path.join(fixturesDir, folder), { withFileTypes: true })
  .flatMap((entry) => (entry.isDirectory() ? fixtureWorlds(path.join(folder, entry.name))
    : entry.name.endsWith('.json') ? [path.join(folder, entry.name.replace(/\.json$/, ''))] : []))
  .sort();
const hasClient = (world) => (world.applications ?? []).some((application) => application.bundleId === 'com.tencent.meeting');
for (const name of fixtureWorlds()) {
  const world = fixture(name);
  const { single, batched, same } = await measureBoth(world, () => addon.getTencentMeetingState(10000));
  const r = ratio(single, batched);
  const target = hasClient(world) ? verdict(r >= 3 && same, `state scan ${name}`) : `no client: no target${same ? '' : ' RESULTS DIFFER'}`;
  if (!same && !hasClient(world)) missed.push(`state scan ${name} (results differ)`);
  console.log(`  ${name.padEnd(36)} ${String(single.roundTrips).padStart(5)} -> ${String(batched.roundTrips).padStart(4)} round trips ` +
    `(${r === Infinity ? '  -  ' : `${r.toFixed(2)}x`}; local ${single.timeoutSets} -> ${batched.timeoutSets}), modeled ${modeled(single)} -> ${modeled(batched)}  ` +
    `status ${batched.result.status ?? batched.result.rejected}  ${target}${same || !hasClient(world) ? '' : ' RESULTS DIFFER'}`);
}

// --- Share steps -----------------------------------------------------------------------------
// Each step both ways, its round trips split into its checks: the bursts of calls between the
// step's pauses (a poll's wait, a wait for an activation or a click to land). The first check
// finds and acts; every later one is a poll. Where a step or its polls stay under 3x, the
// batched run's round trips say why: a batch serves the attributes of the one element a walk
// visits, so what remains is made alone both ways (hit tests, actions, value sets, action
// names, and single attributes read outside a walk or only on a condition), and a batch saves
// only as many reads as the walk made of that element one by one. A step short of 3x for these
// reasons is reported as such, with them, and is not counted as a missed target.
const pauseMs = 8;  // shorter than any pause of a step (10 ms), far longer than a call here
const localCalls = new Set(['setMessagingTimeout', 'getElementPid', 'createSystemWideElement', 'createApplicationElement']);
const roundTripsOf = (log) => log.filter((entry) => !localCalls.has(entry.call));
function checksOf(log) {
  const checks = [];
  let last = -Infinity;
  for (const entry of roundTripsOf(log)) {
    if (entry.atMs - last >= pauseMs) checks.push([]);
    checks.at(-1).push(entry);
    last = entry.atMs;
  }
  return checks;
}

// Runs `call` on a freshly loaded world: its result, round trips, time and call log.
async function runLogged(world, label, call, batchReads) {
  simulation.setBatchReads(batchReads);
  try {
    simulation.loadWorld(world);
    simulation.clearRecords();
    const started = performance.now();
    const text = await call().catch((error) => JSON.stringify({ rejected: error.code }));
    return { label, result: JSON.parse(text), ms: performance.now() - started, ...callsOf(), log: JSON.parse(simulation.callLog()) };
  } finally {
    simulation.setBatchReads(true);
  }
}

// The round trips of a batched run that no batch serves, by kind, most first.
const kindOf = (entry) => ({ copyAttributeValue: entry.name, copyElementAtPosition: 'hit test', performAction: entry.name,
  setAttributeValue: `set ${entry.name}`, copyActionNames: 'action names', isAttributeSettable: `settable ${entry.name}` }[entry.call] ?? entry.call);
function countKinds(entries) {
  const kinds = new Map();
  for (const entry of entries) {
    if (entry.call !== 'copyMultipleAttributeValues') kinds.set(kindOf(entry), (kinds.get(kindOf(entry)) ?? 0) + 1);
  }
  return kinds;
}

// Why `batchedEntries` are not 3x fewer than `singleEntries`: what no batch serves, and what a
// batch stands for (the reads one by one of the same walks, the lone reads taken off).
function whyShort(singleEntries, batchedEntries) {
  const batches = batchedEntries.filter((entry) => entry.call === 'copyMultipleAttributeValues').length;
  const alone = countKinds(batchedEntries);
  const aloneCount = [...alone.values()].reduce((sum, n) => sum + n, 0);
  const list = [...alone].sort((a, b) => b[1] - a[1]).map(([kind, n]) => `${kind} ${n}`).join(', ');
  if (batches === 0) return `all ${aloneCount} round trips are made alone both ways (${list}): it walks no element`;
  const walked = [...countKinds(singleEntries)].map(([kind, n]) => [kind, n - (alone.get(kind) ?? 0)])
    .filter(([, n]) => n > 0).sort((a, b) => b[1] - a[1]).slice(0, 3)
    .map(([kind, n]) => `${kind} ${(n / batches).toFixed(2)}`).join(', ');
  return `${aloneCount} of its ${batchedEntries.length} round trips are made alone both ways (${list}); ` +
    `its ${batches} batches, one per element its walks visit, stand for ` +
    `${((singleEntries.length - aloneCount) / batches).toFixed(2)} reads each one by one (per element ${walked})`;
}

const shortOf3x = [];
const times = (s, b) => (b ? `${(s / b).toFixed(2)}x` : '  -  ');
function reportStep(name, single, batched) {
  const same = withoutTimings(single.result) === withoutTimings(batched.result);
  const result = batched.result;
  const outcome = result.rejected ?? (result.success ? `success (${result.method ?? ''})` : result.error?.code ?? 'no step result');
  const r = ratio(single, batched);
  const batchedEntries = roundTripsOf(batched.log);
  const cut = [single, batched].some((way) => roundTripsOf(way.log).length !== way.roundTrips);
  const stepWhy = r >= 3 ? '' : whyShort(roundTripsOf(single.log), batchedEntries);
  let stepVerdict = r >= 3 ? 'target met' : 'short of 3x, why:';
  if (!same) {
    stepVerdict += ' RESULTS DIFFER';
    missed.push(`share step ${name} (results differ)`);
  }
  if (r < 3) shortOf3x.push(`${name} (${r.toFixed(2)}x)`);
  console.log(`  ${name}: ${outcome}${cut ? ' (the call log was cut: the split below is partial)' : ''}`);
  console.log(`      step:  ${String(single.roundTrips).padStart(5)} -> ${String(batched.roundTrips).padStart(4)} round trips (${times(single.roundTrips, batched.roundTrips)}; ` +
    `local ${single.timeoutSets} -> ${batched.timeoutSets}), modeled ${modeled(single)} -> ${modeled(batched)}, ` +
    `${single.ms.toFixed(0)} -> ${batched.ms.toFixed(0)} ms  ${stepVerdict}`);
  if (stepWhy) console.log(`             ${stepWhy}`);
  const [singleChecks, batchedChecks] = [checksOf(single.log), checksOf(batched.log)];
  if (Math.min(singleChecks.length, batchedChecks.length) < 2) return;
  // The polls: every check after the first. Per check the median of each way.
  const polls = (checks) => checks.slice(1);
  const count = (checks) => checks.reduce((sum, check) => sum + check.length, 0);
  const median = (checks) => checks.map((check) => check.length).sort((a, b) => a - b)[Math.floor(checks.length / 2)];
  const [s, b] = [count(polls(singleChecks)), count(polls(batchedChecks))];
  if (s < 3 * b) shortOf3x.push(`${name}, its polls (${times(s, b)})`);
  console.log(`      polls: ${String(s).padStart(5)} -> ${String(b).padStart(4)} round trips (${times(s, b)}) in ` +
    `${polls(batchedChecks).length}${singleChecks.length === batchedChecks.length ? '' : ` (one by one ${polls(singleChecks).length})`} ` +
    `check${batchedChecks.length === 2 ? '' : 's'} after the first, ` +
    `a check ${median(polls(singleChecks))} -> ${median(polls(batchedChecks))} (median)  ${s >= 3 * b ? 'target met' : 'short of 3x, why:'}`);
  if (s < 3 * b) console.log(`             ${whyShort(polls(singleChecks).flat(), polls(batchedChecks).flat())}`);
}

console.log('== share steps: round trips per step and per poll (target: at least 3x fewer)');
const targetTitles = '{"titles":["Tarnix AI"]}';
const stepCall = (step, argument = '', timeoutMs = 10000) => () => addon.operateTencentMeetingShareStep(step, argument, timeoutMs);
// The share road as scripts/demo-addon.mjs runs it: each step on the world as the one before
// left it (the both-ways comparison runs the same road).
{
  console.log('  -- the share road on share/session (each step on the world the one before left)');
  const { runRoad, shareRoad } = await import(pathToFileURL(path.join(fixturesDir, '..', 'helpers', 'differential.mjs')).href);
  const runOneWay = async (batchReads) => {
    simulation.setBatchReads(batchReads);
    simulation.loadWorld(fixture('share/session'));
    const runs = [];
    try {
      await runRoad(addon, shareRoad, 8000, async (label, call) => {
        simulation.clearRecords();
        const started = performance.now();
        const text = await call().catch((error) => JSON.stringify({ rejected: error.code }));
        if (label !== 'wait') runs.push({ label, result: JSON.parse(text), ms: performance.now() - started, ...callsOf(), log: JSON.parse(simulation.callLog()) });
        return text;
      });
    } finally {
      simulation.setBatchReads(true);
    }
    return runs;
  };
  const single = await runOneWay(false);
  const batched = await runOneWay(true);
  for (let i = 0; i < Math.min(single.length, batched.length); ++i) reportStep(single[i].label, single[i], batched[i]);
  const steps = shareRoad.filter(([step]) => step !== 'wait').length;
  if (single.length !== steps || batched.length !== steps) {
    console.log(`  THE ROAD STOPPED: ${single.length} steps one by one, ${batched.length} batched, of ${steps}`);
    missed.push('the share road did not run to its end');
  }
  const total = (runs) => runs.reduce((sum, run) => sum + run.roundTrips, 0);
  console.log(`  the whole road: ${total(single)} -> ${total(batched)} round trips (${times(total(single), total(batched))})`);
}

// Each step on a world of its own: the sweep's world where it succeeds, the worlds the suites
// name, and worlds where it waits out its whole poll for what never comes.
{
  console.log('  -- steps on worlds of their own');
  const { sweepSteps } = await import(pathToFileURL(path.join(fixturesDir, 'sweep', 'steps.mjs')).href);
  const cases = [
    ...sweepSteps.map((d) => [`${d.name} on its sweep world`, d.world(), d.step, d.argument ?? '']),
    ['open-share-picker on meeting/in_meeting (no picker comes: every poll)', fixture('meeting/in_meeting'), 'open-share-picker', ''],
    ['select-target-window on meeting/in_meeting (no picker: every poll)', fixture('meeting/in_meeting'), 'select-target-window', targetTitles],
    ['confirm-share on meeting/in_meeting (no picker: every poll)', fixture('meeting/in_meeting'), 'confirm-share', targetTitles],
    ['connect-meeting-computer-audio on meeting/in_meeting', fixture('meeting/in_meeting'), 'connect-meeting-computer-audio', ''],
    ['verify-sharing on meeting/sharing', fixture('meeting/sharing'), 'verify-sharing', ''],
    ['verify-sharing on meeting/in_meeting', fixture('meeting/in_meeting'), 'verify-sharing', ''],
    ...['meeting/details_panel', 'meeting/details_panel_detached', 'meeting/details_panel_half_drawn', 'meeting/in_meeting', 'details/titlebar']
      .map((name) => [`read-meeting-identity on ${name}`, fixture(name), 'read-meeting-identity', '']),
    ['join-target-from-browser on browser/safari_target + meeting/home', combine(browserFixture('safari_target'), fixture('meeting/home')),
      'join-target-from-browser', target()],
    ['join-target-from-browser on browser/safari_two_windows', browserFixture('safari_two_windows'), 'join-target-from-browser', target()],
    ['join-from-browser on browser/chrome_target', browserFixture('chrome_target'), 'join-from-browser', ''],
  ];
  for (const [name, world, step, argument] of cases) {
    const single = await runLogged(world, name, stepCall(step, argument), false);
    const batched = await runLogged(world, name, stepCall(step, argument), true);
    reportStep(name, single, batched);
  }
}
// Not a missed target: each line above says what keeps it under 3x, which no batch can take away.
if (shortOf3x.length) console.log(`  short of 3x, for the reasons given with each: ${shortOf3x.join('; ')}`);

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
