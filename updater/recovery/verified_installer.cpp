#include "recovery/verified_installer.h"

#include <windows.h>

#include <string>

#include "engine/file_system.h"
#include "frame/config.h"
#include "frame/crash_point.h"
#include "frame/failure.h"
#include "frame/layout.h"
#include "frame/log.h"
#include "frame/paths.h"
#include "frame/text.h"
#include "recovery/https_download.h"
#include "recovery/sha512_digest.h"

std::optional<RecoveryPackage> fetchVerifiedInstaller() {
    UpdaterConfig config = readConfig();
    const std::wstring feed = config.updateFeedUrl.empty() ? defaultUpdateFeedUrl() : config.updateFeedUrl;

    std::string manifestBytes;
    if (!downloadUrl(joinFeedUrl(feed, L"latest.yml"), std::nullopt, &manifestBytes)) {
        writeLogLine(L"Online recovery could not download latest.yml from " + feed);
        return std::nullopt;
    }
    std::optional<ReleaseManifest> manifest = parseReleaseManifest(fromUtf8(manifestBytes).value_or(std::wstring()));
    if (!manifest) {
        recordFailure(L"E_RECOVERY_MANIFEST", L"服务器上的 latest.yml 格式无效或缺少 version/path/sha512",
                      L"feed=" + feed);
        return std::nullopt;
    }

    const std::wstring directory = recoveryDirectory();
    if (DWORD error = createDirectoryTree(directory)) {
        recordFailure(L"E_RECOVERY_DIR", L"无法创建本地恢复下载目录",
                      L"directory=" + directory + L"; " + osErrorText(error));
        return std::nullopt;
    }

    RecoveryPackage package{manifest->version, manifest->path, manifest->sha512, joinPath(directory, manifest->path)};
    if (!nothingExistsAt(package.installerPath) && verifySha512(package.installerPath, package.sha512)) {
        return package;
    }

    crashPoint(L"remove", package.installerPath);
    DeleteFileW(package.installerPath.c_str());
    if (!downloadUrl(joinFeedUrl(feed, package.path), package.installerPath, nullptr)) {
        crashPoint(L"remove", package.installerPath);
        DeleteFileW(package.installerPath.c_str());
        return std::nullopt;
    }
    if (!verifySha512(package.installerPath, package.sha512)) {
        crashPoint(L"remove", package.installerPath);
        DeleteFileW(package.installerPath.c_str());
        recordFailure(L"E_RECOVERY_CHECKSUM", L"下载的安装包校验失败，文件可能不完整或 latest.yml 与安装包不匹配",
                      L"installerPath=" + package.installerPath + L"; feed=" + feed);
        return std::nullopt;
    }
    return package;
}
