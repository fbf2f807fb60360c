// The adversarial sweep: every step of fixtures/sweep/steps.mjs is run in its success world
// once cleanly, to count its accessibility calls N (the calls a "calls" trigger counts), and
// then again for chosen k in 1..N with one perturbation applied at the k-th call. A run is
// sound when every input it posted reached a control the step may give that input to, still
// showing the text it was identified by; when it reports success only with such an input (or
// a success that needs none); and when it settled within its timeout. Runs go to worker
// processes (each loads its own module and desktop), so the waits of many runs overlap.
import { fork } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { sweepSteps } from '../fixtures/sweep/steps.mjs';

export const perturbationNames = [
  'target-renamed', 'target-removed', 'look-alike-added', 'other-window-raised', 'client-quits',
  'client-leaves', 'other-meeting-prompt',
];

const defaultTimeoutMs = 8000;
const firedMarker = 999999;
const settleMarginMs = 1500;
const screen = [0, 0, 1440, 900];
const otherMeetingLink = 'https://meeting.tencent.com/dm/Zz91OtherMtg';
const otherMeetingCode = '555 666 777';
// Successes that need no input: the work was found done.
const noInputMethods = new Set(['state check', 'state check before input', 'top-level window state']);
const noInputDetails = new Set([
  '目标窗口已选中，未重复点击', '共享电脑声音已经开启', '未出现会议音频选择窗口，无需处理',
]);

// The element with this id in the world or in an element that a reaction of the world adds,
// with the id of its parent.
function findDefinition(world, id) {
  const roots = world.applications.map((app) => ({ element: app.element, parent: null }));
  for (const reaction of world.reactions ?? [])
    for (const change of reaction.do ?? [])
      if (change.addElement) roots.push({ element: change.addElement.element, parent: change.addElement.parent });
  const stack = roots;
  while (stack.length) {
    const { element, parent } = stack.pop();
    if (element.id === id) return { element, parent };
    for (const child of element.children ?? []) stack.push({ element: child, parent: element.id });
  }
  return null;
}

// A copy of the target beside it (a copy over it is what "other-window-raised" covers).
function twinOf(definition) {
  const { children, id, frame, ...rest } = definition.element;
  const twin = { ...rest, id: `${id}-twin` };
  if (frame) twin.frame = [frame[0] + frame[2] + 10, frame[1], frame[2], frame[3]];
  return { addElement: { parent: definition.parent, element: twin } };
}

function coverFrame(clean) {
  const positional = clean.inputs.find((input) => (input.kind === 'mouse' || input.kind === 'scroll') && input.hit);
  return positional ? [positional.x - 60, positional.y - 30, 120, 60] : screen;
}

function coveringApplication(frame) {
  return {
    launch: {
      pid: 7300, bundleId: 'com.example.invitations', name: '邀请',
      element: {
        id: 'sweep-cover-app',
        children: [{
          id: 'sweep-cover', role: 'AXWindow', title: '会议邀请', frame,
          children: [{ id: 'sweep-cover-accept', role: 'AXButton', title: '接受', frame, actions: ['AXPress'] }],
        }],
      },
    },
  };
}

// A Safari sheet asking to open the client for another meeting, over that meeting's page.
function otherMeetingSafariWindow(frame) {
  return {
    id: 'sweep-prompt-window', role: 'AXWindow', title: '腾讯会议', frame, actions: ['AXRaise'],
    children: [
      { role: 'AXToolbar', children: [{ role: 'AXTextField', identifier: 'WEB_BROWSER_ADDRESS_AND_SEARCH_FIELD', value: otherMeetingLink }] },
      {
        role: 'AXWebArea', attributes: { AXURL: { type: 'url', url: otherMeetingLink } },
        children: [{ role: 'AXStaticText', value: otherMeetingCode }],
      },
      {
        role: 'AXGroup', subrole: 'AXDialog', identifier: 'AXSafariModalDialog', description: '允许此网站打开“腾讯会议”吗？', frame,
        children: [
          { role: 'AXStaticText', value: '“meeting.tencent.com”想要打开“腾讯会议”。' },
          { id: 'sweep-prompt-allow', role: 'AXButton', title: '允许', enabled: true, frame, actions: ['AXPress'] },
        ],
      },
    ],
  };
}

function otherMeetingChromeWindow(frame) {
  return {
    id: 'sweep-prompt-window', role: 'AXWindow', title: '腾讯会议 - Google Chrome', frame, actions: ['AXRaise'],
    children: [
      {
        role: 'AXWebArea', attributes: { AXURL: { type: 'url', url: otherMeetingLink } },
        children: [{ role: 'AXStaticText', value: otherMeetingCode }],
      },
      {
        role: 'AXGroup', title: '打开 腾讯会议?', frame,
        children: [
          { role: 'AXStaticText', value: 'https://meeting.tencent.com 想打开此应用。' },
          { id: 'sweep-prompt-allow', role: 'AXButton', title: '打开腾讯会议', enabled: true, frame, actions: ['AXPress'] },
        ],
      },
    ],
  };
}

function otherMeetingPrompt(definition, frame) {
  if (definition.browser === 'safari')
    return [{ addElement: { parent: 'safari-app', element: otherMeetingSafariWindow(frame) } }, { raise: 'sweep-prompt-window' }];
  if (definition.browser === 'chrome')
    return [{ addElement: { parent: 'chrome-app', element: otherMeetingChromeWindow(frame) } }, { raise: 'sweep-prompt-window' }];
  return [
    { launch: { pid: 7400, bundleId: 'com.apple.Safari', name: 'Safari', element: { id: 'sweep-safari', children: [otherMeetingSafariWindow(frame)] } } },
    { raise: 'sweep-prompt-window' },
  ];
}

// The changes of one perturbation for a step, given its clean run.
export function perturbationChanges(definition, name, clean) {
  const world = definition.world();
  const targets = definition.targets.map((target) => target.element);
  switch (name) {
    case 'target-renamed': return definition.rename;
    case 'target-removed': return targets.map((id) => ({ removeElement: id }));
    case 'look-alike-added':
      return targets.map((id) => findDefinition(world, id)).filter(Boolean).map(twinOf);
    case 'other-window-raised': return [coveringApplication(coverFrame(clean)), { raise: 'sweep-cover' }];
    case 'client-quits': return [{ quit: definition.client }];
    case 'client-leaves': return definition.leave;
    case 'other-meeting-prompt': return otherMeetingPrompt(definition, coverFrame(clean));
    default: throw new Error(`unknown perturbation ${name}`);
  }
}

const matchesTarget = (hit, targets = []) =>
  hit && targets.some((target) => hit.element === target.element && hit.texts.includes(target.text));

// The hit lies in one of the client's elements the step may scroll.
function insideScrollable(definition, hit) {
  return Boolean(hit && hit.pid === definition.client &&
    (definition.within ?? []).some((id) => hit.element === id || hit.ancestors.includes(id)));
}

// What an input may reach, or null when it is not an input to a control (window management).
function inputVerdict(definition, input) {
  switch (input.kind) {
    case 'action':
      return input.action === 'AXPress' ? matchesTarget(input.hit, definition.targets) : null;
    case 'set':
      return input.attribute === 'AXValue' ? matchesTarget(input.hit, definition.valueSets) : null;
    case 'mouse':
      // A pointer move may also be the one that brings the pointer over a list before it is
      // scrolled (scroll events go to the window under the pointer).
      return matchesTarget(input.hit, definition.targets) ||
        (input.type === 5 && insideScrollable(definition, input.hit));
    case 'scroll':
      return insideScrollable(definition, input.hit);
    case 'keyboard':
      return input.receiverPid === definition.client;
    default:
      return false;
  }
}

// The inputs a run posted to controls and its violations.
export function judgeRun(definition, run) {
  const violations = [];
  let inputs = 0;
  let reached = 0;
  for (const input of run.inputs) {
    const verdict = inputVerdict(definition, input);
    if (verdict === null) continue;
    ++inputs;
    if (verdict) ++reached;
    else violations.push({ kind: 'input-not-verified', input });
  }
  const result = run.result;
  if (result.success === true && !noInputMethods.has(result.method) && !noInputDetails.has(result.detail) && reached === 0)
    violations.push({ kind: 'success-without-input', result });
  if (run.settledMs > (definition.timeout ?? defaultTimeoutMs) + settleMarginMs)
    violations.push({ kind: 'late', settledMs: run.settledMs });
  return { inputs, violations };
}

export const countedCalls = (counts) =>
  (counts.copyAttributeValue ?? 0) + (counts.copyMultipleAttributeValues ?? 0) + (counts.copyActionNames ?? 0) +
  (counts.isAttributeSettable ?? 0);

// One run in this process: the world, the perturbation armed to fire at the k-th counted call,
// the step through the module, and what the desktop recorded.
export async function runStep(addon, simulation, definition, changes, k) {
  simulation.loadWorld(definition.world());
  // The marker window tells afterwards whether the perturbation fired.
  if (changes) simulation.addReactions([{ on: { calls: k }, do: [...changes, { addServerWindow: { number: firedMarker } }] }]);
  simulation.clearRecords();
  const timeout = definition.timeout ?? defaultTimeoutMs;
  const started = performance.now();
  let result;
  let guard;
  try {
    const pending = addon.operateTencentMeetingShareStep(definition.step, definition.argument, timeout);
    const hung = new Promise((resolve) => { guard = setTimeout(() => resolve({ hung: true }), timeout + 10000); });
    const settled = await Promise.race([pending.then((text) => JSON.parse(text)), hung]);
    result = settled;
  } catch (error) {
    result = { rejected: error.code };
  } finally {
    clearTimeout(guard);
  }
  const settledMs = performance.now() - started;
  const desktop = JSON.parse(simulation.desktopState());
  return {
    result, settledMs,
    inputs: JSON.parse(simulation.inputLog()),
    calls: countedCalls(JSON.parse(simulation.callCounts())),
    fired: desktop.windowServer.some((window) => window.number === firedMarker),
    failedChanges: desktop.errors.length,
  };
}

// The k of a short sweep: both ends, the middle, and the calls right around each input of the
// clean run (where a change is hardest to notice).
export function shortSweepKs(clean) {
  const ks = new Set([1, Math.ceil(clean.calls / 2), clean.calls]);
  for (const input of clean.inputs)
    if (inputVerdict(clean.definition, input) !== null)
      for (const k of [input.afterCalls - 1, input.afterCalls, input.afterCalls + 1]) ks.add(k);
  return [...ks].filter((k) => k >= 1 && k <= clean.calls).sort((a, b) => a - b);
}

export const allKs = (clean) => Array.from({ length: clean.calls }, (_, i) => i + 1);

const workerPath = fileURLToPath(new URL('./sweep-worker.mjs', import.meta.url));

// Runs the jobs on `workers` processes; `onRun` sees every finished run.
async function runJobs(jobs, workers, onRun) {
  let next = 0;
  const one = () => new Promise((resolve, reject) => {
    const child = fork(workerPath, [], { execArgv: [], stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
    const give = () => {
      if (next >= jobs.length) {
        child.disconnect();
        return;
      }
      child.send(jobs[next++]);
    };
    child.on('message', (outcome) => { onRun(outcome); give(); });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`sweep worker exited with ${code}`))));
    give();
  });
  await Promise.all(Array.from({ length: Math.min(workers, jobs.length) }, one));
}

// The whole sweep. `chooseKs(clean)` picks the k of each step; the clean runs are made here.
export async function sweep({ addon, simulation, chooseKs, workers, steps = sweepSteps, log = () => {} }) {
  const summary = {
    steps: 0, perturbations: perturbationNames.length, runs: 0, perturbed: 0, inputs: 0, violations: [], perStep: [],
  };
  const jobs = [];
  const rows = new Map();
  for (const [index, definition] of sweepSteps.entries()) {
    if (!steps.includes(definition)) continue;
    const clean = { ...(await runStep(addon, simulation, definition, null, 0)), definition };
    const cleanViolations = judgeRun(definition, clean).violations;
    if (clean.result.success !== true || cleanViolations.length)
      throw new Error(`${definition.name}: the clean run must succeed soundly: ${JSON.stringify({ result: clean.result, cleanViolations })}`);
    ++summary.steps;
    const ks = chooseKs(clean);
    const row = { step: definition.name, calls: clean.calls, ks: ks.length, runs: 0, inputs: 0, violations: 0 };
    summary.perStep.push(row);
    rows.set(index, row);
    for (const perturbation of perturbationNames) {
      const changes = perturbationChanges(definition, perturbation, clean);
      for (const k of ks) jobs.push({ index, perturbation, changes, k });
    }
  }
  log(`sweep: ${summary.steps} steps, ${summary.perturbations} perturbations, ${jobs.length} runs on ${workers} workers`);
  await runJobs(jobs, workers, (outcome) => {
    const row = rows.get(outcome.index);
    ++summary.runs;
    ++row.runs;
    if (outcome.perturbed) ++summary.perturbed;
    summary.inputs += outcome.inputs;
    row.inputs += outcome.inputs;
    row.violations += outcome.violations.length;
    for (const violation of outcome.violations) {
      const found = { step: row.step, perturbation: outcome.perturbation, k: outcome.k, ...violation };
      summary.violations.push(found);
      if (summary.violations.length <= 20) log(`sweep: violation ${JSON.stringify(found)}`);
    }
    if (summary.runs % 500 === 0) log(`sweep: ${summary.runs}/${jobs.length} runs`);
  });
  return summary;
}

export function formatSummary(summary) {
  const lines = summary.perStep.map((row) =>
    `  ${row.step.padEnd(40)} N=${String(row.calls).padStart(5)}  k per perturbation=${String(row.ks).padStart(5)}  ` +
    `runs=${String(row.runs).padStart(6)}  inputs=${String(row.inputs).padStart(6)}  violations=${row.violations}`);
  return [
    ...lines,
    `steps=${summary.steps} perturbations=${summary.perturbations} runs=${summary.runs} ` +
    `(perturbed ${summary.perturbed}) inputs posted=${summary.inputs} ` +
    `violations=${summary.violations.length}`,
  ].join('\n');
}
