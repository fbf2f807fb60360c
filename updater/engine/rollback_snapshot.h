#pragma once
// The rollback snapshot: the old content of every application file an update has replaced,
// owned by one target version through its marker file.
#include <string>

#include "frame/state.h"

// installDirectory + ".tarnix-update-rollback".
std::wstring rollbackSnapshotDirectory(const UpdateState& state);

// Keeps a snapshot whose marker names targetVersion, replaces any other. fresh (when given) tells
// whether the snapshot holds nothing but its marker now. On false one failure has been recorded.
bool prepareRollbackSnapshot(const UpdateState& state, const std::wstring& snapshotDirectory, bool* fresh = nullptr);

// Puts every backed-up file back into the fixed application directory; true (and the snapshot
// removed) only when the result is a complete payload of sourceVersion. Advisory: false may
// come without a recorded failure.
bool restoreRollbackSnapshot(const UpdateState& state);
