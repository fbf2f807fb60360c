// tarnix_accessibility: module registration. Five functions queue native operations and return
// promises of JSON text; cancelPendingOperations stops everything queued before it.
#pragma once

#include <node_api.h>

// Places the module functions on `exports` in their fixed order and returns it.
napi_value initialize(napi_env env, napi_value exports);
