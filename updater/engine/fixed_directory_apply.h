#pragma once
// Applies a downloaded package to the fixed application directory. Every step that changes the
// disk is preceded by a state-file write, so a crash anywhere leaves a state from which the
// next run finishes or retries the update.
#include <windows.h>

#include <optional>

#include "engine/application_exit.h"
#include "engine/payload_replacement.h"
#include "frame/state.h"

// True when the target version is installed and finalized. state is updated in place (status,
// stamps, and appPath moved into "app"), so the caller sees where the application now lives.
// On false one failure has been recorded.
bool applyFixedDirectoryUpdate(UpdateState& state);

// After a finished apply: the backups, snapshot folders and emptied staging folders this run
// made go first, then whatever is left, as removeUpdateLeftovers does.
void removeFinishedReplacement(const UpdateState& state, const ReplacementRecord& record);

// Once an update is finished its staging directory and rollback snapshot are of no use, and a
// snapshot left behind would hold an older version's files: both go, errors ignored.
void removeUpdateLeftovers(const UpdateState& state);
