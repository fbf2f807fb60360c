#include "recovery/verified_installer.h"

#include <windows.h>

#include <string>

#include "engine/file_system.h"
#include "frame/build_settings.h"
#include "frame/config.h"
#include "frame/crash_point.h"
#include "frame/failure.h"
#include "frame/layout.h"
#include "frame/log.h"
#include "frame/paths.h"
#include "frame/text.h"
#include "recovery/https_download.h"
#include "recovery/installer_signature.h"
#include "recovery/sha512_digest.h"

namespace {

// Nothing pinned accepts every installer (test builds only); the log said so once already.
bool publisherAccepted(const std::wstring& installerPath, const std::wstring& pinnedPublishers,
                       InstallerSignature& signature) {
    if (pinnedPublishers.empty()) {
        return true;
    }
    signature = readInstallerSignature(installerPath);
    if (!isPinnedPublisher(signature, pinnedPublishers)) {
        return false;
    }
    writeLogLine(L"The recovery installer is signed by the pinned publisher " + signature.signerName + L".");
    return true;
}

}  // namespace

std::optional<RecoveryPackage> fetchVerifiedInstaller() {
    return fetchVerifiedInstaller(buildInstallerPublishers);
}

std::optional<RecoveryPackage> fetchVerifiedInstaller(const std::wstring& pinnedPublishers) {
    if (pinnedPublishers.empty()) {
        writeLogLine(L"This build pins no installer publisher; the recovery installer's signature is not checked.");
    }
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
    InstallerSignature signature;
    if (!nothingExistsAt(package.installerPath) && verifySha512(package.installerPath, package.sha512)) {
        if (publisherAccepted(package.installerPath, pinnedPublishers, signature)) {
            return package;
        }
        writeLogLine(L"The kept recovery installer is not signed by a pinned publisher (trustResult=" +
                     trustResultText(signature.trustResult) + L"; signer=" + signature.signerName +
                     L"); downloading it again.");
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
    if (!publisherAccepted(package.installerPath, pinnedPublishers, signature)) {
        crashPoint(L"remove", package.installerPath);
        DeleteFileW(package.installerPath.c_str());
        recordFailure(L"E_RECOVERY_SIGNATURE", L"下载的安装包签名校验失败，发布者不可信或文件已被篡改",
                      L"installerPath=" + package.installerPath + L"; feed=" + feed + L"; trustResult=" +
                          trustResultText(signature.trustResult) + L"; signer=" + signature.signerName);
        return std::nullopt;
    }
    return package;
}

bool recoveryInstallerStillTrusted(const UpdateState& state) {
    const std::wstring pinned = buildInstallerPublishers;
    if (pinned.empty() || !namesEqualIgnoringCase(parentPath(state.installerPath), recoveryDirectory()) ||
        nothingExistsAt(state.installerPath)) {
        return true;
    }
    InstallerSignature signature = readInstallerSignature(state.installerPath);
    if (isPinnedPublisher(signature, pinned)) {
        return true;
    }
    crashPoint(L"remove", state.installerPath);
    DeleteFileW(state.installerPath.c_str());
    UpdaterConfig config = readConfig();
    recordFailure(L"E_RECOVERY_SIGNATURE", L"下载的安装包签名校验失败，发布者不可信或文件已被篡改",
                  L"installerPath=" + state.installerPath + L"; feed=" +
                      (config.updateFeedUrl.empty() ? defaultUpdateFeedUrl() : config.updateFeedUrl) +
                      L"; trustResult=" + trustResultText(signature.trustResult) + L"; signer=" + signature.signerName);
    return false;
}
