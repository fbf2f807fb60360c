// The addon as the package the application consumes: loading through the package entry, the
// typed example and the README's examples compiling under --strict (and misuse not compiling),
// and the results the simulated worlds give, successes, failures and rejections of every
// function, validated against JSON Schemas generated from the declared interfaces. The schemas
// admit no key that the declarations do not name.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { addon, delay, fixture, queueScript, simulation, windowsAndMeetingWorld, workerCount } from './helpers/addon.mjs';
import { browserFixture, combine, elementById, target, targetLink } from './fixtures/browser/worlds.mjs';
import { meetingFixture, shareFixture } from './fixtures/share/steps.mjs';

const require = createRequire(import.meta.url);
const Ajv = require('ajv');
const { createGenerator } = require('ts-json-schema-generator');
const run = promisify(execFile);

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const packageDir = path.join(repoRoot, 'addon', 'package');
const buildOutput = path.join(repoRoot, 'dist', 'addon', 'tarnix_accessibility.node');
const moduleFunctions = ['cancelPendingOperations', 'getAccessibilityTree', 'listWindows', 'operateWindow',
  'getTencentMeetingState', 'operateTencentMeetingShareStep'];

function temporaryDirectory(t) {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnix-package-'));
  t.after(() => fs.rmSync(directory, { recursive: true, force: true }));
  return directory;
}

// ---- Schemas from the declarations --------------------------------------------------------

const schema = createGenerator({
  path: path.join(packageDir, 'index.d.ts'),
  type: '*',
  additionalProperties: false,
  functions: 'hide',
  skipTypeCheck: true, // tsc checks the declarations below, with --strict
}).createSchema('*');
const definitions = schema.definitions;
const ajv = new Ajv({ allErrors: true, strict: true });
ajv.addSchema(schema, 'tarnix');
const validatorOf = (name) => ajv.getSchema(`tarnix#/definitions/${name}`);
const refName = (node) => node?.$ref?.replace('#/definitions/', '');

const resultTypes = {
  getAccessibilityTree: 'AccessibilityTreeResult',
  listWindows: 'WindowListResult',
  operateWindow: 'WindowOperationResult',
  getTencentMeetingState: 'TencentMeetingState',
  operateTencentMeetingShareStep: 'ShareStepResult',
};
// A resolved result that reports a failure of the domain rather than success.
const outcomeOf = {
  getAccessibilityTree: (result) => (result.tree ? 'success' : 'failure'),
  listWindows: () => 'success',
  operateWindow: (result) => (result.success ? 'success' : 'failure'),
  getTencentMeetingState: (result) => (['not-running', 'error'].includes(result.status) ? 'failure' : 'success'),
  operateTencentMeetingShareStep: (result) => (result.success ? 'success' : 'failure'),
};

const tally = {};
const count = (name, kind) => {
  tally[name] ??= {};
  tally[name][kind] = (tally[name][kind] ?? 0) + 1;
};

// "Type.key" for every key met in a validated value, following the schema into nested objects.
const seenKeys = new Set();
function observe(typeName, value) {
  const definition = definitions[typeName];
  if (definition.anyOf) {
    const branch = definition.anyOf.map(refName).find((name) => name && validatorOf(name)(value));
    if (branch) observe(branch, value);
    return;
  }
  if (definition.type !== 'object') return;
  for (const [key, child] of Object.entries(value)) {
    seenKeys.add(`${typeName}.${key}`);
    const property = definition.properties[key];
    if (refName(property)) observe(refName(property), child);
    else if (property.type === 'array' && refName(property.items)) child.forEach((item) => observe(refName(property.items), item));
  }
}

// Every "Type.key" the declarations allow below a type.
function declaredKeys(typeName, keys = new Set(), visited = new Set()) {
  if (visited.has(typeName)) return keys;
  visited.add(typeName);
  const definition = definitions[typeName];
  for (const branch of definition.anyOf ?? []) if (refName(branch)) declaredKeys(refName(branch), keys, visited);
  for (const [key, property] of Object.entries(definition.properties ?? {})) {
    keys.add(`${typeName}.${key}`);
    const nested = refName(property) ?? refName(property.items);
    if (nested) declaredKeys(nested, keys, visited);
  }
  return keys;
}

function assertValid(typeName, value, context) {
  const validate = validatorOf(typeName);
  assert.ok(validate(value), `${context}: ${JSON.stringify(value)} is not a ${typeName}: ${ajv.errorsText(validate.errors)}`);
}

function checkRejection(name, error, context) {
  assert.ok(error instanceof Error, `${context}: rejects with an Error`);
  assert.deepEqual(Object.keys(error), ['code'], `${context}: the Error carries "code" and nothing else`);
  assertValid('NativeOperationRejection', { code: error.code, message: error.message }, context);
  count(name, `rejected ${error.code}`);
}

// Calls one module function, validates what it settles with and answers the parsed result, or
// {rejected: code}.
async function settle(name, ...args) {
  const context = `${name}(${args.map((a) => JSON.stringify(a) ?? 'undefined').join(', ')})`;
  let text;
  try {
    text = await addon[name](...args);
  } catch (error) {
    if (error instanceof assert.AssertionError) throw error;
    checkRejection(name, error, context);
    return { rejected: error.code };
  }
  assert.equal(typeof text, 'string', `${context} resolves with JSON text`);
  const result = JSON.parse(text);
  assertValid(resultTypes[name], result, context);
  observe(resultTypes[name], result);
  count(name, outcomeOf[name](result));
  return result;
}

function load(world, changes = []) {
  simulation.loadWorld(world);
  if (changes.length) simulation.applyChanges(changes);
}

// ---- The package entry --------------------------------------------------------------------

test('the package entry loads the build output, or the module packed beside it', async (t) => {
  const manifest = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8'));
  assert.equal(manifest.name, 'tarnix_accessibility');
  assert.deepEqual([manifest.main, manifest.types], ['index.js', 'index.d.ts']);
  assert.deepEqual([manifest.os, manifest.cpu], [['darwin'], ['x64', 'arm64']]);
  // The first release of each line with Node-API 8.
  assert.equal(manifest.engines.node, '^12.22.0 || ^14.17.0 || ^15.12.0 || >=16.0.0');
  assert.deepEqual(manifest.binary.napi_versions, [8]);

  const entry = require(packageDir);
  assert.equal(entry, require(buildOutput), 'the module itself, not a wrapper');
  assert.deepEqual(Object.keys(entry).slice(0, 6), moduleFunctions);

  // A packed copy: the module beside the loader wins.
  const packFiles = (directory, binary) => {
    for (const file of ['index.js', 'index.d.ts', 'package.json']) fs.copyFileSync(path.join(packageDir, file), path.join(directory, file));
    fs.copyFileSync(binary, path.join(directory, 'tarnix_accessibility.node'));
    return directory;
  };
  const copy = require(packFiles(temporaryDirectory(t), buildOutput));
  assert.notEqual(copy, entry);
  for (const name of moduleFunctions) assert.equal(typeof copy[name], 'function', name);
  // Its own (empty) simulated desktop.
  const state = JSON.parse(await copy.getTencentMeetingState());
  assertValid('TencentMeetingState', state, 'the packed copy');
  assert.deepEqual(state, { installed: false, processFound: false, status: 'not-running', inMeeting: false, sharing: false });

  // npm packs exactly these files (a stand-in for the binary keeps the packing quick).
  const standIn = path.join(temporaryDirectory(t), 'stand-in');
  fs.writeFileSync(standIn, 'binary');
  const { stdout } = await run('npm', ['pack', '--dry-run', '--json'], { cwd: packFiles(temporaryDirectory(t), standIn) });
  assert.deepEqual(JSON.parse(stdout)[0].files.map((file) => file.path).sort(),
    ['index.d.ts', 'index.js', 'package.json', 'tarnix_accessibility.node']);

  // Neither beside it nor built: a clear error.
  const nowhere = path.join(temporaryDirectory(t), 'a', 'b');
  fs.mkdirSync(nowhere, { recursive: true });
  fs.copyFileSync(path.join(packageDir, 'index.js'), path.join(nowhere, 'index.js'));
  assert.throws(() => require(nowhere), /tarnix_accessibility\.node was not found; build the addon first/);
});

// ---- The declarations under tsc -----------------------------------------------------------

test('the typed example and the README examples compile with tsc --noEmit --strict; misuse does not', async (t) => {
  const declarations = fs.readFileSync(path.join(packageDir, 'index.d.ts'), 'utf8');
  const code = declarations.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/.*$/gm, '');
  assert.doesNotMatch(code, /\bany\b/, 'no any in the declarations');

  const readme = fs.readFileSync(path.join(repoRoot, 'README.md'), 'utf8');
  const section = readme.split(/^## /m).find((part) => part.startsWith('Using the addon from the application\n'));
  assert.ok(section, 'the README has the section');
  const snippets = [...section.matchAll(/```ts\n([\s\S]*?)```/g)].map((match) => match[1]);
  const calledIn = (snippet) => moduleFunctions.filter((name) => new RegExp(`\\b${name}\\(`).test(snippet));
  assert.deepEqual(moduleFunctions.map((name) => snippets.filter((snippet) => calledIn(snippet).includes(name)).length > 0),
    moduleFunctions.map(() => true), 'an example for every function');
  assert.equal(snippets.length, moduleFunctions.length);

  const directory = temporaryDirectory(t);
  const files = [path.join(packageDir, 'example.ts'), path.join(repoRoot, 'addon', 'tests', 'package', 'misuse.ts')];
  snippets.forEach((snippet, index) => {
    files.push(path.join(directory, `readme-${index + 1}.ts`));
    fs.writeFileSync(files.at(-1), snippet);
  });
  fs.writeFileSync(path.join(directory, 'tsconfig.json'),
    JSON.stringify({ extends: path.join(packageDir, 'tsconfig.json'), files }));
  const tsc = path.join(repoRoot, 'node_modules', 'typescript', 'bin', 'tsc');
  const { stdout } = await run(process.execPath, [tsc, '--noEmit', '--strict', '--listFiles', '-p', directory])
    .catch((error) => assert.fail(`tsc failed:\n${error.stdout}${error.stderr}`));
  const compiled = stdout.split('\n');
  for (const file of [path.join(packageDir, 'index.d.ts'), ...files]) assert.ok(compiled.includes(file), `${file} was compiled`);
});

// ---- The schemas --------------------------------------------------------------------------

test('the generated schemas admit no undeclared key, and reject what the declarations forbid', () => {
  const open = [];
  (function walk(node, where) {
    if (Array.isArray(node)) node.forEach((child, index) => walk(child, `${where}/${index}`));
    else if (node && typeof node === 'object') {
      if (node.type === 'object' && node.additionalProperties !== false) open.push(where);
      for (const [key, child] of Object.entries(node)) walk(child, `${where}/${key}`);
    }
  })(schema, '#');
  assert.deepEqual(open, []);

  const step = { step: 'verify-sharing', success: false, error: { code: 'SHARE_NOT_CONFIRMED', message: '尚未检测到腾讯会议共享状态' } };
  const cases = [
    ['ShareStepResult', step, true],
    ['ShareStepResult', { ...step, extra: 1 }, false],
    ['ShareStepResult', { ...step, error: { ...step.error, hint: 'x' } }, false],
    ['ShareStepResult', { ...step, error: { ...step.error, code: 'SHARE_FAILED' } }, false],
    ['ShareStepResult', { step: 'verify-sharing' }, false],
    ['WindowOperationResult', { success: true, action: 'window.close', windowId: 'mac_X', changed: true }, true],
    ['WindowOperationResult', { success: true, action: 'window.close', windowId: 'mac_X', changed: true, code: 'WINDOW_INVALID' }, false],
    ['TencentMeetingState', { installed: true, processFound: true, status: 'in-meeting', meetingCode: '12345678' }, false],
    ['AccessibilityTreeResult', { maxDepth: 1.5, maxNodes: 1000, invalidBundleId: true }, false],
    ['WindowListResult', { windows: [{ processId: 1, windowId: 'mac_0' }] }, false],
    ['NativeOperationRejection', { code: 'RPA_TIMEOUT', message: '原生操作超时，已停止后续操作' }, true],
    ['NativeOperationRejection', { code: 'TIMEOUT', message: 'x' }, false],
  ];
  for (const [typeName, value, valid] of cases) {
    assert.equal(validatorOf(typeName)(value), valid, `${typeName} ${JSON.stringify(value)}`);
  }
});

// ---- Results of the simulated worlds ------------------------------------------------------

async function windowIds(options, key = (w) => w.title) {
  const { windows } = await settle('listWindows', ...(options === undefined ? [] : [options]));
  return Object.fromEntries(windows.map((w) => [key(w), w.windowId]));
}

test('getAccessibilityTree: snapshots, early exits and window references', async () => {
  load(fixture('tree/app'));
  const ids = await windowIds(undefined, (w) => `${w.processId}:${w.title}`);
  const cases = [
    [[''], 'failure'],
    [['com.example.none'], 'failure'],
    [['com.example.locked', 'mac_ANY'], 'failure'],
    [['com.example.tree'], 'success'],
    [['com.example.tree', undefined, 1], 'success'],
    [['com.example.tree', undefined, 10, 1], 'success'],
    [['com.example.tree', ids['401:Main']], 'success'],
    [['com.example.tree', ids['403:Other']], 'failure'],
    [['com.example.tree', ids['401:Elsewhere']], 'failure'],
  ];
  for (const [args, outcome] of cases) {
    assert.equal(outcomeOf.getAccessibilityTree(await settle('getAccessibilityTree', ...args)), outcome, JSON.stringify(args));
  }
  simulation.applyChanges([{ invalidate: 'second' }]);
  assert.equal((await settle('getAccessibilityTree', 'com.example.tree', ids['401:Second'])).windowAccessibilityError, -25202);
  simulation.setLatency({ pid: 401, latencyMs: 30 });
  assert.deepEqual(await settle('getAccessibilityTree', 'com.example.tree', undefined, 10, 1000, 200), { rejected: 'RPA_TIMEOUT' });
  // Children that could not be read, marked on the node and on the snapshot.
  load(fixture('tree/hostile'));
  assert.equal((await settle('getAccessibilityTree', 'com.example.odd')).childrenUnread, true);
});

test('listWindows: filters, tool windows, and malformed options', async () => {
  load(fixture('windows/desktop'));
  for (const options of [undefined, '{"includeToolWindows": true}', '{"appId": "com.example.viewer"}', '{"appId": ""}',
    '{"processName": "Nothing"}', '{"includeToolWindows": 1, "executablePath": "/Applications/Editor.app/Contents/MacOS/Editor"}']) {
    await settle('listWindows', ...(options === undefined ? [] : [options]));
  }
  for (const args of [[undefined], ['[]'], ['{"appId": 5}'], ['not json'], [7, 2000]]) {
    assert.deepEqual(await settle('listWindows', ...args), { rejected: 'NATIVE_EXECUTION_FAILED' }, JSON.stringify(args));
  }
});

test('operateWindow: each action and each refusal', async () => {
  const desktop = async (world = fixture('windows/desktop'), changes = []) => {
    load(world);
    const ids = await windowIds('{"includeToolWindows": true}');
    if (changes.length) simulation.applyChanges(changes);
    return ids;
  };
  const expect = async (action, windowId, outcome) => {
    const result = await settle('operateWindow', action, windowId);
    assert.equal(result.success ? 'success' : result.code, outcome, JSON.stringify(result));
  };

  let ids = await desktop();
  await expect('window.activate', ids.Photo, 'success');
  await expect('window.activate', ids.Photo, 'success');
  await expect('window.minimize', ids['Notes.txt'], 'success');
  await expect('window.maximize', ids['Notes.txt'], 'success');
  await expect('window.restore', ids['Notes.txt'], 'success');
  await expect('window.close', ids.Photo, 'success');
  await expect('window.close', ids['Notes.txt'], 'WINDOW_CLOSE_NOT_CONFIRMED');
  await expect('window.activate', 'mac_00000000-0000-4000-8000-000000000000', 'WINDOW_INVALID');
  await expect(undefined, undefined, 'WINDOW_INVALID');
  await expect('window.activate', ids['Other Desktop'], 'WINDOW_NOT_ACCESSIBLE');
  await expect('window.fullscreen', ids.Palette, 'CAPABILITY_NOT_IMPLEMENTED');
  await expect('window.minimize', ids.Photo, 'WINDOW_INVALID');

  ids = await desktop(fixture('windows/desktop'), [{ frontmost: 202 }, { updateApplication: { pid: 201, activation: 'refuse' } }]);
  await expect('window.activate', ids['Notes.txt'], 'WINDOW_ACTIVATION_DENIED');
  ids = await desktop({ ...fixture('windows/desktop'), ownPid: 202 });
  await expect('window.minimize', ids.Photo, 'WINDOW_OPERATION_UNSUPPORTED');
  ids = await desktop({ ...fixture('windows/desktop'), screens: [] });
  await expect('window.maximize', ids['Notes.txt'], 'WINDOW_OPERATION_UNSUPPORTED');
  ids = await desktop();
  await expect('window.maximize', ids['Notes.txt'], 'success');
  simulation.injectFault({ element: 'editor-doc', attribute: 'AXPosition', call: 'set', error: -25200, count: -1 });
  await expect('window.restore', ids['Notes.txt'], 'WINDOW_OPERATION_FAILED');
  simulation.setLatency({ pid: 201, latencyMs: 100 });
  assert.deepEqual(await settle('operateWindow', 'window.minimize', ids['Notes.txt'], 150), { rejected: 'RPA_TIMEOUT' });
});

test('getTencentMeetingState: every meeting world, and clients that are absent or unreadable', async () => {
  const worlds = ['home', 'join_dialog', 'join_dialog_invalid_code', 'joining', 'in_meeting', 'floating_speaker',
    'audio_prompt', 'sharing', 'details_panel', 'details_panel_half_drawn', 'details_panel_duplicated',
    'details_panel_detached'].map((name) => [name, meetingFixture(name)]);
  worlds.push(['share picker', shareFixture('picker')], ['session', shareFixture('session')],
    ['title bar', fixture('details/titlebar')], ['browsers and a meeting', combine(browserFixture('safari_target'), meetingFixture('in_meeting'))],
    ['nothing', {}], ['installed, not running', { bundles: meetingFixture('home').bundles }]);
  for (const [name, world] of worlds) {
    load(world);
    const state = await settle('getTencentMeetingState');
    assert.equal(typeof state.status, 'string', name);
  }
  load(meetingFixture('in_meeting'));
  simulation.injectFault({ accessError: -25211, pid: 4100 });
  assert.equal((await settle('getTencentMeetingState')).status, 'error');
  load(meetingFixture('in_meeting'));
  simulation.setLatency({ pid: 4100, latencyMs: 100 });
  assert.deepEqual(await settle('getTencentMeetingState', 150), { rejected: 'RPA_TIMEOUT' });
});

// The meeting client's home page with one card of the home list (code 123 456 789).
const cardIdentifier = 'QApplication.HomePage.meeting_list.meeting_list_meeting_item_0';
const homeCard = { addElement: { parent: 'home-page', element: {
  id: 'card', role: 'AXGroup', identifier: cardIdentifier, frame: [600, 400, 500, 60], children: [
    { id: 'card-code', role: 'AXStaticText', value: '123 456 789', identifier: `${cardIdentifier}.meeting_code_item`, frame: [620, 420, 120, 20] },
    { id: 'card-join', role: 'AXButton', title: '加入会议', identifier: `${cardIdentifier}.join_button`, frame: [1000, 415, 80, 30], actions: ['AXPress'] },
  ] } } };

// A 3.47 client whose home page shows its join entry as an image at the verified point.
function homeOfVersion(version) {
  const world = meetingFixture('home');
  world.bundles[0].shortVersion = version;
  const home = world.applications[0].element.children[1];
  home.frame = [0, 25, 1000, 700];
  Object.assign(home.children[0].children[0], { role: 'AXImage', frame: [150, 200, 120, 80] });
  return world;
}

const focusOn = (ref) => ({ set: { element: 'meeting-app', attribute: 'AXFocusedWindow', value: { type: 'element', ref } } });
const withoutShareButton = [{ removeElement: 'share-button' }, { removeElement: 'share-picker' }, focusOn('main-window')];

// The meeting window without the share button and the picker: a click on the toolbar would show
// the button, whose press opens the picker; nothing at the toolbar point carries its label.
function toolbarRevealingShareButton() {
  const world = shareFixture('picker');
  const [app, toolbar, button, picker] = ['meeting-app', 'toolbar', 'share-button', 'share-picker'].map((id) => elementById(world, id));
  app.children = app.children.filter((child) => child !== picker);
  toolbar.children = toolbar.children.filter((child) => child !== button);
  app.attributes.AXFocusedWindow = { type: 'element', ref: 'main-window' };
  world.reactions = [
    { on: { click: 'toolbar' }, do: [{ addElement: { parent: 'toolbar', element: button } }] },
    { on: { press: 'share-button' }, do: [{ addElement: { parent: 'meeting-app', element: picker } }, focusOn('share-picker')] },
  ];
  return world;
}

// Safari's open-app sheet for the target already showing, beside a meeting client.
function targetPromptShowing(client) {
  const world = combine(browserFixture('safari_target'), client);
  elementById(world, 'safari-window').children.push(world.reactions[0].do[0].addElement.element);
  return world;
}
const returnControl = { addElement: { parent: 'home-page', element:
  { id: 'return-button', role: 'AXButton', title: '返回会议', frame: [700, 400, 120, 40], actions: ['AXPress'] } } };
const windowMenuItem = { addElement: { parent: 'window-menu', element:
  { id: 'menu-show-main', role: 'AXMenuItem', title: '显示主窗口', actions: ['AXPress'] } } };
const titles = JSON.stringify({ titles: ['Tarnix AI'] });

// [name, world, changes after loading, step, argument, expected: true or the error code]
const stepCases = [
  ['no step name', shareFixture('picker'), [], '', undefined, 'INVALID_SHARE_STEP'],
  ['no client', {}, [], 'verify-sharing', undefined, 'APP_NOT_RUNNING'],
  ['an unknown step', shareFixture('picker'), [], 'no-such-step', undefined, 'UNKNOWN_SHARE_STEP'],
  ['an unreadable client', shareFixture('picker'), [{ fault: { accessError: -25211, pid: 4100 } }], 'open-share-picker', undefined,
    'ACCESSIBILITY_READ_FAILED'],

  ['join a card of the home list', meetingFixture('home'), [homeCard], 'join-from-client', '123456789', true],
  ['join from the client in a meeting', meetingFixture('in_meeting'), [], 'join-from-client', '123456789', 'MEETING_JOIN_STATE_CHANGED'],
  ['join from the client without a code', meetingFixture('home'), [], 'join-from-client', '', 'MEETING_NUMBER_NOT_FOUND'],
  ['join a code no card shows', meetingFixture('home'), [], 'join-from-client', '123456789', 'CLIENT_JOIN_BUTTON_NOT_FOUND'],
  ['join from a client in the background', meetingFixture('home'), [{ frontmost: null }], 'join-from-client', '123456789',
    'CLIENT_JOIN_NOT_READY'],
  ['join by an 8-digit code', shareFixture('session'), [], 'join-by-code-from-client', '12345678', 'INVALID_PARAMS'],
  ['join by code without the dialog', meetingFixture('home'), [], 'join-by-code-from-client', '123456789', 'CLIENT_JOIN_FORM_NOT_FOUND'],
  ['open the join dialog in a meeting', meetingFixture('in_meeting'), [], 'open-client-join-dialog', undefined, 'MEETING_JOIN_STATE_CHANGED'],
  ['open the join dialog of a 3.48 client', homeOfVersion('3.48.0'), [], 'open-client-join-dialog', undefined,
    'CLIENT_JOIN_DIALOG_TRIGGER_FAILED'],
  ['click the verified point of a 3.47 client, no dialog follows', homeOfVersion('3.47.1'), [], 'open-client-join-dialog', undefined,
    'CLIENT_JOIN_DIALOG_TRIGGER_FAILED'],

  ['connect audio without a prompt', meetingFixture('in_meeting'), [], 'connect-meeting-computer-audio', undefined, true],
  ['connect audio on the prompt', meetingFixture('audio_prompt'), [], 'connect-meeting-computer-audio', undefined, true],
  ['connect audio on the home page', meetingFixture('home'), [], 'connect-meeting-computer-audio', undefined, 'MEETING_AUDIO_READ_FAILED'],
  ['connect audio on a prompt without the exact button', meetingFixture('audio_prompt'),
    [{ set: { element: 'computer-audio-button', attribute: 'AXTitle', value: '使用电脑音频（推荐）' } }],
    'connect-meeting-computer-audio', undefined, 'MEETING_AUDIO_BUTTON_NOT_FOUND'],
  ['an audio prompt that cannot be read completely', meetingFixture('audio_prompt'),
    [{ fault: { element: 'audio-prompt-body', attribute: 'AXTitle', error: -25204, count: -1 } }], 'connect-meeting-computer-audio',
    undefined, 'MEETING_AUDIO_READ_FAILED'],
  ['connect audio whose button does not press', meetingFixture('audio_prompt'),
    [{ fault: { element: 'computer-audio-button', action: 'AXPress', error: -25200 } }], 'connect-meeting-computer-audio', undefined,
    'MEETING_AUDIO_PRESS_FAILED'],

  ['the picker is open already', shareFixture('picker'), [], 'open-share-picker', undefined, true],
  ['no meeting window to share from', meetingFixture('home'), [], 'open-share-picker', undefined, 'MEETING_WINDOW_NOT_FOUND'],
  ['a toolbar point without the share label gets no click', shareFixture('picker'), withoutShareButton, 'open-share-picker',
    undefined, 'SHARE_PICKER_TRIGGER_FAILED'],
  ['an unlabelled toolbar is not clicked to reveal a hidden share button', toolbarRevealingShareButton(), [],
    'open-share-picker', undefined, 'SHARE_PICKER_TRIGGER_FAILED'],
  ['a client that cannot be activated', shareFixture('picker'),
    [...withoutShareButton, { updateApplication: { pid: 4100, activation: 'refuse' } }, { frontmost: null }], 'open-share-picker', undefined,
    'SHARE_PICKER_TRIGGER_FAILED'],
  ['select the Tarnix window', shareFixture('picker'), [], 'select-target-window', titles, true],
  ['two cards titled like the target', shareFixture('picker'),
    [{ set: { element: 'card3-title', attribute: 'AXValue', value: 'Tarnix AI' } }], 'select-target-window', titles,
    'SHARE_TARGET_SELECT_FAILED'],
  ['select a window the picker does not list', shareFixture('picker'), [], 'select-target-window',
    JSON.stringify({ titles: ['Other', 'Missing'] }), 'SHARE_TARGET_NOT_FOUND'],
  ['confirm a target that is not selected', shareFixture('picker'), [], 'confirm-share', 'Tarnix AI', 'SHARE_TARGET_NOT_SELECTED'],
  ['share the computer sound', shareFixture('picker'), [], 'enable-computer-audio', undefined, true],
  ['a share-sound option of value 2', shareFixture('picker'), [{ set: { element: 'share-sound-toggle', attribute: 'AXValue', value: 2 } }],
    'enable-computer-audio', undefined, 'SHARE_AUDIO_ENABLE_FAILED'],
  ['sharing is on', meetingFixture('sharing'), [], 'verify-sharing', undefined, true],
  ['sharing is off', meetingFixture('in_meeting'), [], 'verify-sharing', undefined, 'SHARE_NOT_CONFIRMED'],

  ['the details panel is open', meetingFixture('details_panel'), [], 'read-meeting-identity', undefined, true],
  ['the details button opens the panel', fixture('details/titlebar'), [], 'read-meeting-identity', undefined, true],
  ['the verified title-bar position opens the panel', fixture('details/titlebar'), [{ removeElement: 'details-button' }],
    'read-meeting-identity', undefined, true],
  ['two details panels', meetingFixture('details_panel_duplicated'), [], 'read-meeting-identity', undefined, 'MEETING_IDENTITY_UNAVAILABLE'],
  ['a half-drawn details panel', meetingFixture('details_panel_half_drawn'), [], 'read-meeting-identity', undefined,
    'MEETING_IDENTITY_UNAVAILABLE'],
  ['no meeting window for the identity', meetingFixture('home'), [], 'read-meeting-identity', undefined, 'MEETING_IDENTITY_UNAVAILABLE'],
  ['a return control that brings no meeting back', meetingFixture('home'), [returnControl], 'read-meeting-identity', undefined,
    'MEETING_IDENTITY_UNAVAILABLE'],
  ['a floating window and a Window menu that bring no meeting back', meetingFixture('floating_speaker'), [windowMenuItem],
    'read-meeting-identity', undefined, 'MEETING_IDENTITY_UNAVAILABLE'],

  ['join the target page in Safari', browserFixture('safari_target'), [], 'join-target-from-browser', target(), true],
  ['the client takes over without a prompt', (() => {
    const world = combine(browserFixture('safari_target'), meetingFixture('home'));
    world.reactions[0].do = [{ frontmost: 4100 }];
    return world;
  })(), [], 'join-target-from-browser', target(), true],
  ['a target that is not a meeting link', browserFixture('safari_target'), [], 'join-target-from-browser', targetLink,
    'MEETING_TARGET_INVALID'],
  ['the target in two Safari windows', browserFixture('safari_two_windows'), [], 'join-target-from-browser', target(),
    'WEB_MEETING_TARGET_AMBIGUOUS'],
  ['a prompt of another meeting', browserFixture('safari_prompt_other_meeting'), [], 'join-target-from-browser', target(),
    'BROWSER_MEETING_TARGET_UNVERIFIED'],
  ['the target only in Chrome', browserFixture('chrome_target'), [], 'join-target-from-browser', target(), 'WEB_MEETING_TARGET_NOT_FOUND'],
  ['the target while the client is in a meeting', combine(browserFixture('safari_target'), meetingFixture('in_meeting')), [],
    'join-target-from-browser', target(), 'MEETING_JOIN_STATE_CHANGED'],
  ['the target while the client cannot be read', combine(browserFixture('safari_target'), meetingFixture('in_meeting')),
    [{ fault: { accessError: -25211, pid: 4100 } }], 'join-target-from-browser', target(), 'ACCESSIBILITY_READ_FAILED'],
  ['the client comes forward once the prompt is allowed', (() => {
    const world = combine(browserFixture('safari_target'), meetingFixture('home'));
    world.reactions.push({ on: { press: 'safari-allow' }, do: [{ frontmost: 4100 }] });
    return world;
  })(), [], 'join-target-from-browser', target(), true],
  ['the target\'s prompt while the client cannot be read', targetPromptShowing(meetingFixture('in_meeting')),
    [{ fault: { accessError: -25211, pid: 4100 } }], 'join-target-from-browser', target(), 'ACCESSIBILITY_READ_FAILED'],
  ['join from Chrome\'s page', browserFixture('chrome_target'), [], 'join-from-safari', undefined, true],
  ['Chrome\'s prompt is showing', browserFixture('chrome_prompt_showing'), [], 'join-from-browser', undefined, true],
  ['no browser runs', {}, [], 'join-from-browser', undefined, 'WEB_MEETING_PAGE_NOT_FOUND'],
  ['Chrome cannot be read', browserFixture('chrome_unreadable'), [], 'join-from-browser', undefined, 'ACCESSIBILITY_READ_FAILED'],
  ['confirm Chrome\'s prompt', browserFixture('chrome_prompt_showing'), [], 'confirm-browser-prompt', 'chrome', true],
  ['confirm a prompt of another browser', browserFixture('chrome_prompt_showing'), [], 'confirm-browser-prompt', 'firefox',
    'BROWSER_EXTERNAL_APP_PROMPT_NOT_FOUND'],
];

test('operateTencentMeetingShareStep: every step, its successes and refusals', async (t) => {
  for (const [name, world, changes, step, argument, expected] of stepCases) {
    await t.test(name, async () => {
      load(world, changes.filter((change) => !change.fault));
      for (const { fault } of changes.filter((change) => change.fault)) simulation.injectFault(fault);
      const result = await settle('operateTencentMeetingShareStep', step, argument, 10000);
      assert.equal(result.success ? true : result.error?.code, expected, JSON.stringify(result));
    });
  }
});

test('operateTencentMeetingShareStep: a whole session from the home page to sharing', async () => {
  load(shareFixture('session'));
  const steps = [
    ['open-client-join-dialog'], ['open-client-join-dialog'], ['join-by-code-from-client', '123456789'], 'awaiting audio',
    ['connect-meeting-computer-audio'], ['open-share-picker'], ['select-target-window', titles], ['enable-computer-audio'],
    ['confirm-share', titles], ['verify-sharing'],
  ];
  for (const step of steps) {
    if (step === 'awaiting audio') {
      const end = Date.now() + 3000;
      while ((await settle('getTencentMeetingState')).status !== 'in-meeting-awaiting-audio') {
        assert.ok(Date.now() < end, 'the client shows the audio prompt');
        await delay(50);
      }
      continue;
    }
    const result = await settle('operateTencentMeetingShareStep', step[0], step[1], 10000);
    assert.equal(result.success, true, JSON.stringify(result));
  }
  assert.equal((await settle('getTencentMeetingState')).status, 'sharing');
});

// Every asynchronous function with its timeout in the last place it takes.
function callsWithTimeout(timeout) {
  const windowId = 'mac_00000000-0000-4000-8000-000000000000';
  return [
    ['getAccessibilityTree', ['com.example.viewer', undefined, 10, 1000, timeout]],
    ['listWindows', ['{}', timeout]],
    ['operateWindow', ['window.activate', windowId, timeout]],
    ['getTencentMeetingState', [timeout]],
    ['operateTencentMeetingShareStep', ['verify-sharing', undefined, timeout]],
  ];
}

test('every asynchronous function rejects with "RPA_TIMEOUT" and "RPA_CANCELLED"', async () => {
  load(windowsAndMeetingWorld());
  // Workers held by scripted work, so that the calls wait in the queue (the cancellation also
  // stops the held ones).
  const holdWorkers = () => Array.from({ length: workerCount },
    () => queueScript({ action: 'sleepIgnoringStop', ms: 200 }).catch((error) => error.code));

  let busy = holdWorkers();
  const late = callsWithTimeout(1).map(([name, args]) => settle(name, ...args));
  assert.deepEqual(await Promise.all(late), late.map(() => ({ rejected: 'RPA_TIMEOUT' })));
  await Promise.all(busy);

  busy = holdWorkers();
  const cancelled = callsWithTimeout(5000).map(([name, args]) => settle(name, ...args));
  addon.cancelPendingOperations();
  assert.deepEqual(await Promise.all(cancelled), cancelled.map(() => ({ rejected: 'RPA_CANCELLED' })));
  await Promise.all(busy);

  // The rejections the runner gives for work that cannot be serialized or raises, in the
  // same shape.
  for (const [script, code] of [[{ action: 'invalidUtf8' }, 'RPA_SERIALIZATION_FAILED'], [{ action: 'throw', reason: 'x' }, 'NATIVE_EXECUTION_FAILED']]) {
    const error = await queueScript(script).then(() => assert.fail('resolved'), (e) => e);
    checkRejection('scripted work', error, JSON.stringify(script));
    assert.equal(error.code, code);
  }

  // A result that every call after the cancellation still gets.
  assert.equal((await settle('getTencentMeetingState')).status, 'in-meeting');
});

test('every function was validated: successes, failures and rejections, and every result key declared', (t) => {
  for (const [name, kinds] of Object.entries(tally)) {
    t.diagnostic(`${name}: ${Object.entries(kinds).map(([kind, n]) => `${n} ${kind}`).join(', ')}`);
  }
  for (const name of Object.keys(resultTypes)) {
    const kinds = tally[name] ?? {};
    assert.ok(kinds.success > 0, `${name}: a success`);
    if (name !== 'listWindows') assert.ok(kinds.failure > 0, `${name}: a failure result`);
    assert.ok(kinds['rejected RPA_TIMEOUT'] > 0 && kinds['rejected RPA_CANCELLED'] > 0, `${name}: both rejections`);
  }
  assert.ok(tally.listWindows['rejected NATIVE_EXECUTION_FAILED'] > 0);

  // Both ways: every key of the results and of their nested objects that the declarations name
  // was seen in a real result.
  const declared = new Set(Object.values(resultTypes).flatMap((typeName) => [...declaredKeys(typeName)]));
  const unseen = [...declared].filter((key) => !seenKeys.has(key));
  t.diagnostic(`${declared.size - unseen.length} of ${declared.size} declared keys seen; not reached here: ${unseen.join(', ') || 'none'}`);
  const topLevel = new Set(['AccessibilityTreeResult', 'AccessibilityNode', 'WindowListResult', 'WindowEntry',
    'WindowOperationSuccess', 'WindowOperationFailure', 'TencentMeetingState', 'ShareStepResult']);
  assert.deepEqual(unseen.filter((key) => topLevel.has(key.split('.')[0])), []);
});
