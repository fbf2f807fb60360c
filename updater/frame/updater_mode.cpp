#include "frame/updater_mode.h"

#include "engine/fixed_directory_apply.h"
#include "engine/version_directories.h"
#include "frame/config.h"
#include "frame/failure.h"
#include "frame/launcher_mode.h"
#include "frame/log.h"
#include "frame/process.h"
#include "frame/state.h"

// Interim driver: finishes or applies a pending update. The failure path that rolls back and
// falls back to a local version or to online recovery is not part of it yet; until then a
// failed apply leaves its retryable state for the next launcher run and is surfaced here.
int runUpdaterMode() {
    std::optional<UpdateState> state = readUpdateState();
    if (!state) {
        if (findNewestCompleteVersion().found) {
            return 0;
        }
        // Nothing runnable and nothing pending: only online recovery could help, which this
        // build cannot do yet.
        showFailureDialog();
        return 1;
    }

    if (isInstalledAndComplete(*state)) {
        finishInstalledUpdate(*state);
        if (!state->relaunchAfterUpdate) {
            return 0;
        }
        if (!startApplication(state->appPath)) {
            return 1;
        }
        cleanupOldVersionDirectories(state->appPath);
        return 0;
    }

    // The apply may move a legacy version directory into "app"; its copy of the state then
    // names where the application lives now, which is what gets started.
    UpdateState applied = *state;
    if (!applyFixedDirectoryUpdate(applied)) {
        showFailureDialog();
        return 1;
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
