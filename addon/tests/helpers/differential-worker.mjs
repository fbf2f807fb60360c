// One worker of the both-ways comparison: runs the cases it is sent on its own module and
// desktop and answers each with both ways' outcomes.
import { addon, simulation } from './addon.mjs';
import { runBothWays } from './differential.mjs';

process.on('message', async ({ index, testCase }) => {
  process.send({ index, outcome: await runBothWays(addon, simulation, testCase) });
});
