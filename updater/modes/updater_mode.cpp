#include "modes/updater_mode.h"

#include <optional>

#include "engine/fixed_directory_apply.h"
#include "engine/installed_update.h"
#include "engine/road_room.h"
#include "engine/rollback_snapshot.h"
#include "engine/staging_extraction.h"
#include "engine/version_directories.h"
#include "frame/config.h"
#include "frame/disk_space.h"
#include "frame/failure_codes.h"
#include "frame/file_calls.h"
#include "frame/file_system.h"
#include "frame/handle.h"
#include "frame/layout.h"
#include "frame/log.h"
#include "frame/parent_process.h"
#include "frame/paths.h"
#include "frame/process.h"
#include "recovery/online_recovery.h"
#include "recovery/verified_installer.h"

namespace {

std::wstring describedFailure(const wchar_t* label, const FailureReport& report) {
    std::wstring text = label + (L"[" + report.code + L"] ") + report.summary;
    if (!report.detail.empty()) {
        text += L"\uFF08" + report.detail + L"\uFF09";
    }
    return text;
}

// The application outlived the wait before anything changed: the update is not dropped (that
// would start a second instance beside the running one); it stays pending for the next start.
bool applicationOutlivedTheWait() {
    return lastFailure().code == failures::appStillRunning.code;
}

int keepUpdatePending(const UpdateState& state) {
    writeLogLine(L"The application is still running; the update to " + state.targetVersion +
                 L" stays pending for its next start.");
    return 0;
}

// A full disk passes: the update is not dropped with its download. Once its files are back, the
// version "app" holds stays the current one and the update waits for the next start with room;
// the application starts meanwhile as after any failed update. nullopt: nothing is runnable, the
// usual failure road goes on.
std::optional<int> waitForRoom(const UpdateState& state, const FailureReport& updateFailure) {
    LocalVersion local = findNewestCompleteVersion();
    if (!local.found) {
        return std::nullopt;
    }
    if (readConfig().currentVersion != local.version) {
        commitCurrentVersion(local.version, local.appPath);
    }
    if (!state.installDirectory.empty()) {
        removeUpdateLeftovers(state);
    }
    // Retryable, as after any attempt that failed before it was done; online recovery's own
    // state keeps its word.
    UpdateState pending = state;
    if (pending.status != L"recovering") {
        pending.status = L"ready";
    }
    pending.installerPid = 0;
    // Where even this cannot be written, the state on disk is still one that retries.
    writeUpdateState(pending);
    // What the update needs, about: its package unpacked (at least the package's size again), the
    // bootstrap programs' copies (about the size of the ones in place) and the road's room.
    std::uint64_t available = 0;
    availableDiskBytes(state.installDirectory, available);
    std::uint64_t road = roadRoomBytes;
    for (const wchar_t* program : {launcherExeName, updaterExeName, extractorExeName}) {
        road += inspectPath(joinPath(state.installDirectory, program)).size;
    }
    const std::uint64_t package = inspectPath(state.installerPath).size;
    writeLogLine(L"Update to " + state.targetVersion + L" stopped: disk full (availableDiskBytes=" +
                 std::to_wstring(available) + L"; packageBytes=" + std::to_wstring(package) +
                 L", unpacked at least as much again; roadBytes=" + std::to_wstring(road) + L"; " +
                 updateFailure.code + L"). It stays pending until a start finds room; local version " +
                 local.version + L" stays current.");
    if (state.relaunchAfterUpdate && !startApplication(local.appPath)) {
        return 1;
    }
    return 0;
}

// Relaunches after a finished update; cleanup only once the application runs.
int relaunchUpdated(const std::wstring& appPath) {
    if (!startApplication(appPath)) {
        return 1;
    }
    cleanupOldVersionDirectories(appPath);
    return 0;
}

// The launcher that handed over exits right after starting this process, but on a busy machine
// it may still run when the update replaces Launcher.exe, and a running program's file cannot be
// replaced: the update would fail for the launcher's own slowness. So it is given time to go.
void waitForHandingOverLauncher() {
    const DWORD parent = parentProcessId();
    const std::wstring launcher = joinPath(installDirectory(), launcherExeName);
    if (parent == 0 || !isProcessRunningAs(parent, launcher)) {
        return;
    }
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, parent));
    if (process.valid() && WaitForSingleObject(process.get(), launcherExitWaitMs) == WAIT_TIMEOUT) {
        writeLogLine(L"The launcher that started the update still runs after " + std::to_wstring(launcherExitWaitMs) +
                     L" ms; going on.");
    }
}

// Nothing runnable is left: online recovery, then the failure dialog.
int recoverOnline(const FailureReport& updateFailure) {
    if (runOnlineRecovery()) {
        return 0;
    }
    recordFailure(failures::updateAndRecoveryFailed, combinedFailureDetail(updateFailure, lastFailure()));
    showFailureDialog();
    return 1;
}

// After the rollback of a failed update: the newest runnable local version becomes current and
// the update is given up. A rollback that could not finish commits nothing, since "app" may mix
// versions; its snapshot stays for the next start, and the installation counts as having no
// runnable version.
int settleFailedUpdate(const UpdateState& state, RestoreResult rollback, const FailureReport& updateFailure) {
    if (rollback == RestoreResult::blocked) {
        writeLogLine(L"The rollback could not be finished; its snapshot is kept for the next start.");
        return recoverOnline(updateFailure);
    }
    LocalVersion local = findNewestCompleteVersion();
    if (!local.found) {
        return recoverOnline(updateFailure);
    }
    // Nothing in them is needed now that every backup is back. They go before the version is
    // committed and the state goes: a rollback finished for an earlier run may have no pending
    // state to bring a later run back for them, and a cut before the commit only leaves the
    // version for the next start to commit.
    if (!state.installDirectory.empty()) {
        removeUpdateLeftovers(state);
    }
    commitCurrentVersion(local.version, local.appPath);
    clearPendingUpdate();
    writeLogLine(L"Update failed safely; rolled back to local version " + local.version + L".");
    if (state.relaunchAfterUpdate && !startApplication(local.appPath)) {
        return 1;
    }
    return 0;
}

// A rollback an earlier run began is finished before anything else. It belonged to the pending
// update (or to one no longer pending): that update's failure is settled now. nullopt when another
// update is pending (state), which then goes on as usual over the restored "app".
std::optional<int> finishInterruptedRollback(std::optional<UpdateState>& state) {
    // An online recovery pending beside an unfinished rollback only stood in for it while "app"
    // had no whole version; it goes while the journal still says so, since once the rollback is
    // settled nothing would tell it from an update asked for (and the feed's release may be older).
    if (state && state->status == L"recovering") {
        clearPendingUpdate();
        state.reset();
    }
    RollbackJournal journal;
    const RestoreResult result = resumePendingRollback(journal);
    if (result == RestoreResult::nothingToRestore) {
        return std::nullopt;
    }
    const bool sameUpdate = !state || state->targetVersion == journal.targetVersion;
    if (result == RestoreResult::restored && !sameUpdate) {
        completeResumedRollback(journal);
        return std::nullopt;
    }
    UpdateState failed = state && sameUpdate ? *state : UpdateState{};
    failed.installDirectory = installDirectory();
    failed.targetVersion = journal.targetVersion;
    failed.relaunchAfterUpdate = journal.relaunchAfterUpdate;
    return settleFailedUpdate(failed, result, result == RestoreResult::blocked ? lastFailure() : FailureReport{});
}

}  // namespace

std::wstring combinedFailureDetail(const FailureReport& update, const FailureReport& recovery) {
    std::wstring detail;
    if (!update.code.empty()) {
        detail = describedFailure(L"原更新错误", update);
    }
    if (!recovery.code.empty()) {
        if (!detail.empty()) {
            detail += L"\uFF1B";
        }
        detail += describedFailure(L"在线修复错误", recovery);
    }
    return detail;
}

int recoverFromFailedApply(const UpdateState& state) {
    const FailureReport updateFailure = lastFailure();
    const RestoreResult rollback = restoreRollbackSnapshot(state);
    discardStagingDirectory(state);
    if (rollback != RestoreResult::blocked && failureShowsDiskFull(updateFailure)) {
        if (std::optional<int> exitCode = waitForRoom(state, updateFailure)) {
            return *exitCode;
        }
    }
    return settleFailedUpdate(state, rollback, updateFailure);
}

int runUpdaterMode() {
    waitForHandingOverLauncher();
    std::optional<UpdateState> state = readUpdateState();
    if (rollbackPending(installDirectory())) {
        if (std::optional<int> exitCode = finishInterruptedRollback(state)) {
            return *exitCode;
        }
    }
    if (!state) {
        if (findNewestCompleteVersion().found) {
            return 0;
        }
        // The recovery writes its own state over an unusable one.
        logUnusableStateFile();
        if (runOnlineRecovery()) {
            return 0;
        }
        showFailureDialog();
        return 1;
    }

    if (isInstalledAndComplete(*state)) {
        finishInstalledUpdate(*state);
        if (!state->relaunchAfterUpdate) {
            return 0;
        }
        return relaunchUpdated(state->appPath);
    }

    // The apply may move a legacy version directory into "app"; its copy of the state then names
    // where the application lives now, which is what gets started.
    UpdateState applied = *state;
    CommittedLeftovers leftovers;
    if (!recoveryInstallerStillTrusted(*state) || !applyFixedDirectoryUpdate(applied, &leftovers)) {
        if (applicationOutlivedTheWait()) {
            return keepUpdatePending(*state);
        }
        // The road back gets its own budget of waits for held files: the files it puts back are
        // the ones a scanner is most likely reading.
        const HeldFileBudget roadBack;
        return recoverFromFailedApply(*state);
    }
    clearPendingUpdate();
    if (!state->relaunchAfterUpdate) {
        removeCommittedLeftovers(leftovers);
        return 0;
    }
    // The user waits for the start, not for the clean-up.
    const bool started = startApplication(applied.appPath);
    removeCommittedLeftovers(leftovers);
    if (!started) {
        writeLogLine(L"Manual update completed, but the updated application could not be relaunched.");
        return 1;
    }
    cleanupOldVersionDirectories(applied.appPath);
    return 0;
}
