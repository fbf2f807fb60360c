#pragma once
// An update the apply reported "installed": both drivers finish it the same way.
#include "frame/state.h"

// The state says "installed" (exactly) and "app" holds a complete copy of its target version.
bool isInstalledAndComplete(const UpdateState& state);

// Records the installed target as current and removes the pending update.
void finishInstalledUpdate(const UpdateState& state);
