#include "modes/launcher_mode.h"

#include <windows.h>

#include "engine/fixed_app_layout.h"
#include "engine/fixed_directory_apply.h"
#include "engine/installed_update.h"
#include "engine/rollback_snapshot.h"
#include "engine/version_directories.h"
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
#include "frame/process.h"
#include "frame/state.h"
#include "frame/test_settings.h"
#include "frame/text.h"
#include "modes/program_mutexes.h"

namespace {

// The user waits for the application's window meanwhile: held files may hold up its start by
// this much at most, all of them together; a move left undone is done by a later start.
constexpr DWORD launcherHeldFileBudgetMs = 2000;

bool updaterIsRunning() {
    UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, updaterMutexName));
    return mutex.valid();
}

}  // namespace

void promoteStagedUpdater() {
    // A running updater may be using its own files.
    if (updaterIsRunning()) {
        return;
    }
    const std::wstring staged = joinPath(installDirectory(), stagedUpdaterExeName);
    if (nothingExistsAt(staged)) {
        return;
    }
    const std::wstring updater = joinPath(installDirectory(), updaterExeName);
    crashPoint(L"move", updater);
    if (!movePath(staged, updater, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        writeLogLine(L"Unable to promote Updater.next.exe. " + osErrorText(GetLastError()) + L" path=" + updater);
    }
}

bool startInstalledVersion(bool cleanupOldVersions) {
    LocalVersion newest = findNewestCompleteVersion();
    if (!newest.found) {
        return false;
    }
    LaunchChoice choice = adoptLegacyDirectoryForLaunch(newest.version, newest.appPath);
    if (readConfig().currentVersion != choice.version && !commitCurrentVersion(choice.version, choice.appPath)) {
        writeLogLine(L"Recovered a complete version but could not commit its stable pointer.");
    }
    bool started = startApplication(choice.appPath);
    if (started && cleanupOldVersions) {
        cleanupOldVersionDirectories(choice.appPath);
        // A cut while a finished rollback's snapshot was removed leaves the rest to whichever
        // start comes next with nothing pending.
        removeFinishedRollback(installDirectory());
    }
    return started;
}

bool startUpdaterForApply() {
    const std::wstring updater = joinPath(installDirectory(), updaterExeName);
    const std::wstring launcher = joinPath(installDirectory(), launcherExeName);
    if (!isRegularFile(updater)) {
        const std::wstring detail = L"source=" + launcher + L"; destination=" + updater;
        // A copy cut short under the name Updater.exe would never be made again (it is a regular
        // file) and could never start: the copy is made beside it and moved over it whole.
        WholeCopy copy = copyInWhole(launcher, updater);
        if (!copy.ok()) {
            recordFailure(failures::updaterRecreate, detail + L"; " + writeErrorText(copy.error, updater));
            return false;
        }
        if (!isRegularFile(updater)) {
            recordFailure(failures::updaterRecreate, detail);
            return false;
        }
    }
    if (DWORD error = startIndependentProcess(updater, quoteArgument(updater) + L" --apply", installDirectory())) {
        recordFailure(failures::updaterStart, L"updaterPath=" + updater + L"; " + osErrorText(error));
        return false;
    }
    return true;
}

// Hands over to Updater.exe --apply; in a test build it may linger afterwards, as a launcher
// that is slow to exit would.
bool handOverToUpdater() {
    if (!startUpdaterForApply()) {
        return false;
    }
    if (DWORD lingerMs = launcherLingerMsForTest()) {
        Sleep(lingerMs);
    }
    return true;
}

int runLauncherMode() {
    const HeldFileBudget startNotHeldUp(launcherHeldFileBudgetMs);
    promoteStagedUpdater();
    std::optional<UpdateState> state = readUpdateState();
    if (updaterIsRunning()) {
        return 0;
    }

    // A rollback under way leaves "app" mixing versions: only the updater may touch it now, and
    // nothing in it is started or recorded as current until the rollback is finished.
    if (rollbackPending(installDirectory())) {
        if (handOverToUpdater()) {
            return 0;
        }
        writeLogLine(L"Launcher could not start Updater.exe to finish a rollback.");
        showFailureDialog();
        return 1;
    }

    if (!state) {
        logUnusableStateFile();
        clearPendingUpdate();
        if (startInstalledVersion(true) || handOverToUpdater()) {
            return 0;
        }
        writeLogLine(L"Launcher could not start Updater.exe for online recovery.");
        showFailureDialog();
        return 1;
    }

    if (isInstalledAndComplete(*state)) {
        finishInstalledUpdate(*state);
        return startInstalledVersion(true) ? 0 : 1;
    }

    // The application that asked for the update still runs: the update waits for a later start.
    if (isProcessRunningAs(state->appPid, state->sourceAppPath)) {
        return startInstalledVersion(false) ? 0 : 1;
    }

    if (handOverToUpdater()) {
        return 0;
    }
    writeLogLine(L"Launcher was unable to start Updater.exe.");
    if (startInstalledVersion(false)) {
        return 0;
    }
    showFailureDialog();
    return 1;
}
