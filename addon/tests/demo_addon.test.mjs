// scripts/demo-addon.mjs, the first thing a newcomer runs: its share road succeeds, its one
// refusal names the failed check, and it prints the input the simulated desktop received.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';

import { addonPath } from './helpers/addon.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

test('the addon demo shows the share road, one refusal and the input received', () => {
  const run = spawnSync(process.execPath, [path.join(root, 'scripts', 'demo-addon.mjs'), addonPath],
    { encoding: 'utf8', timeout: 120000 });
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  const out = run.stdout;
  assert.doesNotMatch(out, /DEMO FAILED/);
  // The one timeout is the one asked for; nothing on the share road times out.
  assert.deepEqual(out.match(/RPA_TIMEOUT/g), ['RPA_TIMEOUT']);
  assert.match(out, /with a 1 ms timeout, 20 ms per call\nrejected: RPA_TIMEOUT/);
  for (const name of ['open-client-join-dialog', 'join-by-code-from-client', 'open-share-picker',
    'select-target-window', 'confirm-share', 'verify-sharing']) {
    assert.match(out, new RegExp(`^  ${name} +ok `, 'm'), name);
  }
  // Every step, the refused one too, ran within the module's default budget (5000 ms), the one
  // the application's calls get.
  const timings = [...out.matchAll(/^  ([a-z-]+) +(?:ok|FAILED \S+) +(\d+) ms of (\d+) ms/gm)];
  assert.equal(timings.length, 9, 'eight steps of the road and the refused one');
  for (const [, name, ms, budget] of timings) {
    assert.equal(Number(budget), 5000, name);
    assert.ok(Number(ms) <= Number(budget), `${name}: ${ms} ms of ${budget} ms`);
  }
  assert.match(out, /meeting status afterwards: sharing/);
  assert.match(out, /input check: \{"outcome":"refused","failedCheck":"hit-other-application"\}/);
  assert.match(out, /refused because: hit-other-application/);
  assert.match(out, /mouse events sent after the refusal: 0/);
  const log = out.split('Input the simulated desktop received')[1] ?? '';
  const entries = log.split('\n').filter((line) => /^  (mouse|press)/.test(line));
  assert.ok(entries.length > 0, 'an input log');
  assert.ok(entries.some((line) => /mouse up +at \(\d+(\.\d+)?, \d+(\.\d+)?\) +target-title "Tarnix AI"/.test(line)),
    'the click on the target card, where it went and the label there');
});
