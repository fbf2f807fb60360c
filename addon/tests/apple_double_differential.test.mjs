// Both builds of the module give the same answers: every fixture world and step of the
// both-ways comparison, clean, on the simulated platform and on the macOS layer over the Apple
// double (scripts/apple-double-differential adds the injected failures). Runs once, in the
// pass of the double build.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

import { simulation } from './helpers/addon.mjs';
import { builds, differences, runOnBuild } from './helpers/build-differential.mjs';
import { differentialCases } from './helpers/differential.mjs';

const skip = simulation.appleDouble && fs.existsSync(builds.simulated) ? false
  : 'runs in the pass of the build of the macOS layer over the Apple double';

test('the simulated build and the macOS layer over the double answer every case alike', { skip }, async () => {
  const cases = differentialCases({ seed: 31, variants: () => [] });
  const [simulated, double] = await Promise.all([runOnBuild(cases, builds.simulated, 2), runOnBuild(cases, builds.appleDouble, 2)]);
  const differing = cases.flatMap((c, i) => {
    const parts = differences(simulated[i], double[i]);
    return parts.length ? [`${c.name}: ${parts.map((p) => `${p}\n  ${simulated[i][p]}\n  ${double[i][p]}`).join('\n')}`] : [];
  });
  assert.ok(cases.length > 50, `${cases.length} cases`);
  assert.deepEqual(differing, []);
});
