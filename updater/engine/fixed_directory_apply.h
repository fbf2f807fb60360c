#pragma once
// Applies a downloaded package to the fixed application directory. Every step that changes the
// disk is preceded by a state-file write, so a crash anywhere leaves a state from which the
// next run finishes or retries the update.
#include <windows.h>

#include <optional>

#include "engine/application_exit.h"
#include "engine/payload_replacement.h"
#include "engine/rollback_snapshot.h"
#include "frame/state.h"

// True when the target version is installed and finalized. state is updated in place (status,
// stamps, and appPath moved into "app"), so the caller sees where the application now lives.
// On false one failure has been recorded.
//
// The clean-up of a finished apply costs about as many calls as its replacement did, and the
// user waits for neither: once "installed" is on disk the snapshot is renamed to its finished
// name in one move, and with leftovers given the apply returns there, leaving the removal of the
// finished snapshot and the emptied staging to the caller, after it has started the application
// (removeCommittedLeftovers). Without leftovers everything goes before the apply returns.
struct CommittedLeftovers {
    UpdateState state;
    ReplacementRecord record;  // backups and snapshot folders named under the finished name
    bool pending = false;
};
bool applyFixedDirectoryUpdate(UpdateState& state, CommittedLeftovers* leftovers = nullptr);

// What a finished apply left for after the application's start; nothing when none is pending.
// Best effort: what is held stays for removeUpdateLeftovers at a later start.
void removeCommittedLeftovers(CommittedLeftovers& leftovers);

// After a finished apply: the backups, snapshot folders and emptied staging folders this run
// made go first, then whatever is left, as removeUpdateLeftovers does.
void removeFinishedReplacement(const UpdateState& state, const ReplacementRecord& record);

// Once an update is finished its staging directory and rollback snapshot are of no use, and a
// snapshot left behind would hold an older version's files: both go, errors ignored. A snapshot
// whose rollback is under way stays: it holds the only copy of files not yet back.
void removeUpdateLeftovers(const UpdateState& state);

// A rollback an earlier run began (cut short, or stopped by a held file) is finished before an
// update touches "app"; "app" then wholly holds the version it was rolled back to, which becomes
// current when it is runnable. True when no rollback is pending any more; on false one failure
// has been recorded and the snapshot stays.
bool finishPendingRollback();

// After a rollback was finished from its journal: the version it restored becomes current when it
// is runnable, and the snapshot, now of no use, goes.
void completeResumedRollback(const RollbackJournal& journal);

