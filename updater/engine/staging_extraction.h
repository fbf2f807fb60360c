#pragma once
// Unpacking an installer package with 7za.exe into a private staging directory, the write
// probe of the install directory, and the removal of the staging directory after a failure.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/package_entries.h"
#include "frame/child_process.h"
#include "frame/state.h"

struct WriteProbe {
    bool ok = false;
    DWORD error = 0;
};

// Creates and at once deletes (delete-on-close) a probe file in directory.
WriteProbe probeDirectoryWritable(const std::wstring& directory);

// installDirectory + ".tarnix-update-staging-" + targetVersion.
std::wstring stagingDirectoryFor(const UpdateState& state);

// How long an extraction may take before the extractor is ended and the stage fails: far
// beyond any real package on a slow disk, short of leaving the installation waiting for good.
inline constexpr DWORD extractorWaitLimitMinutes = 20;

struct StagingResult {
    bool ok = false;
    std::wstring stagingDirectory;
    std::vector<PackageEntry> entries;  // the package's entries, each accepted
};

// The whole extraction stage. Writes the state file where the stage requires (status,
// installerPid) and, on failure, has recorded exactly one failure. whileExtracting, when given,
// runs once 7za.exe has started and before it is waited for, with the package's entries: work
// that does not need the package's content (the backups) is done while it unpacks. The
// extractor's bound runs from its start all the same.
StagingResult extractToStaging(UpdateState& state,
                               const std::function<void(const std::vector<PackageEntry>&)>& whileExtracting = nullptr);

struct ExtractorProcess {
    bool ok = false;
    ChildProcess child;
    DWORD error = 0;
};

// Finds 7za.exe (install directory first, then the running application's update-bootstrap
// folder) and starts it window-less on the package, in a job that ends it with the updater.
// Its standard error goes to errorOutput (an inheritable handle) when given, else to the null device.
ExtractorProcess startExtractor(const UpdateState& state, const std::wstring& stagingDirectory,
                                HANDLE errorOutput = nullptr);

// Test-only seam: a shorter limit for the extractor's run. The program never calls it.
void setExtractorWaitOverride(std::optional<DWORD> waitMs);

// Removes the staging directory of the state's target version; every error is ignored.
void discardStagingDirectory(const UpdateState& state);
