#include "engine/fixed_app_layout.h"

#include <windows.h>

#include "engine/file_digest.h"
#include "engine/file_system.h"
#include "engine/runtime_dll.h"
#include "frame/crash_point.h"
#include "frame/failure.h"
#include "frame/file_calls.h"
#include "frame/layout.h"
#include "frame/log.h"
#include "frame/paths.h"

namespace {

constexpr wchar_t fixedAppDirectoryName[] = L"app";

}  // namespace

bool ensureFixedAppLayout(UpdateState& state) {
    const std::wstring fixedDirectory = joinPath(state.installDirectory, fixedAppDirectoryName);
    const std::wstring fixedDll = joinPath(fixedDirectory, runtimeDllName);

    if (isRegularFile(fixedDll)) {
        if (!verifyFileDigest(fixedDll, ExpectedRuntimeDllSha256)) {
            recordFailure(L"E_RUNTIME_DLL_MISMATCH", L"现有 d3dcompiler_47.dll 与锁定的 Electron 运行时不一致",
                          L"path=" + fixedDll + L"; electron=" + LockedElectronVersion);
            return false;
        }
        state.appPath = joinPath(fixedDirectory, fileNameOf(state.appPath));
        return true;
    }

    if (state.sourceAppPath.empty()) {
        recordFailure(L"E_RUNTIME_DLL_MISSING", L"固定应用目录中缺少 d3dcompiler_47.dll", L"path=" + fixedDll);
        return false;
    }

    const std::wstring legacyDirectory = parentPath(state.sourceAppPath);
    const std::wstring legacyDll = joinPath(legacyDirectory, runtimeDllName);
    const std::wstring moveDetail = L"source=" + legacyDirectory + L"; destination=" + fixedDirectory;
    bool moveAllowed = pathsEqualIgnoringCase(parentPath(legacyDirectory), state.installDirectory) &&
                       isRegularFile(legacyDll) && verifyFileDigest(legacyDll, ExpectedRuntimeDllSha256) &&
                       nothingExistsAt(fixedDirectory);
    if (!moveAllowed) {
        recordFailure(L"E_RUNTIME_LAYOUT_MIGRATION", L"无法将旧版本目录迁移到固定应用目录", moveDetail);
        return false;
    }

    crashPoint(L"move", fixedDirectory);
    if (!movePath(legacyDirectory, fixedDirectory, 0)) {
        DWORD error = GetLastError();
        recordFailure(L"E_RUNTIME_LAYOUT_MIGRATION", L"旧版本目录无法切换为固定应用目录",
                      moveDetail + L"; " + osErrorText(error));
        return false;
    }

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
