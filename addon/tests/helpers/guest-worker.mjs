// A worker thread of the host that loads the module on its own, starts operations and says
// "running" once they are under way; the test then terminates it.
import { createRequire } from 'node:module';
import { parentPort, workerData } from 'node:worker_threads';

const addon = createRequire(import.meta.url)(workerData.addonPath);
const simulation = addon.__simulation;
if (workerData.world) simulation.loadWorld(workerData.world);

for (const operation of workerData.operations) {
  const pending = operation.step
    ? addon.operateTencentMeetingShareStep(operation.step, '', 10000)
    : simulation.runner.queue(JSON.stringify(operation.script), 10000);
  pending.catch(() => {});
}
setTimeout(() => parentPort.postMessage('running'), workerData.settleMs);
