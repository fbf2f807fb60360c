// The double of the Apple APIs catches each breach of the ownership rules, naming the call and
// the object (or, for a leak, the function that made it). Runs on the build of the macOS layer
// over the double (dist/addon-apple-double); skipped on the simulated build.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import test from 'node:test';

import { addon, addonPath, fixture, simulation } from './helpers/addon.mjs';

const double = simulation.appleDouble;
const skip = double ? false : 'needs the build of the macOS layer over the Apple double';

// One misuse in a process of its own: the double ends it, as the frameworks would crash.
function misuseInChild(kind) {
  const script = `require(${JSON.stringify(addonPath)}).__simulation.appleDouble.misuse(${JSON.stringify(kind)})`;
  return spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 30000 });
}

test('each misuse ends the process with the call and the object named', { skip }, () => {
  const cases = [
    ['overRelease', 'SIGABRT', null,
      /apple-double: CFRelease: uses CFString 0x[0-9a-f]+ "AXRole" \(made by CFStringCreateWithBytes\) after its last release/],
    ['releaseGet', 'SIGABRT', null,
      /apple-double: CFRelease: releases CFString 0x[0-9a-f]+ "AXRole", which the caller does not own/],
    ['useAfterRelease', 'SIGABRT', null,
      /apple-double: CFNumberGetValue: uses CFNumber 0x[0-9a-f]+ \(made by CFNumberCreate\) after its last release/],
    ['extraRetain', null, 70,
      /apple-double: leak: 1 reference\(s\) to CFString made by CFStringCreateWithBytes never released/],
  ];
  for (const [kind, signal, status, report] of cases) {
    const run = misuseInChild(kind);
    assert.deepEqual([run.signal, run.status], [signal, status], `${kind}: ${run.stderr}`);
    assert.match(run.stderr, report, kind);
  }
});

test('a correct run ends cleanly: nothing but the kept window handles outstanding', { skip }, () => {
  const script = `
    const addon = require(${JSON.stringify(addonPath)});
    addon.__simulation.loadWorld(${JSON.stringify(JSON.stringify(fixture('windows/desktop')))});
    addon.listWindows().then(() => addon.getAccessibilityTree('com.example.editor'));`;
  const run = spawnSync(process.execPath, ['-e', script], {
    encoding: 'utf8', timeout: 30000, env: { ...process.env, TARNIX_APPLE_DOUBLE_LIST_HANDLES: '1' } });
  assert.equal(run.status, 0, run.stderr);
  assert.doesNotMatch(run.stderr, /apple-double: leak/);
  for (const line of run.stderr.split('\n').filter((l) => l.startsWith('apple-double:')))
    assert.match(line, /held at exit: \d+ reference\(s\) to AXUIElement made by /);
});

test('every reference an operation is handed is released by its end, elements aside', { skip }, async () => {
  simulation.loadWorld(fixture('tree/app'));
  const others = () => JSON.parse(double.outstanding()).filter((o) => o.type !== 'AXUIElement');
  const before = others();
  const text = await addon.getAccessibilityTree('com.example.tree');
  assert.equal(typeof JSON.parse(text), 'object');
  assert.deepEqual(others(), before);
});

test('an unknown misuse is refused', { skip }, () => {
  assert.throws(() => double.misuse('nothing'), { name: 'TypeError', message: 'expected a kind of misuse' });
});
