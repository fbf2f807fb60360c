// Cost of tree snapshots and window listings on the real module against the simulated
// desktop, with a per-call latency standing in for the target applications. Run after a build:
//   node bench/windows/windows_bench.mjs [latencyMs ...]   (TARNIX_ADDON picks another module)
// For each latency (default 0, 0.1 and 0.2 ms) it prints the round trips (calls that messaged an
// application, a batch read once) per serialized node and the time of a 1,000-node snapshot, and
// the round trips and time of a listing of 30 applications with 100 windows (median of 5 runs each).
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const addonPath = path.resolve(
  process.env.TARNIX_ADDON || path.join(repoRoot, 'dist', 'addon', 'tarnix_accessibility.node'));
const addon = createRequire(import.meta.url)(addonPath);
const simulation = addon.__simulation;
const latencies = process.argv.length > 2 ? process.argv.slice(2).map(Number) : [0, 0.1, 0.2];
const runs = 5;

// One application: 10 windows, each with 9 groups of 10 controls (1,001 elements in all);
// every element carries the attributes a snapshot reads.
function treeWorld() {
  const control = (w, g, c) => ({
    role: 'AXButton', title: `Button ${w}.${g}.${c}`, description: 'control', identifier: `b-${w}-${g}-${c}`,
    value: c, enabled: true, focused: false, selected: false, frame: [c * 20, g * 20, 18, 18], actions: ['AXPress'],
  });
  const group = (w, g) => ({ role: 'AXGroup', title: `Group ${g}`, frame: [0, g * 20, 200, 20],
    children: Array.from({ length: 10 }, (_, c) => control(w, g, c)) });
  const window = (w) => ({ role: 'AXWindow', subrole: 'AXStandardWindow', title: `Window ${w}`,
    frame: [w * 10, w * 10, 800, 600], actions: ['AXRaise'],
    children: Array.from({ length: 9 }, (_, g) => group(w, g)) });
  return { applications: [{ pid: 500, bundleId: 'com.example.big', name: 'Big', launchDate: 1,
    element: { title: 'Big', children: Array.from({ length: 10 }, (_, w) => window(w)) } }], frontmost: 500 };
}

// 30 applications with 100 windows between them (ten with four, twenty with three), each
// window also in the window server's list.
function listingWorld() {
  const applications = [];
  const windowServer = [];
  let number = 1000;
  for (let a = 0; a < 30; a += 1) {
    const pid = 600 + a;
    const count = a < 10 ? 4 : 3;
    const windows = Array.from({ length: count }, (_, w) => {
      const frame = [a * 30 + w * 5, w * 40, 640, 480];
      windowServer.push({ number: number++, ownerPid: pid, layer: 0, name: `App ${a} window ${w}`, bounds: frame,
        onScreen: true });
      return { role: 'AXWindow', subrole: 'AXStandardWindow', title: `App ${a} window ${w}`, enabled: true,
        minimized: false, frame };
    });
    applications.push({ pid, bundleId: `com.example.app${a}`, name: `App ${a}`, launchDate: 1000 + a,
      executablePath: `/Applications/App${a}.app/Contents/MacOS/App${a}`,
      element: { attributes: { AXFocusedWindow: null }, children: windows } });
  }
  return { applications, frontmost: 600, windowServer };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function measure(call) {
  const times = [];
  let result;
  let counts;
  for (let i = 0; i < runs; i += 1) {
    simulation.clearRecords();
    const start = performance.now();
    result = JSON.parse(await call());
    times.push(performance.now() - start);
    counts = JSON.parse(simulation.callSummary());
  }
  return { result, counts, ms: median(times) };
}

for (const latencyMs of latencies) {
  simulation.loadWorld(treeWorld());
  simulation.setLatency({ latencyMs });
  const tree = await measure(() => addon.getAccessibilityTree('com.example.big', undefined, 10, 1000, 10000));
  const nodes = tree.result.nodeCount;
  const trips = tree.counts.roundTrips;
  console.log(`latency ${latencyMs} ms  tree: ${nodes} nodes, ${(trips / nodes).toFixed(2)} round trips + ` +
    `${(tree.counts.timeoutSets / nodes).toFixed(2)} timeout sets per node, ` +
    `snapshot ${tree.ms.toFixed(1)} ms (${(tree.ms / nodes).toFixed(3)} ms per node, ` +
    `${(tree.ms / trips).toFixed(3)} ms per round trip), truncated ${tree.result.truncated}`);

  simulation.loadWorld(listingWorld());
  simulation.setLatency({ latencyMs });
  const listing = await measure(() => addon.listWindows('{}', 10000));
  const windows = listing.result.windows.length;
  console.log(`latency ${latencyMs} ms  listing: 30 applications, ${windows} windows, ` +
    `${listing.counts.roundTrips} round trips + ${listing.counts.timeoutSets} timeout sets, ` +
    `${listing.ms.toFixed(1)} ms`);
}
