// Both ways: every fixture world of the suites run once with each element's attributes read in
// one batch and once one attribute at a time (simulation.setBatchReads), clean and with a
// failure injected on one attribute (-25204 on an element midway through the world, -25211 on
// another) or a hung element, the results compared as text. Only times (keys ending in "Ms"),
// window ids (random per listing) and the counted calls before each input may differ. Besides
// the scans of every world and the steps on worlds they apply to, the share road runs as one
// case: its steps in order on one world, their results compared together.
import { fork } from 'node:child_process';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';

import { browserFixture, combine, target } from '../fixtures/browser/worlds.mjs';
import { sweepSteps } from '../fixtures/sweep/steps.mjs';

const fixturesDir = new URL('../fixtures/', import.meta.url);
const fixture = (name) => JSON.parse(fs.readFileSync(new URL(`${name}.json`, fixturesDir), 'utf8'));
const jsonIn = (folder) => fs.readdirSync(new URL(`${folder}/`, fixturesDir))
  .filter((file) => file.endsWith('.json')).sort().map((file) => `${folder}/${file.replace(/\.json$/, '')}`);

export const worldNames = () => [
  'access_world', 'desktop_world', ...jsonIn('tree'), ...jsonIn('windows'), ...jsonIn('meeting'), ...jsonIn('share'),
  ...jsonIn('browser'), ...jsonIn('details'),
];

// Steps beyond the sweep's, in worlds where they end without waiting out a long poll.
const extraSteps = [
  ['meeting/in_meeting', 'connect-meeting-computer-audio', ''],
  ['meeting/details_panel', 'read-meeting-identity', ''],
  ['meeting/details_panel_duplicated', 'read-meeting-identity', ''],
  ['meeting/in_meeting', 'read-meeting-identity', ''],
  ['meeting/home', 'join-from-client', '123456789'],
  ['meeting/sharing', 'verify-sharing', ''],
  ['meeting/in_meeting', 'verify-sharing', ''],
  ['share/picker', 'select-target-window', '{"titles":["Tarnix AI"]}'],
  ['details/titlebar', 'read-meeting-identity', ''],
  ['browser/safari_prompt_other_meeting', 'join-target-from-browser', target()],
  ['browser/safari_two_windows', 'join-target-from-browser', target()],
  ['browser/chrome_unreadable', 'join-from-browser', ''],
  ['meeting/details_panel_detached', 'read-meeting-identity', ''],
];
// Steps that wait out a poll of a few seconds: clean only.
const cleanOnlySteps = [
  // The panel never finishes drawing: the read waits its 2 s for it.
  ['meeting/details_panel_half_drawn', 'read-meeting-identity', ''],
];

// The share road as scripts/demo-addon.mjs runs it on share/session.json: each step on the world
// as the one before left it; after the join, the client's audio prompt is waited for.
const targetTitles = JSON.stringify({ titles: ['Tarnix AI'] });
export const shareRoad = [
  ['open-client-join-dialog', ''],
  ['join-by-code-from-client', '123456789'],
  ['wait', 'in-meeting-awaiting-audio'],
  ['connect-meeting-computer-audio', ''],
  ['open-share-picker', ''],
  ['select-target-window', targetTitles],
  ['enable-computer-audio', ''],
  ['confirm-share', targetTitles],
  ['verify-sharing', ''],
];

// Polls the meeting state until it shows `status`, for up to 3 s.
async function waitForStatus(addon, status, timeoutMs) {
  const end = performance.now() + 3000;
  for (;;) {
    const state = JSON.parse(await addon.getTencentMeetingState(timeoutMs));
    if (state.status === status || performance.now() > end) return JSON.stringify({ waitedFor: status, reached: state.status === status });
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Runs the road's steps in order until one does not succeed (a step after it would only wait
// out its poll on a world it does not apply to); the results of all that ran, in order.
// `each(name, call)` runs each step's call (the cost model counts around it).
export async function runRoad(addon, road, timeoutMs, each = (name, call) => call()) {
  const results = [];
  for (const [name, argument] of road) {
    let result;
    try {
      result = JSON.parse(await each(name, () => (name === 'wait' ? waitForStatus(addon, argument, timeoutMs)
        : addon.operateTencentMeetingShareStep(name, argument, timeoutMs))));
    } catch (error) {
      result = { rejected: error.code ?? String(error) };
    }
    results.push({ step: name, ...result });
    if (!(result.success || result.reached)) break;
  }
  return results;
}

// Deterministic pseudo-random choices (mulberry32).
export function seeded(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Named elements of the world's applications, in document order.
export function elementIds(world) {
  const ids = [];
  const visit = (element) => {
    if (element.id) ids.push(element.id);
    for (const child of element.children ?? []) visit(child);
  };
  for (const application of world.applications ?? []) if (application.element) visit(application.element);
  return ids;
}

const faultAttributes = ['AXRole', 'AXTitle', 'AXValue', 'AXDescription', 'AXIdentifier', 'AXChildren', 'AXPosition', 'AXSize'];

// The failures injected into a world: -25204 on one attribute of the element midway through
// it, -25211 on one attribute of another, and a hung element. Every fault stays, so both ways
// meet it wherever they read that attribute.
export function faultsFor(world, random) {
  const ids = elementIds(world);
  if (ids.length === 0) return [];
  const pick = (list) => list[Math.floor(random() * list.length)];
  const midway = ids[Math.floor(ids.length / 2)];
  return [
    { name: `-25204 on ${midway}`, faults: [{ element: midway, attribute: pick(faultAttributes), error: -25204, count: -1 }] },
    { name: '-25211', faults: [{ element: pick(ids), attribute: pick(faultAttributes), error: -25211, count: -1 }] },
    { name: 'hung', latency: [{ element: pick(ids), hung: true }] },
  ].map((variant) => ({
    ...variant,
    name: `${variant.name} (${JSON.stringify(variant.faults?.[0] ?? variant.latency[0])})`,
  }));
}

const bundleIds = (world) => [...new Set((world.applications ?? []).map((a) => a.bundleId).filter(Boolean))];

// Every case: the scans of every world (tree of each application, window listing, meeting
// state), the steps and the share road; `variants(world)` adds the failures to inject into each.
// A hung element costs seconds read one by one, so `hungPerKind` (when given) keeps that many
// hung cases of each kind of scan and of the steps, chosen by the seed, and none of the road.
export function differentialCases({ seed, variants = (world, random) => faultsFor(world, random), timeoutMs = 10000,
  hungPerKind }) {
  const random = seeded(seed);
  const cases = [];
  // `slow`: takes seconds, so it is started first (see runCases).
  // `polled`: waits out a timed poll, so its count of calls depends on the machine's load.
  const add = (name, world, operation, { clean = false, slow = false, polled = false } = {}) => {
    cases.push({ name, world, operation, timeoutMs, slow, polled });
    if (clean) return;
    for (const variant of variants(world, random))
      cases.push({ name: `${name}, ${variant.name}`, world, operation, timeoutMs, variant, slow: slow || Boolean(variant.latency) });
  };
  for (const worldName of worldNames()) {
    const world = fixture(worldName);
    for (const bundleId of bundleIds(world)) add(`${worldName}: tree of ${bundleId}`, world, { kind: 'tree', bundleId });
    add(`${worldName}: windows`, world, { kind: 'windows' });
    add(`${worldName}: meeting state`, world, { kind: 'state' });
  }
  for (const definition of sweepSteps)
    add(`${definition.name}`, definition.world(), { kind: 'step', step: definition.step, argument: definition.argument ?? '' });
  for (const [worldName, step, argument] of extraSteps) add(`${step} on ${worldName}`, fixture(worldName), { kind: 'step', step, argument });
  for (const [worldName, step, argument] of cleanOnlySteps)
    add(`${step} on ${worldName}`, fixture(worldName), { kind: 'step', step, argument }, { clean: true, slow: true, polled: true });
  add('the share road on share/session', fixture('share/session'), { kind: 'road', road: shareRoad }, { slow: true });
  add('join-target-from-browser on browser/safari_target + meeting/home', combine(browserFixture('safari_target'), fixture('meeting/home')),
    { kind: 'step', step: 'join-target-from-browser', argument: target() });
  if (hungPerKind === undefined) return cases;
  const kept = new Set();
  for (const kind of ['tree', 'windows', 'state', 'step']) {
    const hung = cases.filter((c) => c.variant?.latency && c.operation.kind === kind);
    for (let i = 0; i < hungPerKind && hung.length; ++i) kept.add(hung.splice(Math.floor(random() * hung.length), 1)[0]);
  }
  return cases.filter((c) => !c.variant?.latency || kept.has(c));
}

// The result text as compared: times and window ids replaced, everything else as it came.
export function comparable(value) {
  const ids = new Map();
  const text = JSON.stringify(value, (key, item) => (/Ms$/.test(key) && typeof item === 'number' ? 'ms' : item));
  return text.replace(/mac_[0-9A-F-]{36}/g, (id) => {
    if (!ids.has(id)) ids.set(id, `mac_${ids.size + 1}`);
    return ids.get(id);
  });
}

async function runOperation(addon, operation, timeoutMs) {
  switch (operation.kind) {
    case 'tree': return addon.getAccessibilityTree(operation.bundleId, undefined, 50, 5000, timeoutMs);
    case 'windows': return addon.listWindows('{}', timeoutMs);
    case 'state': return addon.getTencentMeetingState(timeoutMs);
    case 'road': return JSON.stringify(await runRoad(addon, operation.road, timeoutMs));
    default: return addon.operateTencentMeetingShareStep(operation.step, operation.argument, timeoutMs);
  }
}

// One way of one case: the result (or rejection code), the inputs it posted and its round trips.
export async function runOneWay(addon, simulation, testCase, batchReads) {
  simulation.setBatchReads(batchReads);
  try {
    simulation.loadWorld(testCase.world);
    for (const fault of testCase.variant?.faults ?? []) simulation.injectFault(fault);
    for (const latency of testCase.variant?.latency ?? []) simulation.setLatency(latency);
    simulation.clearRecords();
    let result;
    try {
      result = JSON.parse(await runOperation(addon, testCase.operation, testCase.timeoutMs));
    } catch (error) {
      result = { rejected: error.code ?? String(error) };
    }
    const inputs = JSON.parse(simulation.inputLog()).map(({ afterCalls, ...input }) => input);
    return { result: comparable(result), inputs: comparable(inputs), roundTrips: JSON.parse(simulation.callSummary()).roundTrips };
  } finally {
    simulation.setBatchReads(true);
  }
}

export async function runBothWays(addon, simulation, testCase) {
  const started = performance.now();
  const single = await runOneWay(addon, simulation, testCase, false);
  const batched = await runOneWay(addon, simulation, testCase, true);
  return {
    name: testCase.name, operation: testCase.operation, clean: !testCase.variant, hung: Boolean(testCase.variant?.latency),
    single, batched,
    ms: performance.now() - started,
  };
}

// "same"; "slower one by one" when reading one attribute at a time ran out the operation's time
// (a hung element costs it a timeout per attribute instead of one per batch) while the batched
// run finished; "differs" for anything else.
export function verdictOf(outcome) {
  const { single, batched } = outcome;
  if (single.result === batched.result && single.inputs === batched.inputs) return 'same';
  const timedOut = (way) => way.result === JSON.stringify({ rejected: 'RPA_TIMEOUT' });
  if (timedOut(single) && !timedOut(batched)) return 'slower one by one';
  return 'differs';
}

const workerPath = fileURLToPath(new URL('./differential-worker.mjs', import.meta.url));

// Runs the cases on `workers` processes (each with its own module and desktop), the slow ones
// first so that none of them is left running alone at the end; the outcomes in case order.
export async function runCases(cases, workers) {
  const outcomes = new Array(cases.length);
  const order = [...cases.keys()].sort((a, b) => Number(Boolean(cases[b].slow)) - Number(Boolean(cases[a].slow)));
  let next = 0;
  const one = () => new Promise((resolve, reject) => {
    const child = fork(workerPath, [], { execArgv: [], stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
    const give = () => {
      if (next >= cases.length) {
        child.disconnect();
        return;
      }
      const index = order[next++];
      child.send({ index, testCase: cases[index] });
    };
    child.on('message', ({ index, outcome }) => { outcomes[index] = outcome; give(); });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`differential worker exited with ${code}`))));
    give();
  });
  await Promise.all(Array.from({ length: Math.min(workers, cases.length) }, one));
  return outcomes;
}
