// The two builds of the module side by side: the simulated platform, and the macOS layer over
// the Apple double. Each case of the both-ways comparison (differential.mjs) runs on a process
// of each build, batched reads on; the result texts, the inputs with the elements they reached,
// the synthetic events and the calls per platform function are compared.
import { fork } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const builds = {
  simulated: path.join(repoRoot, 'dist', 'addon', 'tarnix_accessibility.node'),
  appleDouble: path.join(repoRoot, 'dist', 'addon-apple-double', 'tarnix_accessibility.node'),
};

const workerPath = fileURLToPath(new URL('./build-differential-worker.mjs', import.meta.url));

// The outcomes of `cases` on the build at `addonPath`, on `workers` processes, in case order.
export async function runOnBuild(cases, addonPath, workers) {
  const outcomes = new Array(cases.length);
  let next = 0;
  const one = () => new Promise((resolve, reject) => {
    const child = fork(workerPath, [], {
      execArgv: [], stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
      env: { ...process.env, TARNIX_ADDON: addonPath, NSZombieEnabled: 'YES', CRASH_ON_ZOMBIE: 'YES' },
    });
    const give = () => {
      if (next >= cases.length) {
        child.disconnect();
        return;
      }
      const index = next++;
      child.send({ index, testCase: cases[index] });
    };
    child.on('message', ({ index, outcome }) => { outcomes[index] = outcome; give(); });
    child.on('error', reject);
    child.on('exit', (code, signal) => (code === 0 ? resolve()
      : reject(new Error(`worker of ${addonPath} exited with ${code ?? signal}`))));
    give();
  });
  await Promise.all(Array.from({ length: Math.min(workers, cases.length) }, one));
  return outcomes;
}

// The layer looks an application up (runningApplicationWithProcessIdentifier:, and
// currentApplication for our own) before each unhide or activation request; the simulated
// platform takes the request by pid. Those lookups are the one difference in calls there is.
const lookups = new Set(['runningApplicationWithPid', 'currentProcessId']);
export const callsCompared = (text) =>
  JSON.stringify(Object.fromEntries(Object.entries(JSON.parse(text)).filter(([kind]) => !lookups.has(kind))));

// The functions called and each one's share of all calls, compared to within a hundredth: how
// many rounds a timed poll makes varies with the load, what one round calls does not.
export function callMix(text) {
  const counts = JSON.parse(callsCompared(text));
  const total = Object.values(counts).reduce((sum, count) => sum + count, 0);
  return JSON.stringify(Object.fromEntries(Object.entries(counts).map(([kind, count]) => [kind, count / total])));
}
const sameMix = (a, b) => {
  const [x, y] = [JSON.parse(a), JSON.parse(b)];
  const kinds = Object.keys(x);
  return kinds.length === Object.keys(y).length && kinds.every((kind) => kind in y && Math.abs(x[kind] - y[kind]) < 0.01);
};

// The parts of two outcomes of one case that differ (an empty list when none does).
export function differences(a, b) {
  return ['result', 'inputs', 'events', 'calls'].filter((part) => a[part] !== b[part]
    && !(part === 'calls' && a.polled && b.polled && sameMix(a.calls, b.calls)));
}
