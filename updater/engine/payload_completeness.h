#pragma once
// The one test of whether a directory holds a runnable version of the application.
#include "frame/state.h"

// The directory of appPath holds a complete payload of targetVersion, runtime DLL included.
bool isPayloadComplete(const UpdateState& state);

// The same test for a freshly unpacked payload, which never carries the runtime DLL.
bool isStagedPayloadComplete(const UpdateState& state);
