#pragma once
// Well-known paths of an installation, all derived from the running executable's directory.
#include <optional>
#include <string>

struct InstallLayout {
    std::wstring installDirectory;
    std::wstring appDirectory;
    std::wstring configPath;
    std::wstring statePath;
    std::wstring recoveryDirectory;
};

// The layout of this process (computed afresh on every call; cheap).
InstallLayout installLayout();

std::wstring installDirectory();
std::wstring appDirectory();
std::wstring configPath();
std::wstring statePath();
std::wstring recoveryDirectory();

// Test seam: in-process tests point the layout at a throw-away directory instead of the
// test executable's own. nullopt restores the real one. The program never calls this.
void setInstallDirectoryOverride(std::optional<std::wstring> directory);
