#pragma once
// pending-update.json: the update handed over by the application and carried across runs. Its
// whole life is here: written, read, and removed once the update is over.
#include <cstdint>
#include <optional>
#include <string>

struct UpdateState {
    std::wstring status;
    std::wstring sourceVersion;
    std::wstring targetVersion;
    std::wstring installerPath;
    std::wstring sourceAppPath;
    std::wstring appPath;
    std::wstring installDirectory;
    std::uint32_t appPid = 0;
    std::uint32_t installerPid = 0;
    bool relaunchAfterUpdate = false;
    std::int64_t updatedAt = 0;
};

// Present only when the seven strings and appPid are found in text.
std::optional<UpdateState> parseUpdateState(const std::wstring& text);
// The exact 14-line LF text of the file.
std::wstring formatUpdateState(const UpdateState& state);

// pending-update.json, or the same keys in updater.cfg when that file is empty or missing.
std::optional<UpdateState> readUpdateState();
// Writes the record as it is (callers stamp updatedAt); atomic replace.
bool writeUpdateState(const UpdateState& state);

// When pending-update.json is there but yields no state, says so in the log with the reason
// (empty, not text, the first required key missing), so support can tell why an update vanished.
void logUnusableStateFile();

// Removes pending-update.json (and a leftover of its atomic write), then rewrites updater.cfg in
// its canonical form.
void clearPendingUpdate();
