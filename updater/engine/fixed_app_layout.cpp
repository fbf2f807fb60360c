/*
 * Brings the application into the fixed directory by renaming the whole legacy directory, not by
 * copying files. The entry point used before an update insists on the pinned runtime DLL digest,
 * reports refusals as failures and saves the new paths in the state. The one used at launch hands
 * back the choice it was given when anything stands in the way. Both move only a direct child of
 * the install directory, and only when nothing exists at the destination, so two trees are never
 * merged.
 */
#include "engine/fixed_app_layout.h"

#include <windows.h>

#include "engine/file_digest.h"
#include "engine/runtime_dll.h"
#include "frame/crash_point.h"
#include "frame/failure.h"
#include "frame/file_calls.h"
#include "frame/file_system.h"
#include "frame/layout.h"
#include "frame/log.h"
#include "frame/paths.h"

namespace {


}  // namespace

bool ensureFixedAppLayout(UpdateState& state) {
    const std::wstring fixedDirectory = joinPath(state.installDirectory, appDirectoryName);
    const std::wstring fixedDll = joinPath(fixedDirectory, runtimeDllName);

    // The DLL's presence decides that the layout is already in place; a wrong digest then ends the
    // update instead of trying a move.
    if (isRegularFile(fixedDll)) {
        if (!verifyFileDigest(fixedDll, ExpectedRuntimeDllSha256)) {
            recordFailure(failures::runtimeDllMismatch, L"path=" + fixedDll + L"; electron=" + LockedElectronVersion);
            return false;
        }
        // Only the file name survives: a path ending in 1.2.0\App.exe now ends in app\App.exe.
        // sourceAppPath stays as it was on this branch.
        state.appPath = joinPath(fixedDirectory, fileNameOf(state.appPath));
        return true;
    }

    if (state.sourceAppPath.empty()) {
        recordFailure(failures::runtimeDllMissing, L"path=" + fixedDll);
        return false;
    }

    const std::wstring legacyDirectory = parentPath(state.sourceAppPath);
    const std::wstring legacyDll = joinPath(legacyDirectory, runtimeDllName);
    const std::wstring moveDetail = L"source=" + legacyDirectory + L"; destination=" + fixedDirectory;
    // The digest is checked before the rename because the legacy directory becomes the live one as
    // it stands. A fixed directory that exists without its DLL is refused here too.
    bool moveAllowed = pathsEqualIgnoringCase(parentPath(legacyDirectory), state.installDirectory) &&
                       isRegularFile(legacyDll) && verifyFileDigest(legacyDll, ExpectedRuntimeDllSha256) &&
                       nothingExistsAt(fixedDirectory);
    if (!moveAllowed) {
        recordFailure(failures::layoutMigrationRefused, moveDetail);
        return false;
    }

    crashPoint(L"move", fixedDirectory);
    if (!movePath(legacyDirectory, fixedDirectory, 0)) {
        DWORD error = GetLastError();
        recordFailure(failures::layoutMigrationMove, moveDetail + L"; " + osErrorText(error));
        return false;
    }

    // If the run is cut between the move and this write, the next one finds the DLL in the fixed
    // directory and rebuilds appPath in the early branch.
    state.sourceAppPath = joinPath(fixedDirectory, fileNameOf(state.sourceAppPath));
    state.appPath = joinPath(fixedDirectory, fileNameOf(state.appPath));
    state.updatedAt = nowMillis();
    writeUpdateState(state);
    writeLogLine(L"Migrated the active payload to the fixed app directory before updating.");
    return true;
}

LaunchChoice adoptLegacyDirectoryForLaunch(const std::wstring& version, const std::wstring& appPath) {
    const LaunchChoice unchanged{version, appPath};
    const std::wstring currentDirectory = parentPath(appPath);
    const std::wstring fixedDirectory = appDirectory();
    if (pathsEqualIgnoringCase(currentDirectory, fixedDirectory)) {
        return unchanged;
    }
    if (!pathsEqualIgnoringCase(parentPath(currentDirectory), installDirectory()) ||
        !nothingExistsAt(fixedDirectory)) {
        return unchanged;
    }
    crashPoint(L"move", fixedDirectory);
    if (!movePath(currentDirectory, fixedDirectory, 0)) {
        DWORD error = GetLastError();
        writeLogLine(L"Fixed-directory migration deferred: source=" + currentDirectory + L" destination=" +
                     fixedDirectory + L"; " + osErrorText(error));
        return unchanged;
    }
    writeLogLine(L"Migrated legacy version directory " + currentDirectory + L" to fixed app path.");
    return LaunchChoice{version, joinPath(fixedDirectory, fileNameOf(appPath))};
}
