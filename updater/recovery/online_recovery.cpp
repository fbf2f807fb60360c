#include "recovery/online_recovery.h"

#include <optional>

#include "engine/fixed_directory_apply.h"
#include "engine/rollback_snapshot.h"
#include "engine/version_directories.h"
#include "frame/config.h"
#include "frame/failure.h"
#include "frame/layout.h"
#include "frame/log.h"
#include "frame/paths.h"
#include "frame/process.h"
#include "recovery/silent_installer.h"
#include "recovery/verified_installer.h"

UpdateState recoveryState(const RecoveryPackage& package) {
    UpdaterConfig config = readConfig();
    UpdateState state;
    state.status = L"recovering";
    state.sourceVersion = config.currentVersion;
    state.targetVersion = package.version;
    state.installerPath = package.installerPath;
    state.appPath = joinPath(appDirectory(),
                             config.appExecutableName.empty() ? defaultAppExecutableName : config.appExecutableName);
    state.installDirectory = installDirectory();
    state.appPid = 0;
    state.installerPid = 0;
    state.relaunchAfterUpdate = true;
    state.updatedAt = nowMillis();
    return state;
}

bool runOnlineRecovery() {
    writeLogLine(L"No complete local version exists; starting online recovery.");
    std::optional<RecoveryPackage> package = fetchVerifiedInstaller();
    if (!package) {
        return false;
    }

    const UpdateState state = recoveryState(*package);
    if (!writeUpdateState(state)) {
        recordFailure(failures::recoveryStateWrite, L"statePath=" + statePath());
    }

    UpdateState applied = state;
    CommittedLeftovers leftovers;
    if (applyFixedDirectoryUpdate(applied, &leftovers)) {
        clearPendingUpdate();
        writeLogLine(L"Online recovery completed through version-directory extraction.");
        const bool started = startApplication(state.appPath);
        removeCommittedLeftovers(leftovers);
        return started;
    }

    writeLogLine(L"Fixed-directory recovery failed; trying the verified installer silently.");
    if (!runSilentInstaller(package->installerPath, state.installDirectory)) {
        return false;
    }
    discardRollbackAfterReinstall(state.installDirectory);
    LocalVersion restored = findNewestCompleteVersion();
    if (!restored.found) {
        recordFailure(failures::recoveryNoVersion, L"installDirectory=" + state.installDirectory);
        return false;
    }
    if (!commitCurrentVersion(restored.version, restored.appPath)) {
        recordFailure(failures::recoveryConfigWrite, L"configPath=" + configPath());
        return false;
    }
    removeUpdateLeftovers(state);
    clearPendingUpdate();
    writeLogLine(L"Online recovery completed through the self-contained installer.");
    return startApplication(restored.appPath);
}
