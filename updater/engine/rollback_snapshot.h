#pragma once
// The rollback snapshot: the old content of every application file an update has replaced,
// owned by one target version through its marker file, and the rollback that puts it back.
//
// A rollback is recorded in the snapshot (its journal) before its first move and the journal
// goes only once every backed-up file is back, so a rollback cut short or stopped by a held file
// is finished by a later run from what the snapshot still holds, before anything else happens to
// "app". The record lives in the snapshot rather than in pending-update.json: it stays beside the
// files it needs, survives the application writing a new pending update, and the state file keeps
// the status words every reader already knows.
#include <optional>
#include <string>

#include "frame/state.h"

// installDirectory + ".tarnix-update-rollback".
std::wstring rollbackSnapshotDirectory(const UpdateState& state);

// Removes what is left of a finished rollback's snapshot (its folder under its finished name), as
// far as nothing holds it. Any run may: nothing in it is needed.
void removeFinishedRollback(const std::wstring& installDirectory);

// The snapshot, with whatever it holds, under its finished name in one rename: no cut then leaves
// a snapshot that a later run could take for a road back or, its marker naming the version now
// installed, keep for a reinstall. False where it cannot be renamed now (a file below it held, a
// finished one in the way that is held itself).
bool renameFinishedSnapshot(const std::wstring& snapshot);

// Keeps a snapshot whose marker names targetVersion, replaces any other. fresh (when given) tells
// whether the snapshot holds nothing but its marker now. A snapshot whose marker cannot be read,
// or whose rollback is under way, is never replaced. On false one failure has been recorded.
bool prepareRollbackSnapshot(const UpdateState& state, const std::wstring& snapshotDirectory, bool* fresh = nullptr);
// The same where it is plain, recording nothing: a snapshot of this target kept as it is (fresh
// false), or one made where nothing was (fresh true). False, with whatever was made left for
// prepareRollbackSnapshot to deal with, where a rollback is pending, another update's snapshot or
// something unreadable is in the way, or a call fails.
bool prepareRollbackSnapshotQuietly(const UpdateState& state, const std::wstring& snapshotDirectory, bool& fresh);

enum class RestoreResult {
    nothingToRestore,  // no snapshot of this update: it changed no application file
    restored,          // every backed-up file is back; the snapshot, now of no use, is the caller's to
                       // remove (under its finished name, or in place where it could not be renamed)
    blocked,           // not finished now: the snapshot and its journal stay; one failure has been recorded
};

// What a rollback writes before its first move, so that a later run can finish it.
struct RollbackJournal {
    std::wstring targetVersion;      // the update being undone
    std::wstring sourceVersion;      // the version "app" is brought back to
    std::wstring appExecutableName;  // its main executable, which goes back last
    bool relaunchAfterUpdate = false;
};

std::wstring formatRollbackJournal(const RollbackJournal& journal);
std::optional<RollbackJournal> parseRollbackJournal(const std::wstring& text);

// A rollback has begun in installDirectory and not finished: its journal is there, readable or not.
bool rollbackPending(const std::wstring& installDirectory);

// The failure path's rollback of the update state describes: journal first, then every backup put
// back, the main executable last. A snapshot of another update (marker missing or naming another
// version) is discarded and nothing is restored.
RestoreResult restoreRollbackSnapshot(const UpdateState& state);

// A later run: finishes the rollback whose journal is in the layout's install directory. journal
// receives what it said (empty when it could not be read). nothingToRestore when none is pending.
RestoreResult resumePendingRollback(RollbackJournal& journal);

// After a silent reinstall has rewritten "app" whole: an unfinished rollback would put older files
// over it, so its snapshot goes. True when there was one.
bool discardRollbackAfterReinstall(const std::wstring& installDirectory);
