// Throw-away installations and packages for the suites, and the Windows programs they run under
// Wine: the real Updater.exe, and client_probe (the updater's own readers, versioned copies of the
// test application, a holder of files).
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const distWindows = process.env.TARNIX_CLIENT_DIST ?? path.join(repoRoot, 'dist', 'windows');
export const probeExe = process.env.TARNIX_CLIENT_PROBE
  ?? path.join(repoRoot, 'build', 'windows', 'updater', 'tests', 'fixtures', 'client_probe', 'client_probe.exe');
export const wineRun = path.join(repoRoot, 'cmake', 'wine-run');
const runtimeDll = path.join(repoRoot, 'updater', 'tests', 'fixtures', 'runtime', 'd3dcompiler_47.dll');

/** Wine's name of a host path (the host root is drive Z:). */
export const winPath = (hostPath) => `Z:${hostPath.replace(/\//g, '\\')}`;

export function temporaryDirectory(t, name = 'tarnix-client-') {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), name));
  t.after(() => fs.rmSync(directory, { recursive: true, force: true }));
  return directory;
}

export async function probe(...args) {
  return run(wineRun, [probeExe, ...args], { timeout: 60000 });
}

/** What the updater's own readers make of an installation. */
export async function updaterReading(installDirectory) {
  const output = path.join(installDirectory, '.probe-reading.json');
  await probe('state', winPath(installDirectory), winPath(output));
  const reading = JSON.parse(fs.readFileSync(output, 'utf8'));
  fs.rmSync(output);
  return reading;
}

// A payload as the application ships it; the executable is the test application at version.
async function writePayload(directory, version, { appAsar = `app.asar of ${version}`, runtime = false } = {}) {
  fs.mkdirSync(path.join(directory, 'resources'), { recursive: true });
  await probe('app', winPath(path.join(directory, 'Tarnix AI.exe')), version);
  fs.writeFileSync(path.join(directory, 'icudtl.dat'), Buffer.alloc(1048577, 1));
  fs.writeFileSync(path.join(directory, 'resources', 'app.asar'), appAsar);
  if (runtime) fs.copyFileSync(runtimeDll, path.join(directory, 'd3dcompiler_47.dll'));
}

const programs = ['Updater.exe', 'Launcher.exe', '7za.exe'];

/** An installation at version: the updater's programs, "app" and updater.cfg. */
export async function makeInstallation(directory, version) {
  fs.mkdirSync(directory, { recursive: true });
  for (const program of programs) fs.copyFileSync(path.join(distWindows, program), path.join(directory, program));
  await writePayload(path.join(directory, 'app'), version, { runtime: true });
  fs.writeFileSync(path.join(directory, 'updater.cfg'),
    `{\r\n  "schemaVersion": 2,\r\n  "currentVersion": "${version}",\r\n  "appExecutableName": "Tarnix AI.exe"\r\n}\r\n`);
  return directory;
}

/**
 * A real 7z package of version, with the update-bootstrap components; executableVersion stamps
 * the executable with another version (a package that is not what it claims).
 */
export async function makePackage(archive, version, { executableVersion = version } = {}) {
  const source = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnix-package-'));
  try {
    await writePayload(source, executableVersion, { appAsar: `app.asar of ${version}` });
    const bootstrap = path.join(source, 'resources', 'update-bootstrap');
    fs.mkdirSync(bootstrap, { recursive: true });
    for (const program of programs) fs.copyFileSync(path.join(distWindows, program), path.join(bootstrap, program));
    fs.mkdirSync(path.dirname(archive), { recursive: true });
    await run('7zz', ['a', '-t7z', '-mx=1', '-bso0', '-bsp0', archive, '.'], { cwd: source });
  } finally {
    fs.rmSync(source, { recursive: true, force: true });
  }
  return archive;
}

export const logMessages = (installDirectory) =>
  fs.readFileSync(path.join(installDirectory, 'updater.log'), 'utf8').split('\n').filter(Boolean)
    .map((line) => line.replace(/^\[-?\d+\] /, ''));

/** Resolves when fn() is true, rejects after timeoutMs. */
export async function waitFor(fn, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  while (!fn()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * The exit code of the updater a request started (the package does not keep this process alive
 * for it, so a timer does meanwhile); 'hung' after timeoutMs.
 */
export async function exitOf(requested, timeoutMs = 240000) {
  let timer;
  const hung = new Promise((resolve) => { timer = setTimeout(resolve, timeoutMs, 'hung'); });
  try {
    return await Promise.race([requested.exit, hung]);
  } finally {
    clearTimeout(timer);
  }
}
