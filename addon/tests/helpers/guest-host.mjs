// A host process for one situation of the module's life in it (argv[2]); prints one JSON line
// of what it saw. The module path is argv[3], the meeting world's path argv[4].
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { Worker } from 'node:worker_threads';

const [situation, addonPath, worldPath] = process.argv.slice(2);
const world = JSON.parse(fs.readFileSync(worldPath, 'utf8'));
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const load = () => createRequire(import.meta.url)(addonPath);
const report = (fields) => console.log(JSON.stringify(fields));

const situations = {
  // Only a worker thread loads the module; it ends while its operations poll, and the process
  // goes on as their threads wind down.
  async 'worker-only'() {
    const worker = new Worker(new URL('./guest-worker.mjs', import.meta.url), {
      workerData: { addonPath, world, settleMs: 500, operations: Array.from({ length: 6 }, () => ({ step: 'open-share-picker' })) },
    });
    await new Promise((resolve) => worker.once('message', resolve));
    const started = performance.now();
    await worker.terminate();
    const terminateMs = performance.now() - started;
    await delay(600);
    report({ terminateMs });
  },
  // The host exits while operations poll and more wait for a thread.
  async 'exit-while-polling'() {
    const addon = load();
    addon.__simulation.loadWorld(world);
    for (let i = 0; i < 8; i++) addon.operateTencentMeetingShareStep('open-share-picker', '', 10000).catch(() => {});
    await delay(400);
    report({ exitingAt: Date.now() });
    process.exit(0);
  },
  // The script ends while a call is outstanding: the call still settles, as a pending read does.
  async 'end-with-a-call-outstanding'() {
    const addon = load();
    addon.__simulation.loadWorld(world);
    addon.getTencentMeetingState(5000).then((text) => report({ status: JSON.parse(text).status }));
  },
  // Nothing is outstanding once the last call settled: the loaded module keeps nothing alive.
  async 'end-when-idle'() {
    const addon = load();
    addon.__simulation.loadWorld(world);
    report({ status: JSON.parse(await addon.getTencentMeetingState(5000)).status, endedAt: Date.now() });
  },
};

await situations[situation]();
