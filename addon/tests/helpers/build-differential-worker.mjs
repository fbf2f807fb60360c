// One worker of the comparison of the two builds: runs the cases it is sent on the module of
// TARNIX_ADDON and answers each with what the desktop saw.
import { addon, simulation } from './addon.mjs';
import { callMix, callsCompared } from './build-differential.mjs';
import { comparable, runOneWay } from './differential.mjs';

process.on('message', async ({ index, testCase }) => {
  const way = await runOneWay(addon, simulation, testCase, true);
  process.send({ index, outcome: {
    result: way.result, inputs: way.inputs, polled: Boolean(testCase.polled),
    events: comparable(JSON.parse(simulation.eventLog())),
    // The road polls for the client's state between its steps in real time: how many reads
    // that takes depends on the machine's load, not on the build. A step waiting out its poll
    // makes the same rounds on both builds, so there the mix of calls is compared instead.
    calls: testCase.operation.kind === 'road' ? 'polled'
      : testCase.polled ? callMix(simulation.callCounts()) : callsCompared(simulation.callCounts()),
  } });
});
