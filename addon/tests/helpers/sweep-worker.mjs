// One sweep worker: runs the jobs it is sent, one at a time, on its own module and desktop, and
// answers each with the number of inputs posted and the violations found.
import { addon, simulation } from './addon.mjs';
import { judgeRun, runStep } from './sweep.mjs';
import { sweepSteps } from '../fixtures/sweep/steps.mjs';

process.on('message', async (job) => {
  const definition = sweepSteps[job.index];
  const run = await runStep(addon, simulation, definition, job.changes, job.k);
  const { inputs, violations } = judgeRun(definition, run);
  process.send({
    index: job.index, perturbation: job.perturbation, k: job.k, inputs, violations,
    // Fired, with at least one of its changes applied (a change may name an element that is not
    // there yet, such as a prompt's button before the prompt shows).
    perturbed: run.fired && run.failedChanges < job.changes.length,
  });
});
