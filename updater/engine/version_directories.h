#pragma once
// Which runnable version exists locally (the fixed directory "app", the configured version
// directory, or the newest complete per-version directory), and the removal of old version
// directories that are no longer needed as a fallback.
#include <string>

struct LocalVersion {
    bool found = false;
    std::wstring version;
    std::wstring appPath;
};

// Never fails; found is false when nothing runnable exists. "app" is no candidate while a rollback
// is under way.
LocalVersion findNewestCompleteVersion();

// Found with (version, directory\executableName) when the version text is valid, the name is
// not empty and the directory holds a complete payload of that version.
LocalVersion checkVersionCandidate(const std::wstring& version, const std::wstring& executableName,
                                   const std::wstring& directory);

// checkVersionCandidate on the install directory's subdirectory named version.
LocalVersion checkVersionDirectory(const std::wstring& version, const std::wstring& executableName);

// Keeps the newest complete old version directory as a fallback and removes the other complete
// ones; incomplete directories and the one holding activeAppPath are never touched. A removal
// that fails is logged and retried by a later clean-up.
void cleanupOldVersionDirectories(const std::wstring& activeAppPath);
