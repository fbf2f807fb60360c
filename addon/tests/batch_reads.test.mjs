// Batch attribute reads change how values are fetched, never what comes out: every fixture world
// of the suites (tree, windows, meeting state, share steps, browser, details) and the whole share
// road run both ways, clean and with a failure on one attribute (-25204 midway, -25211) or a hung
// element, give the same result text and the same inputs; and the round trips drop as far as
// promised.
// scripts/batch-differential runs every hung case too, with any seed.
import assert from 'node:assert/strict';
import test from 'node:test';

import { differentialCases, runCases, verdictOf } from './helpers/differential.mjs';

const seed = Number(process.env.TARNIX_DIFFERENTIAL_SEED) || 31;
const workers = Number(process.env.TARNIX_DIFFERENTIAL_WORKERS) || 4;

test('every world gives the same results read in batches as read one attribute at a time', async () => {
  const cases = differentialCases({ seed, hungPerKind: 2 });
  const outcomes = await runCases(cases, workers);
  console.log(`seed ${seed}: ${cases.length} cases (${cases.filter((c) => c.variant).length} with a failure injected)`);

  const differences = outcomes.filter((o) => verdictOf(o) === 'differs')
    .map((o) => ({ name: o.name, single: o.single, batched: o.batched }));
  assert.deepEqual(differences, []);
  for (const outcome of outcomes.filter((o) => verdictOf(o) !== 'same')) console.log(`  ${verdictOf(outcome)}: ${outcome.name}`);
  // Only a hung element may cost reads one by one their time; clean and failed reads never.
  assert.ok(outcomes.every((o) => verdictOf(o) === 'same' || o.hung));

  // The road is compared where it leads: clean, every step of it succeeds.
  const road = outcomes.find((o) => o.clean && o.operation.kind === 'road');
  assert.deepEqual(JSON.parse(road.batched.result).map((r) => [r.step, Boolean(r.success || r.reached)]),
    road.operation.road.map(([step]) => [step, true]));

  // The scans are what batches are for; one way or the other, a run never costs more.
  for (const outcome of outcomes.filter((o) => o.clean)) {
    const { single, batched } = outcome;
    const ratio = single.roundTrips / Math.max(batched.roundTrips, 1);
    console.log(`  ${String(single.roundTrips).padStart(6)} -> ${String(batched.roundTrips).padStart(5)} round trips ` +
      `(${ratio.toFixed(2)}x)  ${outcome.name}`);
    assert.ok(batched.roundTrips <= single.roundTrips, `${outcome.name}: ${batched.roundTrips} > ${single.roundTrips}`);
    if (outcome.operation.kind === 'state' && single.roundTrips > 0)
      assert.ok(ratio >= 3, `${outcome.name}: ${single.roundTrips} -> ${batched.roundTrips} round trips`);
    // The permission probe, then per node one batch and one read of its action names.
    const nodes = outcome.operation.kind === 'tree' ? JSON.parse(batched.result).nodeCount ?? 0 : 0;
    if (nodes > 0) assert.ok(batched.roundTrips <= 1 + 2 * nodes, `${outcome.name}: ${batched.roundTrips} for ${nodes} nodes`);
  }
});
