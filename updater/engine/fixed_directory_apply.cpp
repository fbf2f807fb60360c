#include "engine/fixed_directory_apply.h"

#include "engine/backups_ahead.h"
#include "engine/bootstrap_components.h"
#include "engine/fixed_app_layout.h"
#include "engine/payload_completeness.h"
#include "engine/payload_replacement.h"
#include "engine/road_room.h"
#include "engine/rollback_snapshot.h"
#include "engine/staging_extraction.h"
#include "engine/version_number.h"
#include "frame/config.h"
#include "frame/crash_point.h"
#include "frame/disk_space.h"
#include "frame/failure.h"
#include "frame/file_calls.h"
#include "frame/file_system.h"
#include "frame/handle.h"
#include "frame/layout.h"
#include "frame/log.h"
#include "frame/paths.h"

namespace {

bool stampAndWrite(UpdateState& state, const wchar_t* status) {
    state.status = status;
    state.updatedAt = nowMillis();
    return writeUpdateState(state);
}

// A full disk is named (it passes, and the driver keeps the update for it); other causes as ever.
void recordStateWriteFailure(DWORD error) {
    recordFailure(failureForWrite(failures::stateWrite, failures::stateWriteDiskFull, error),
                  L"statePath=" + statePath() + (isDiskFullError(error) ? L"; " + writeErrorText(error, statePath())
                                                                        : std::wstring()));
}

// Keeps the stamp of the step that failed, so the file shows when the attempt stopped.
void markRetryable(UpdateState& state) {
    state.status = L"ready";
    writeUpdateState(state);
}

// A crash after the last file was replaced leaves the target complete in "app": finish it
// without unpacking the package again. The executable goes in last, so its version at the
// target's tells that every file before it was replaced; not when the installation was at that
// version already (a reinstall, a recovery of the release it had), where a crash before any
// file changed or halfway through looks the same. Those go the whole way again.
bool finishInterruptedUpdate(UpdateState& state) {
    const VersionNumber source = parseVersion(state.sourceVersion);
    if (source.valid && versionEqual(source, parseVersion(state.targetVersion))) {
        return false;
    }
    if (!isPayloadComplete(state)) {
        return false;
    }
    stampAndWrite(state, L"activating");
    RoadRoom room;
    PreparedBootstrap bootstrap;
    if (!takeRoadRoom(state.installDirectory, room) ||
        !prepareBootstrapCopies(state, bootstrapDirectoryOf(state.appPath), bootstrap)) {
        return false;
    }
    room.giveBack();
    if (!isPayloadComplete(state) || !finalizeActivation(state, &bootstrap)) {
        return false;
    }
    stampAndWrite(state, L"installed");
    removeUpdateLeftovers(state);
    writeLogLine(L"Existing target version activated after an interrupted update.");
    return true;
}

}  // namespace

namespace {

std::wstring underOtherRoot(const std::wstring& path, const std::wstring& from, const std::wstring& to) {
    const bool below = path.size() > from.size() && path.compare(0, from.size(), from) == 0 &&
                       (path[from.size()] == L'\\' || path[from.size()] == L'/');
    return path == from ? to : below ? to + path.substr(from.size()) : path;
}

// The backups, folders and marker this run made under snapshot, the snapshot itself, and the
// staging folders it emptied, each by its known name; what is left then goes the careful way.
void removeRecordedReplacement(const UpdateState& state, const std::wstring& snapshot,
                               const ReplacementRecord& record) {
    // Backups this run linked or copied itself are plain files of its own, so no link check is
    // needed before deleting them; the folders it made and emptied go the same way.
    const HeldFilesNotWaitedFor bestEffort;
    for (const std::wstring& backup : record.backups) {
        crashPoint(L"remove", backup);
        deleteFilePath(backup);
    }
    for (auto folder = record.snapshotFolders.rbegin(); folder != record.snapshotFolders.rend(); ++folder) {
        crashPoint(L"remove", *folder);
        removeDirectoryPath(*folder);
    }
    const std::wstring marker = joinPath(snapshot, snapshotMarkerName);
    crashPoint(L"remove", marker);
    deleteFilePath(marker);
    crashPoint(L"remove", snapshot);
    removeDirectoryPath(snapshot);
    for (auto folder = record.emptiedStagingFolders.rbegin(); folder != record.emptiedStagingFolders.rend();
         ++folder) {
        crashPoint(L"remove", *folder);
        removeDirectoryPath(*folder);
    }
    // Whatever else is left (older backups of a kept snapshot, a folder that was not empty) goes
    // the careful way.
    removeUpdateLeftovers(state);
}

// The record as named once the snapshot is under its finished name and, when stagingMoved, the
// staging folder inside it.
ReplacementRecord recordUnderFinishedName(ReplacementRecord record, const std::wstring& snapshot,
                                          const std::wstring& finished, const std::wstring& staging,
                                          bool stagingMoved) {
    for (std::wstring& backup : record.backups) {
        backup = underOtherRoot(backup, snapshot, finished);
    }
    for (std::wstring& folder : record.snapshotFolders) {
        folder = underOtherRoot(folder, snapshot, finished);
    }
    if (stagingMoved) {
        for (std::wstring& folder : record.emptiedStagingFolders) {
            folder = underOtherRoot(folder, staging, joinPath(finished, fileNameOf(staging)));
        }
    }
    return record;
}

// Once committed, the snapshot goes to its finished name and the staging folder into it, one
// rename each: a start after a cut anywhere later removes the one folder whatever the state says
// (the application may have written a new pending update by then). False, nothing renamed, when
// the snapshot cannot be renamed now.
bool renameCommittedLeftovers(const UpdateState& state, const std::wstring& staging, const ReplacementRecord& record,
                              CommittedLeftovers& leftovers) {
    const std::wstring snapshot = rollbackSnapshotDirectory(state);
    if (!renameFinishedSnapshot(snapshot)) {
        return false;
    }
    const std::wstring finished = joinPath(state.installDirectory, finishedRollbackDirectoryName);
    const std::wstring stagingInside = joinPath(finished, fileNameOf(staging));
    crashPoint(L"move", stagingInside);
    const bool stagingMoved = movePath(withoutTrailingSeparators(staging), stagingInside, 0);
    leftovers.state = state;
    leftovers.record =
        recordUnderFinishedName(record, snapshot, finished, withoutTrailingSeparators(staging), stagingMoved);
    leftovers.pending = true;
    return true;
}

}  // namespace

void removeFinishedReplacement(const UpdateState& state, const ReplacementRecord& record) {
    removeRecordedReplacement(state, rollbackSnapshotDirectory(state), record);
}

void removeCommittedLeftovers(CommittedLeftovers& leftovers) {
    if (!leftovers.pending) {
        return;
    }
    leftovers.pending = false;
    removeRecordedReplacement(
        leftovers.state, joinPath(leftovers.state.installDirectory, finishedRollbackDirectoryName), leftovers.record);
}

void removeUpdateLeftovers(const UpdateState& state) {
    const HeldFilesNotWaitedFor bestEffort;
    discardStagingDirectory(state);
    removeLeftoverRoadRoom(state.installDirectory);
    if (!rollbackPending(state.installDirectory)) {
        removeRecursively(rollbackSnapshotDirectory(state));
    }
    removeFinishedRollback(state.installDirectory);
}

bool finishPendingRollback() {
    RollbackJournal journal;
    const RestoreResult result = resumePendingRollback(journal);
    if (result != RestoreResult::restored) {
        return result == RestoreResult::nothingToRestore;
    }
    completeResumedRollback(journal);
    return true;
}

void completeResumedRollback(const RollbackJournal& journal) {
    UpdateState restored;
    restored.targetVersion = journal.sourceVersion;
    restored.appPath = joinPath(appDirectory(), journal.appExecutableName);
    restored.installDirectory = installDirectory();
    if (isPayloadComplete(restored)) {
        commitCurrentVersion(journal.sourceVersion, restored.appPath);
    }
    const HeldFilesNotWaitedFor bestEffort;
    removeRecursively(rollbackSnapshotDirectory(restored));
    removeFinishedRollback(restored.installDirectory);
}

bool applyFixedDirectoryUpdate(UpdateState& state, CommittedLeftovers* leftovers) {
    // Waits for held files are bounded per apply, so that however many files a scanner touches
    // the update ends within a known time.
    const HeldFileBudget heldFiles;
    if (!waitForApplicationExit(state)) {
        return false;
    }

    WriteProbe probe = probeDirectoryWritable(state.installDirectory);
    if (!probe.ok) {
        recordFailure(failures::installDirPermission,
                      L"installDirectory=" + state.installDirectory + L"; " + osErrorText(probe.error) +
                          L"。请重新运行最新版安装包并选择允许当前用户写入的目录。");
        return false;
    }

    if (!finishPendingRollback()) {
        return false;
    }

    if (!ensureFixedAppLayout(state)) {
        return false;
    }

    state.installerPid = 0;
    if (!stampAndWrite(state, L"extracting")) {
        recordStateWriteFailure(GetLastError());
        return false;
    }

    if (finishInterruptedUpdate(state)) {
        return true;
    }

    // The backups are links of the old files, which the package does not change: they are taken
    // while it unpacks, so that the replacement afterwards only moves files.
    const std::wstring applicationDirectory = parentPath(state.appPath);
    ReplacementRecord record;
    AheadBackups ahead;
    StagingResult staging = extractToStaging(state, [&](const std::vector<PackageEntry>& entries) {
        takeBackupsAhead(state, entries, applicationDirectory, ahead, &record);
    });
    if (!staging.ok) {
        discardAheadSnapshot(state, ahead);
        return false;
    }

    stampAndWrite(state, L"activating");

    // Room first: what the road writes once "app" has begun to change is made sure of now, while
    // a failure still leaves "app" as updater.cfg names it.
    RoadRoom room;
    PreparedBootstrap bootstrap;
    const std::wstring stagedApp = joinPath(staging.stagingDirectory, fileNameOf(state.appPath));
    if (!takeRoadRoom(state.installDirectory, room) ||
        !prepareBootstrapCopies(state, bootstrapDirectoryOf(stagedApp), bootstrap)) {
        room.giveBack();
        discardAheadSnapshot(state, ahead);
        markRetryable(state);
        return false;
    }

    const bool replaced =
        replacePayload(state, staging.stagingDirectory, applicationDirectory, &record, &staging.entries, &ahead);
    // From here on only small files are written, into the room given back.
    room.giveBack();
    if (!replaced) {
        markRetryable(state);
        return false;
    }
    if (!isPayloadComplete(state)) {
        markRetryable(state);
        recordFailure(failures::targetIncompleteAfterWrite, L"targetDirectory=" + applicationDirectory);
        return false;
    }

    if (!finalizeActivation(state, &bootstrap)) {
        markRetryable(state);
        return false;
    }

    // Until "installed" is on disk a later run cannot tell a finished update from one cut short;
    // an update that cannot record it is not finished.
    state.status = L"installed";
    if (!writeUpdateState(state)) {
        const DWORD error = GetLastError();
        markRetryable(state);
        recordStateWriteFailure(error);
        return false;
    }
    // Committed: the snapshot is of no use from here, and under its finished name no later run
    // can take it for a road back or for the backups of a reinstall of this version.
    if (leftovers == nullptr || !renameCommittedLeftovers(state, staging.stagingDirectory, record, *leftovers)) {
        removeFinishedReplacement(state, record);
    }
    writeLogLine(L"Fixed-directory update completed; d3dcompiler_47.dll remained untouched.");
    return true;
}
