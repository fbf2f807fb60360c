// Loads the built addon in Node against a simulated Tencent Meeting client and shows it at work:
// a few answers, then a whole share session step by step within each step's budget, one input
// that the checks refused (and why), and the input the simulated desktop received.
// Usage: node scripts/demo-addon.mjs [path/to/tarnix_accessibility.node]
// Exits non-zero when the share road does not succeed or the refusal does not happen.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const modulePath = path.resolve(process.argv[2] || path.join(root, 'dist/addon/tarnix_accessibility.node'));
// The fixture helpers load the module from TARNIX_ADDON: the same one.
process.env.TARNIX_ADDON = modulePath;
const addon = createRequire(import.meta.url)(modulePath);
const simulation = addon.__simulation;
const fixtures = path.join(root, 'addon/tests/fixtures');
const world = (name) => readFileSync(path.join(fixtures, name), 'utf8');
const { pickerWithTargetInView, coveringApplication } = await import(
  new URL('../addon/tests/fixtures/share/unsafe.mjs', import.meta.url));

function show(title, text) {
  let pretty = text;
  try { pretty = JSON.stringify(JSON.parse(text), null, 2); } catch { /* not JSON: print as is */ }
  const lines = pretty.split('\n');
  const cut = lines.length > 40 ? [...lines.slice(0, 40), `  ... (${lines.length - 40} more lines)`] : lines;
  console.log(`\n--- ${title}\n${cut.join('\n')}`);
}

async function call(title, promise) {
  try {
    show(title, await promise);
  } catch (error) {
    console.log(`\n--- ${title}\nrejected: ${error.code} ${error.message}`);
  }
}

let failed = false;
const fail = (message) => { failed = true; console.log(`DEMO FAILED: ${message}`); };

console.log(`Loaded ${modulePath}`);
console.log(`Exports: ${Object.keys(addon).join(', ')}`);

simulation.loadWorld(world('meeting/home.json'));
await call('getTencentMeetingState() on the home page', addon.getTencentMeetingState(3000));

simulation.loadWorld(world('meeting/in_meeting.json'));
await call('getTencentMeetingState() in a meeting', addon.getTencentMeetingState(3000));
const listing = await addon.listWindows('{}', 3000);
show('listWindows()', listing);
const first = JSON.parse(listing).windows?.[0];
if (first?.windowId) {
  await call(`getAccessibilityTree(bundle, "${first.windowId}", depth 3, 30 nodes)`,
             addon.getAccessibilityTree('com.tencent.meeting', first.windowId, 3, 30, 3000));
  await call(`operateWindow("window.activate", "${first.windowId}")`,
             addon.operateWindow('window.activate', first.windowId, 3000));
}

const slow = addon.getTencentMeetingState(10000);
addon.cancelPendingOperations();
await call('getTencentMeetingState() cancelled at once', slow);
// A responsive client answers a whole scan within 1 ms here; at 20 ms a call, as a busy one might,
// the budget runs out.
simulation.setLatency({ latencyMs: 20 });
await call('getTencentMeetingState() with a 1 ms timeout, 20 ms per call', addon.getTencentMeetingState(1));
simulation.setLatency({ latencyMs: 0 });

// --- The share road, on a client that starts on its home page ------------------------------
// No timeout is passed, so each step runs within the module's own default, as the application's
// calls do; the figure is printed beside each step's time.
const stepBudgetMs = 5000;
const target = JSON.stringify({ titles: ['Tarnix AI'] });

async function step(name, argument) {
  const started = Date.now();
  let result;
  try {
    result = JSON.parse(await addon.operateTencentMeetingShareStep(name, argument ?? ''));
  } catch (error) {
    fail(`${name} rejected: ${error.code} ${error.message}`);
    return undefined;
  }
  const ms = Date.now() - started;
  const outcome = result.success ? 'ok' : `FAILED ${result.error?.code}`;
  console.log(`  ${name.padEnd(32)} ${outcome.padEnd(8)} ${String(ms).padStart(5)} ms of ${stepBudgetMs} ms` +
              `  ${result.method ?? ''}  ${result.detail ?? result.error?.message ?? ''}`);
  return result;
}

async function waitForStatus(status, timeoutMs = 3000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const state = JSON.parse(await addon.getTencentMeetingState(3000));
    if (state.status === status) return true;
    if (Date.now() > end) return false;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

console.log('\n--- operateTencentMeetingShareStep: the whole share road (world: fixtures/share/session.json)');
simulation.loadWorld(world('share/session.json'));
simulation.clearRecords();
const road = [
  ['open-client-join-dialog'],
  ['join-by-code-from-client', '123456789'],
  ['wait', 'in-meeting-awaiting-audio'],
  ['connect-meeting-computer-audio'],
  ['open-share-picker'],
  ['select-target-window', target],
  ['enable-computer-audio'],
  ['confirm-share', target],
  ['verify-sharing'],
];
for (const [name, argument] of road) {
  if (name === 'wait') {
    if (!(await waitForStatus(argument))) fail(`the meeting never reached ${argument}`);
    continue;
  }
  const result = await step(name, argument);
  if (!result?.success) fail(`${name} did not succeed`);
}
const roadInput = JSON.parse(simulation.inputLog());
const finalState = JSON.parse(await addon.getTencentMeetingState(3000));
console.log(`  meeting status afterwards: ${finalState.status}`);
if (finalState.status !== 'sharing') fail('the client is not sharing');

// --- One refusal: another application's dialog comes up over the target card --------------
console.log('\n--- A refusal: a dialog of another application comes up over the target card just before the click');
const covered = pickerWithTargetInView();
covered.applications.push(coveringApplication([450, 460, 100, 40]));
covered.reactions.push({ on: { action: { element: 'share-picker', action: 'AXRaise' } }, do: [{ raise: 'other-dialog' }] });
simulation.loadWorld(JSON.stringify(covered));
simulation.clearRecords();
const refusal = await step('select-target-window', target);
if (refusal) {
  console.log(`  error: ${JSON.stringify(refusal.error)}`);
  console.log(`  input check: ${JSON.stringify(refusal.inputCheckDiagnostics)}`);
  const reason = refusal.inputCheckDiagnostics?.failedCheck;
  console.log(`  refused because: ${reason} (the point of the click no longer shows the card)`);
  if (refusal.success || reason !== 'hit-other-application') fail('the covered card was not refused');
}
const refusalClicks = JSON.parse(simulation.inputLog()).filter((input) => input.kind === 'mouse');
console.log(`  mouse events sent after the refusal: ${refusalClicks.length}`);
if (refusalClicks.length) fail('input was sent although the check refused it');

// --- What the simulated desktop received on the share road ----------------------------------
console.log('\n--- Input the simulated desktop received on the share road (kind, where, the element and its label there)');
for (const input of roadInput) {
  const what = input.kind === 'mouse' ? `mouse ${input.type === 1 ? 'down' : input.type === 2 ? 'up' : 'move'}`
    : input.kind === 'action' ? `press ${input.action}`
      : input.kind === 'set' ? `set ${input.attribute}` : input.kind;
  const where = input.x !== undefined ? `at (${input.x}, ${input.y})` : '';
  const hit = input.hit ? `${input.hit.element} "${input.hit.label}"` : '(nothing there)';
  console.log(`  ${what.padEnd(24)} ${where.padEnd(16)} ${hit}`);
}
if (!roadInput.length) fail('the desktop received no input');

console.log(failed ? '\nThe demo FAILED.' : '\nThe share road succeeded within its budgets, and the covered card was refused.');
process.exitCode = failed ? 1 : 0;
