#include "modes/updater_mode.h"

#include <optional>

#include "engine/fixed_directory_apply.h"
#include "engine/rollback_snapshot.h"
#include "engine/staging_extraction.h"
#include "engine/version_directories.h"
#include "frame/config.h"
#include "frame/failure_codes.h"
#include "frame/file_calls.h"
#include "frame/file_system.h"
#include "frame/log.h"
#include "frame/process.h"
#include "modes/launcher_mode.h"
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

// Relaunches after a finished update; cleanup only once the application runs.
int relaunchUpdated(const std::wstring& appPath) {
    if (!startApplication(appPath)) {
        return 1;
    }
    cleanupOldVersionDirectories(appPath);
    return 0;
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
    restoreRollbackSnapshot(state);
    discardStagingDirectory(state);

    LocalVersion local = findNewestCompleteVersion();
    if (local.found) {
        commitCurrentVersion(local.version, local.appPath);
        clearPendingUpdate();
        if (!state.installDirectory.empty()) {
            removeUpdateLeftovers(state);
        }
        writeLogLine(L"Update failed safely; rolled back to local version " + local.version + L".");
        if (state.relaunchAfterUpdate && !startApplication(local.appPath)) {
            return 1;
        }
        return 0;
    }

    if (runOnlineRecovery()) {
        return 0;
    }
    recordFailure(failures::updateAndRecoveryFailed, combinedFailureDetail(updateFailure, lastFailure()));
    showFailureDialog();
    return 1;
}

int runUpdaterMode() {
    std::optional<UpdateState> state = readUpdateState();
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
    if (!recoveryInstallerStillTrusted(*state) || !applyFixedDirectoryUpdate(applied)) {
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
        return 0;
    }
    if (!startApplication(applied.appPath)) {
        writeLogLine(L"Manual update completed, but the updated application could not be relaunched.");
        return 1;
    }
    cleanupOldVersionDirectories(applied.appPath);
    return 0;
}
