#include "engine/version_directories.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "engine/payload_completeness.h"
#include "engine/rollback_snapshot.h"
#include "engine/version_number.h"
#include "frame/config.h"
#include "frame/file_system.h"
#include "frame/layout.h"
#include "frame/log.h"
#include "frame/paths.h"

namespace {

struct InstallEntries {
    bool completed = false;        // false: the walk broke off
    bool unreadableEntry = false;  // an entry's type could not be read
    std::vector<std::wstring> directoryNames;  // in walk order
};

// The subdirectories directly in the install directory, links followed.
InstallEntries listInstallSubdirectories() {
    InstallEntries entries;
    const std::wstring root = installDirectory();
    DWORD error = 0;
    std::optional<std::vector<DirectoryEntry>> listed = listDirectory(root, error);
    if (!listed) {
        return entries;
    }
    for (const DirectoryEntry& entry : *listed) {
        PathKind kind = inspectPath(joinPath(root, entry.name)).kind;
        if (kind == PathKind::directory) {
            entries.directoryNames.push_back(entry.name);
        } else if (kind == PathKind::unknown) {
            entries.unreadableEntry = true;
        }
    }
    entries.completed = true;
    return entries;
}

std::wstring configuredExecutableName(const UpdaterConfig& config) {
    return config.appExecutableName.empty() ? std::wstring(defaultAppExecutableName) : config.appExecutableName;
}

}  // namespace

LocalVersion checkVersionCandidate(const std::wstring& version, const std::wstring& executableName,
                                   const std::wstring& directory) {
    if (!parseVersion(version).valid || executableName.empty()) {
        return {};
    }
    UpdateState candidate;
    candidate.targetVersion = version;
    candidate.appPath = joinPath(directory, executableName);
    if (!isPayloadComplete(candidate)) {
        return {};
    }
    return LocalVersion{true, version, candidate.appPath};
}

LocalVersion checkVersionDirectory(const std::wstring& version, const std::wstring& executableName) {
    return checkVersionCandidate(version, executableName, joinPath(installDirectory(), version));
}

LocalVersion findNewestCompleteVersion() {
    const UpdaterConfig config = readConfig();
    const std::wstring executableName = configuredExecutableName(config);

    // While a rollback is under way "app" mixes versions, however complete its essential files look.
    VersionNumber fixedVersion = rollbackPending(installDirectory())
                                     ? VersionNumber{}
                                     : readExecutableVersion(joinPath(appDirectory(), executableName));
    if (fixedVersion.valid) {
        LocalVersion fixed = checkVersionCandidate(formatVersion(fixedVersion), executableName, appDirectory());
        if (fixed.found) {
            return fixed;
        }
    }

    if (parseVersion(config.currentVersion).valid) {
        LocalVersion configured = checkVersionDirectory(config.currentVersion, executableName);
        if (configured.found) {
            return configured;
        }
    }

    LocalVersion newest;
    VersionNumber newestNumber;
    for (const std::wstring& name : listInstallSubdirectories().directoryNames) {
        VersionNumber number = parseVersion(name);
        if (!number.valid || (newest.found && !versionLess(newestNumber, number))) {
            continue;
        }
        LocalVersion candidate = checkVersionDirectory(name, executableName);
        if (candidate.found) {
            newest = candidate;
            newestNumber = number;
        }
    }
    return newest;
}

void cleanupOldVersionDirectories(const std::wstring& activeAppPath) {
    if (activeAppPath.empty()) {
        return;
    }
    const std::wstring activeDirectory = parentPath(activeAppPath);
    const std::wstring executableName = fileNameOf(activeAppPath);

    struct Candidate {
        std::wstring path;
        VersionNumber version;
    };
    std::vector<Candidate> candidates;
    InstallEntries entries = listInstallSubdirectories();
    // A walk that broke off, or an entry of unknown type, may hide the newest directory, which
    // must survive.
    if (!entries.completed || entries.unreadableEntry) {
        return;
    }
    for (const std::wstring& name : entries.directoryNames) {
        const std::wstring path = joinPath(installDirectory(), name);
        VersionNumber version = parseVersion(name);
        if (pathsEqualIgnoringCase(path, activeDirectory) || !version.valid) {
            continue;
        }
        PathInfo executable = inspectPath(joinPath(path, executableName));
        if (executable.kind == PathKind::unknown) {
            return;
        }
        if (executable.kind == PathKind::regularFile && checkVersionDirectory(name, executableName).found) {
            candidates.push_back(Candidate{path, version});
        }
    }

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return versionLess(b.version, a.version); });
    for (size_t i = 1; i < candidates.size(); ++i) {
        if (removeRecursively(candidates[i].path) != 0) {
            writeLogLine(L"Old version cleanup deferred: " + candidates[i].path);
        }
    }
}
