// The package as a strict TypeScript caller and its schemas see it: the example and the README's
// snippets compile under --strict, misuse does not; what the package writes fits the JSON Schema
// of pending-update.json, and what readInstallation returns fits the declared types exactly.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { repoRoot, temporaryDirectory } from './support.mjs';

const require = createRequire(import.meta.url);
const run = promisify(execFile);
const packageDir = path.join(repoRoot, 'updater-client');
const client = require('../index.js');
const Ajv = require(path.join(repoRoot, 'node_modules', 'ajv'));
const { createGenerator } = require(path.join(repoRoot, 'node_modules', 'ts-json-schema-generator'));

test('the example and the README snippets compile with tsc --strict; misuse does not', async (t) => {
  const declarations = fs.readFileSync(path.join(packageDir, 'index.d.ts'), 'utf8');
  assert.doesNotMatch(declarations.replace(/\/\*[\s\S]*?\*\//g, '').replace(/\/\/.*$/gm, ''), /\bany\b/);
  const readme = fs.readFileSync(path.join(repoRoot, 'README.md'), 'utf8');
  const section = readme.split(/^### /m).find((part) => part.startsWith('Handing an update over from the application\n'))
    ?.split(/^## /m)[0];
  assert.ok(section, 'the README has the section');
  const snippets = [...section.matchAll(/```ts\n([\s\S]*?)```/g)].map((match) => match[1]);
  for (const name of ['requestUpdate', 'readInstallation']) {
    assert.ok(snippets.some((snippet) => snippet.includes(`${name}(`)), `a README example of ${name}`);
  }
  const directory = temporaryDirectory(t);
  const files = [path.join(packageDir, 'example.ts'), path.join(packageDir, 'tests', 'typed', 'misuse.ts')];
  snippets.forEach((snippet, index) => {
    files.push(path.join(directory, `readme-${index + 1}.ts`));
    fs.writeFileSync(files.at(-1), snippet);
  });
  fs.writeFileSync(path.join(directory, 'tsconfig.json'), JSON.stringify({ extends: path.join(packageDir, 'tsconfig.json'), files }));
  const tsc = path.join(repoRoot, 'node_modules', 'typescript', 'bin', 'tsc');
  const { stdout } = await run(process.execPath, [tsc, '--noEmit', '--listFiles', '-p', directory])
    .catch((error) => assert.fail(`tsc failed:\n${error.stdout}${error.stderr}`));
  for (const file of [path.join(packageDir, 'index.d.ts'), ...files]) assert.ok(stdout.split('\n').includes(file), `${file} compiled`);
});

const schema = createGenerator({
  path: path.join(packageDir, 'index.d.ts'), type: '*', additionalProperties: false, functions: 'hide', skipTypeCheck: true,
}).createSchema('*');
const ajv = new Ajv({ allErrors: true, strict: false });
ajv.addSchema(schema, 'client');
const validateInstallation = ajv.getSchema('client#/definitions/Installation');
const validateStateFile = new Ajv({ strict: true }).compile(require('../schemas/pending-update.schema.json'));

const start = '[1] Update bootstrap started. mode=updater pid=4\n';
const installations = [
  ['nothing at all', {}],
  ['done', { 'updater.cfg': '{"currentVersion": "1.1.0"}', 'updater.log': start }],
  ['failed and rolled back', { 'updater.cfg': '{"currentVersion": "1.0.0", "updateFeedUrl": "https://h/release/latest"}',
    'updater.log': `${start}[2] FAILURE code=E_PAYLOAD_COPY summary=s detail=d\n[3] Update failed safely; rolled back to local version 1.0.0.\n` }],
  ['pending, from updater.cfg', { 'updater.cfg': '{"status": "ready", "sourceVersion": "", "targetVersion": "1.1.0", "installerPath": "", "sourceAppPath": "", "appPath": "", "installDirectory": "", "appPid": 1}', 'pending-update.json': '' }],
  ['unknown: ANSI', { 'pending-update.json': Buffer.from([0x7b, 0xc4, 0xe3, 0x7d]), 'updater.log': start }],
];

for (const [name, files] of installations) {
  test(`readInstallation's result fits the declared Installation exactly: ${name}`, async (t) => {
    const install = temporaryDirectory(t);
    for (const [file, content] of Object.entries(files)) fs.writeFileSync(path.join(install, file), content);
    const installation = await client.readInstallation(install);
    assert.ok(validateInstallation(installation), `${ajv.errorsText(validateInstallation.errors)}\n${JSON.stringify(installation)}`);
    assert.equal(validateInstallation({ ...installation, extra: 1 }), false);
  });
}

test('the state schema takes what the package writes and refuses what the updater would not read', () => {
  const state = { status: 'ready', sourceVersion: '1.0.0', targetVersion: '1.1.0.2', installerPath: 'C:\\p.7z', sourceAppPath: 'C:\\a.exe',
    appPath: 'C:\\a.exe', installDirectory: 'C:\\i', appPid: 4294967295, installerPid: 0, relaunchAfterUpdate: true, updatedAt: 1 };
  assert.ok(validateStateFile(JSON.parse(client.formatUpdateState(state))));
  const { appPid, ...withoutPid } = state;
  for (const wrong of [withoutPid, { ...state, appPid: -1 }, { ...state, targetVersion: '1.1' }, { ...state, extra: 1 }]) {
    assert.equal(validateStateFile(wrong), false, JSON.stringify(wrong));
  }
});
