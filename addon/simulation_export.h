// Test-only export of the non-Apple build: control of the simulated desktop and hooks that
// queue scripted work through the real runner. Never compiled into the macOS module.
#pragma once

#include <node_api.h>

inline constexpr const char* kSimulationExportName = "__simulation";

napi_value createSimulationExport(napi_env env);
