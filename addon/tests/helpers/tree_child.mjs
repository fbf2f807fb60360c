// Takes one tree snapshot of an application of fixtures/tree/hostile.json in this process and
// prints how it settled, so that a test can watch from outside a snapshot that might take its
// process down. Arguments: bundle id, maximum depth and nodes, timeout in ms.
import fs from 'node:fs';

import { addon, simulation } from './addon.mjs';

const [bundleId, limit, timeout] = process.argv.slice(2);
simulation.loadWorld(fs.readFileSync(new URL('../fixtures/tree/hostile.json', import.meta.url), 'utf8'));

// Without recursion: the tree may be as deep as the snapshot allows.
function deepest(root) {
  let depth = -1;
  let nodes = 0;
  const pending = root ? [root] : [];
  while (pending.length) {
    const node = pending.pop();
    nodes += 1;
    depth = Math.max(depth, node.depth);
    pending.push(...(node.children ?? []));
  }
  return { depth, nodes };
}

const started = performance.now();
let report;
try {
  const text = await addon.getAccessibilityTree(bundleId, undefined, Number(limit), Number(limit), Number(timeout));
  const ms = performance.now() - started;
  const result = JSON.parse(text);
  const { tree, ...rest } = result;
  report = { settled: 'resolved', ms, result: rest, ...deepest(tree), restringifies: JSON.stringify(result).length > 0 };
} catch (error) {
  report = { settled: 'rejected', ms: performance.now() - started, code: error.code };
}
console.log(JSON.stringify(report));
