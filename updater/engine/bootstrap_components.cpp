#include "engine/bootstrap_components.h"

#include <windows.h>

#include <algorithm>

#include "engine/payload_completeness.h"
#include "frame/config.h"
#include "frame/crash_point.h"
#include "frame/disk_space.h"
#include "frame/failure.h"
#include "frame/file_calls.h"
#include "frame/file_system.h"
#include "frame/layout.h"
#include "frame/paths.h"

namespace {

// The three programs: where each comes from in the bootstrap folder, where it goes in the install
// directory, and the failure a copy of it that cannot be made records.
enum class Program { launcher, updater, extractor };
constexpr Program programs[] = {Program::launcher, Program::updater, Program::extractor};

std::wstring sourceName(Program program) {
    return program == Program::launcher  ? launcherExeName
           : program == Program::updater ? updaterExeName
                                         : extractorExeName;
}

// The launcher promotes whatever it finds at Updater.next.exe and every extraction starts
// 7za.exe, so a copy cut short must never appear under either name: it is made beside it and
// moved over it whole.
std::wstring destinationOf(const UpdateState& state, Program program) {
    return joinPath(state.installDirectory, program == Program::launcher  ? launcherExeName
                                            : program == Program::updater ? stagedUpdaterExeName
                                                                          : extractorExeName);
}

bool recordCopyFailure(Program program, const std::wstring& source, const std::wstring& destination, DWORD error) {
    const std::wstring next = destination + L".next";
    const std::wstring errorText = writeErrorText(error, next, inspectPath(source).size);
    if (program == Program::launcher) {
        recordFailure(failureForWrite(failures::bootstrapCopy, failures::bootstrapCopyDiskFull, error),
                      L"source=" + source + L"; destination=" + next + L"; " + errorText);
    } else if (program == Program::updater) {
        recordFailure(failureForWrite(failures::updaterStage, failures::updaterStageDiskFull, error),
                      L"destination=" + destination + L"; " + errorText);
    } else {
        recordFailure(failureForWrite(failures::extractorStage, failures::extractorStageDiskFull, error),
                      L"destination=" + destination + L"; " + errorText);
    }
    return false;
}

bool recordMoveFailure(Program program, const std::wstring& destination, DWORD error) {
    if (program == Program::launcher) {
        recordFailure(failures::bootstrapActivate, L"destination=" + destination + L"; " + osErrorText(error));
    } else {
        recordFailure(program == Program::updater ? failures::updaterStage : failures::extractorStage,
                      L"destination=" + destination + L"; " + osErrorText(error));
    }
    return false;
}

bool isPrepared(const PreparedBootstrap* prepared, const std::wstring& destination) {
    return prepared != nullptr && std::find(prepared->destinations.begin(), prepared->destinations.end(),
                                            destination) != prepared->destinations.end();
}

// One program in place: its prepared copy moved there, or copied beside it and moved.
bool placeProgram(Program program, const std::wstring& source, const std::wstring& destination,
                  PreparedBootstrap* prepared) {
    if (!isPrepared(prepared, destination)) {
        if (DWORD error = copyBesideAsNext(source, destination)) {
            return recordCopyFailure(program, source, destination, error);
        }
    } else {
        std::erase(prepared->destinations, destination);
    }
    crashPoint(L"move", destination);
    if (!movePath(destination + L".next", destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return recordMoveFailure(program, destination, GetLastError());
    }
    return true;
}

}  // namespace

PreparedBootstrap::~PreparedBootstrap() {
    for (const std::wstring& destination : destinations) {
        deleteFilePath(destination + L".next");
    }
}

std::wstring bootstrapDirectoryOf(const std::wstring& appPath) {
    return joinPath(joinPath(parentPath(appPath), appResourcesDirectoryName), bootstrapDirectoryName);
}

bool prepareBootstrapCopies(const UpdateState& state, const std::wstring& bootstrapDirectory,
                            PreparedBootstrap& prepared) {
    for (Program program : programs) {
        if (inspectPath(joinPath(bootstrapDirectory, sourceName(program))).kind != PathKind::regularFile) {
            return true;
        }
    }
    for (Program program : programs) {
        const std::wstring source = joinPath(bootstrapDirectory, sourceName(program));
        const std::wstring destination = destinationOf(state, program);
        if (DWORD error = copyBesideAsNext(source, destination)) {
            return recordCopyFailure(program, source, destination, error);
        }
        prepared.destinations.push_back(destination);
    }
    return true;
}

bool replaceFileViaNext(const std::wstring& source, const std::wstring& destination) {
    return placeProgram(Program::launcher, source, destination, nullptr);
}

bool finalizeActivation(const UpdateState& state, PreparedBootstrap* prepared) {
    if (!isPayloadComplete(state)) {
        recordFailure(failures::targetIncomplete,
                      L"targetVersion=" + state.targetVersion + L"; appPath=" + state.appPath);
        return false;
    }

    const std::wstring bootstrap = bootstrapDirectoryOf(state.appPath);
    for (Program program : programs) {
        PathInfo info = inspectPath(joinPath(bootstrap, sourceName(program)));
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

    // Order: launcher, updater, extractor. A cut copy under the name 7za.exe would break every
    // later extraction.
    for (Program program : programs) {
        if (!placeProgram(program, joinPath(bootstrap, sourceName(program)), destinationOf(state, program), prepared)) {
            return false;
        }
    }

    UpdaterConfig config = readConfig();
    config.currentVersion = state.targetVersion;
    config.appExecutableName = fileNameOf(state.appPath);
    if (config.updateFeedUrl.empty()) {
        config.updateFeedUrl = defaultUpdateFeedUrl();
    }
    if (!writeConfig(config)) {
        const DWORD error = GetLastError();
        recordFailure(failureForWrite(failures::configWrite, failures::configWriteDiskFull, error),
                      L"configPath=" + configPath() + (error != 0 ? L"; " + writeErrorText(error, configPath()) : L""));
        return false;
    }
    return true;
}
