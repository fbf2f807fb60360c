#include "recovery/verified_installer.h"

#include <windows.h>

#include <string>

#include "frame/build_settings.h"
#include "frame/config.h"
#include "frame/crash_point.h"
#include "frame/failure.h"
#include "frame/file_calls.h"
#include "frame/file_system.h"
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
        recordFailure(failures::recoveryManifest, L"feed=" + feed);
        return std::nullopt;
    }

    const std::wstring directory = recoveryDirectory();
    if (DWORD error = createDirectoryTree(directory)) {
        recordFailure(failures::recoveryDirectory, L"directory=" + directory + L"; " + osErrorText(error));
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
    deleteFilePath(package.installerPath);
    if (!downloadUrl(joinFeedUrl(feed, package.path), package.installerPath, nullptr)) {
        crashPoint(L"remove", package.installerPath);
        deleteFilePath(package.installerPath);
        return std::nullopt;
    }
    if (!verifySha512(package.installerPath, package.sha512)) {
        crashPoint(L"remove", package.installerPath);
        deleteFilePath(package.installerPath);
        recordFailure(failures::recoveryChecksum, L"installerPath=" + package.installerPath + L"; feed=" + feed);
        return std::nullopt;
    }
    if (!publisherAccepted(package.installerPath, pinnedPublishers, signature)) {
        crashPoint(L"remove", package.installerPath);
        deleteFilePath(package.installerPath);
        recordFailure(failures::recoverySignature,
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
    deleteFilePath(state.installerPath);
    UpdaterConfig config = readConfig();
    recordFailure(failures::recoverySignature, L"installerPath=" + state.installerPath + L"; feed=" +
                      (config.updateFeedUrl.empty() ? defaultUpdateFeedUrl() : config.updateFeedUrl) +
                      L"; trustResult=" + trustResultText(signature.trustResult) + L"; signer=" + signature.signerName);
    return false;
}
