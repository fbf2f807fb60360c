#include "engine/bootstrap_components.h"

#include <windows.h>

#include "engine/payload_completeness.h"
#include "frame/config.h"
#include "frame/crash_point.h"
#include "frame/failure.h"
#include "frame/file_calls.h"
#include "frame/file_system.h"
#include "frame/layout.h"
#include "frame/paths.h"

namespace {

std::wstring bootstrapDirectoryOf(const UpdateState& state) {
    return joinPath(joinPath(parentPath(state.appPath), appResourcesDirectoryName), bootstrapDirectoryName);
}

// The launcher promotes whatever it finds at Updater.next.exe and every extraction starts
// 7za.exe, so a copy cut short must never appear under either name: it is made beside it and
// moved over it whole. 0 or the OS error.
DWORD copyWholeOrError(const std::wstring& source, const std::wstring& destination) {
    WholeCopy copy = copyInWhole(source, destination);
    if (copy.ok()) {
        return 0;
    }
    return copy.error != 0 ? copy.error : ERROR_GEN_FAILURE;
}

}  // namespace

bool replaceFileViaNext(const std::wstring& source, const std::wstring& destination) {
    WholeCopy copy = copyInWhole(source, destination);
    if (copy.failedStep == WholeCopyStep::copy) {
        const std::wstring next = destination + L".next";
        recordFailure(failures::bootstrapCopy,
                      L"source=" + source + L"; destination=" + next + L"; " + osErrorText(copy.error));
        return false;
    }
    if (copy.failedStep == WholeCopyStep::move) {
        recordFailure(failures::bootstrapActivate, L"destination=" + destination + L"; " + osErrorText(copy.error));
        return false;
    }
    return true;
}

bool finalizeActivation(const UpdateState& state) {
    if (!isPayloadComplete(state)) {
        recordFailure(failures::targetIncomplete,
                      L"targetVersion=" + state.targetVersion + L"; appPath=" + state.appPath);
        return false;
    }

    const std::wstring bootstrap = bootstrapDirectoryOf(state);
    const std::wstring launcherSource = joinPath(bootstrap, launcherExeName);
    const std::wstring updaterSource = joinPath(bootstrap, updaterExeName);
    const std::wstring extractorSource = joinPath(bootstrap, extractorExeName);
    for (const std::wstring& source : {launcherSource, updaterSource, extractorSource}) {
        PathInfo info = inspectPath(source);
        if (info.kind != PathKind::regularFile) {
            // Only the not-found family means "missing"; another error is named so that support
            // can tell a locked or unreadable folder from an incomplete package.
            std::wstring detail = L"bootstrapDirectory=" + bootstrap;
            if (info.kind == PathKind::unknown) {
                detail += L"; " + osErrorText(info.error);
            }
            recordFailure(failures::bootstrapMissing, detail);
            return false;
        }
    }

    const std::wstring installRoot = state.installDirectory;
    if (!replaceFileViaNext(launcherSource, joinPath(installRoot, launcherExeName))) {
        return false;
    }

    const std::wstring stagedUpdater = joinPath(installRoot, stagedUpdaterExeName);
    if (DWORD error = copyWholeOrError(updaterSource, stagedUpdater)) {
        recordFailure(failures::updaterStage, L"destination=" + stagedUpdater + L"; " + osErrorText(error));
        return false;
    }

    // A cut copy under the name 7za.exe would break every later extraction.
    const std::wstring extractor = joinPath(installRoot, extractorExeName);
    if (DWORD error = copyWholeOrError(extractorSource, extractor)) {
        recordFailure(failures::extractorStage, L"destination=" + extractor + L"; " + osErrorText(error));
        return false;
    }

    UpdaterConfig config = readConfig();
    config.currentVersion = state.targetVersion;
    config.appExecutableName = fileNameOf(state.appPath);
    if (config.updateFeedUrl.empty()) {
        config.updateFeedUrl = defaultUpdateFeedUrl();
    }
    if (!writeConfig(config)) {
        recordFailure(failures::configWrite, L"configPath=" + configPath());
        return false;
    }
    return true;
}
