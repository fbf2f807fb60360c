// The adversarial sweep, short form: every share and browser step of fixtures/sweep/steps.mjs
// in its success world, each perturbation applied at the calls around each of its inputs and at
// the first, middle and last of its calls. scripts/input-sweep runs every call of every step.
import assert from 'node:assert/strict';
import test from 'node:test';

import { addon, simulation } from './helpers/addon.mjs';
import { formatSummary, shortSweepKs, sweep } from './helpers/sweep.mjs';

test('no input reaches anything but what the step verified, whatever changes at any call', async () => {
  const summary = await sweep({
    addon, simulation, chooseKs: shortSweepKs, workers: Number(process.env.TARNIX_SWEEP_WORKERS) || 6,
    log: (line) => console.log(line),
  });
  console.log(formatSummary(summary));
  assert.ok(summary.inputs > 0 && summary.runs > summary.steps * summary.perturbations);
  assert.deepEqual(summary.violations, []);
});
