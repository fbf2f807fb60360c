#include "engine/bootstrap_components.h"

#include <windows.h>

#include "engine/file_system.h"
#include "engine/payload_completeness.h"
#include "frame/config.h"
#include "frame/crash_point.h"
#include "frame/failure.h"
#include "frame/layout.h"
#include "frame/paths.h"

namespace {

std::wstring bootstrapDirectoryOf(const UpdateState& state) {
    return joinPath(joinPath(parentPath(state.appPath), L"resources"), L"update-bootstrap");
}

// The launcher promotes whatever it finds at Updater.next.exe and every extraction starts
// 7za.exe, so a copy cut short must never appear under either name: it is made beside it and
// moved over it whole. 0 or the OS error.
DWORD copyInWhole(const std::wstring& source, const std::wstring& destination) {
    const std::wstring next = destination + L".next";
    crashPoint(L"copy", next, source);
    if (!CopyFileW(source.c_str(), next.c_str(), FALSE)) {
        DWORD error = GetLastError();
        return error != 0 ? error : ERROR_GEN_FAILURE;
    }
    crashPoint(L"move", destination);
    if (!MoveFileExW(next.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD error = GetLastError();
        return error != 0 ? error : ERROR_GEN_FAILURE;
    }
    return 0;
}

}  // namespace

bool replaceFileViaNext(const std::wstring& source, const std::wstring& destination) {
    const std::wstring next = destination + L".next";
    crashPoint(L"copy", next, source);
    if (!CopyFileW(source.c_str(), next.c_str(), FALSE)) {
        DWORD error = GetLastError();
        recordFailure(L"E_BOOTSTRAP_COPY", L"没有权限写入更新启动文件，或文件正被安全软件占用",
                      L"source=" + source + L"; destination=" + next + L"; " + osErrorText(error));
        return false;
    }
    crashPoint(L"move", destination);
    if (!MoveFileExW(next.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD error = GetLastError();
        recordFailure(L"E_BOOTSTRAP_ACTIVATE", L"更新启动文件无法替换，可能没有目录权限或文件仍被占用",
                      L"destination=" + destination + L"; " + osErrorText(error));
        return false;
    }
    return true;
}

bool finalizeActivation(const UpdateState& state) {
    if (!isPayloadComplete(state)) {
        recordFailure(L"E_TARGET_INCOMPLETE", L"新版本文件不完整或版本信息不匹配",
                      L"targetVersion=" + state.targetVersion + L"; appPath=" + state.appPath);
        return false;
    }

    const std::wstring bootstrap = bootstrapDirectoryOf(state);
    const std::wstring launcherSource = joinPath(bootstrap, L"Launcher.exe");
    const std::wstring updaterSource = joinPath(bootstrap, L"Updater.exe");
    const std::wstring extractorSource = joinPath(bootstrap, L"7za.exe");
    for (const std::wstring& source : {launcherSource, updaterSource, extractorSource}) {
        PathInfo info = inspectPath(source);
        if (info.kind != PathKind::regularFile) {
            // Only the not-found family means "missing"; another error is named so that support
            // can tell a locked or unreadable folder from an incomplete package.
            std::wstring detail = L"bootstrapDirectory=" + bootstrap;
            if (info.kind == PathKind::unknown) {
                detail += L"; " + osErrorText(info.error);
            }
            recordFailure(L"E_BOOTSTRAP_MISSING", L"安装包缺少更新启动组件", detail);
            return false;
        }
    }

    const std::wstring installRoot = state.installDirectory;
    if (!replaceFileViaNext(launcherSource, joinPath(installRoot, L"Launcher.exe"))) {
        return false;
    }

    const std::wstring stagedUpdater = joinPath(installRoot, L"Updater.next.exe");
    if (DWORD error = copyInWhole(updaterSource, stagedUpdater)) {
        recordFailure(L"E_UPDATER_STAGE", L"无法写入 Updater.next.exe，可能没有目录权限或文件被占用",
                      L"destination=" + stagedUpdater + L"; " + osErrorText(error));
        return false;
    }

    // A cut copy under the name 7za.exe would break every later extraction.
    const std::wstring extractor = joinPath(installRoot, L"7za.exe");
    if (DWORD error = copyInWhole(extractorSource, extractor)) {
        recordFailure(L"E_EXTRACTOR_STAGE", L"无法更新解压组件，可能没有目录权限或文件被安全软件占用",
                      L"destination=" + extractor + L"; " + osErrorText(error));
        return false;
    }

    UpdaterConfig config = readConfig();
    config.currentVersion = state.targetVersion;
    config.appExecutableName = fileNameOf(state.appPath);
    if (config.updateFeedUrl.empty()) {
        config.updateFeedUrl = defaultUpdateFeedUrl();
    }
    if (!writeConfig(config)) {
        recordFailure(L"E_CONFIG_WRITE", L"无法写入版本配置，安装目录可能没有写入权限", L"configPath=" + configPath());
        return false;
    }
    return true;
}
