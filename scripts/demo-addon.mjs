// Loads the built addon in Node against a simulated Tencent Meeting client and shows its
// answers. Usage: node scripts/demo-addon.mjs [path/to/tarnix_accessibility.node]
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const modulePath = path.resolve(process.argv[2] || path.join(root, 'dist/addon/tarnix_accessibility.node'));
const addon = createRequire(import.meta.url)(modulePath);
const world = (name) => readFileSync(path.join(root, 'addon/tests/fixtures/meeting', name), 'utf8');

function show(title, text) {
  let pretty = text;
  try { pretty = JSON.stringify(JSON.parse(text), null, 2); } catch { /* not JSON: print as is */ }
  const lines = pretty.split('\n');
  const cut = lines.length > 40 ? [...lines.slice(0, 40), `  ... (${lines.length - 40} more lines)`] : lines;
  console.log(`\n--- ${title}\n${cut.join('\n')}`);
}

async function call(title, promise) {
  try {
    show(title, await promise);
  } catch (error) {
    console.log(`\n--- ${title}\nrejected: ${error.code} ${error.message}`);
  }
}

console.log(`Loaded ${modulePath}`);
console.log(`Exports: ${Object.keys(addon).join(', ')}`);

addon.__simulation.loadWorld(world('home.json'));
await call('getTencentMeetingState() on the home page', addon.getTencentMeetingState(3000));

addon.__simulation.loadWorld(world('in_meeting.json'));
await call('getTencentMeetingState() in a meeting', addon.getTencentMeetingState(3000));
const listing = await addon.listWindows('{}', 3000);
show('listWindows()', listing);
const first = JSON.parse(listing).windows?.[0];
if (first?.windowId) {
  await call(`getAccessibilityTree(bundle, "${first.windowId}", depth 3, 30 nodes)`,
             addon.getAccessibilityTree('com.tencent.meeting', first.windowId, 3, 30, 3000));
  await call(`operateWindow("window.activate", "${first.windowId}")`,
             addon.operateWindow('window.activate', first.windowId, 3000));
}
await call('operateTencentMeetingShareStep("open-share-picker")',
           addon.operateTencentMeetingShareStep('open-share-picker', '', 3000));

const slow = addon.getTencentMeetingState(10000);
addon.cancelPendingOperations();
await call('getTencentMeetingState() cancelled at once', slow);
await call('getTencentMeetingState() with a 1 ms timeout', addon.getTencentMeetingState(1));

show('synthetic input posted during the demo', addon.__simulation.eventLog());
