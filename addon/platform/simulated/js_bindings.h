// JavaScript control of the simulated desktop (non-Apple builds only). Adds to `target`:
//   loadWorld(world), injectFault(fault), setLatency(latency)  -- JSON text or a plain object
//   applyChanges(changes)                                      -- a "do" list, applied now
//   reset(), clearRecords()
//   callCounts(), callLog(), eventLog(), desktopState()        -- JSON text
//   elementState(id)                                            -- JSON text ("null" if unknown)
// Malformed input throws an Error whose message says what is wrong.
#pragma once

#include <node_api.h>

void registerSimulatedDesktopExports(napi_env env, napi_value target);
