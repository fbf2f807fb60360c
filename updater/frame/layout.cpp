/*
 * Works out where an installation's files and folders are, starting from the running executable's
 * folder or from the override when one is set. The app, config and state paths are joined onto
 * that folder, while recovery data goes under LOCALAPPDATA if it is usable. Nothing is cached, so
 * a changed override applies from the next call.
 */
#include "frame/layout.h"

#include <windows.h>

#include "frame/environment.h"
#include "frame/paths.h"

namespace {

std::optional<std::wstring> installDirectoryOverride;

}  // namespace

void setInstallDirectoryOverride(std::optional<std::wstring> directory) {
    installDirectoryOverride = std::move(directory);
}

std::wstring installDirectory() {
    if (installDirectoryOverride) {
        return *installDirectoryOverride;
    }
    // Windows paths have at most 32767 characters, plus the terminator.
    constexpr DWORD limit = 32768;
    std::wstring buffer(limit, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), limit);
    // A full buffer means the path was cut; an unknown directory beats a wrong one.
    if (length == 0 || length >= limit) {
        return std::wstring();
    }
    buffer.resize(length);
    return parentPath(buffer);
}

std::wstring appDirectory() {
    return joinPath(installDirectory(), appDirectoryName);
}

std::wstring configPath() {
    return joinPath(installDirectory(), configFileName);
}

std::wstring statePath() {
    return joinPath(installDirectory(), stateFileName);
}

std::wstring recoveryDirectory() {
    std::wstring localAppData = usableEnvironmentValue(L"LOCALAPPDATA");
    // Without a usable value, recovery data stays inside the installation.
    if (localAppData.empty()) {
        return joinPath(installDirectory(), installRecoveryDirectoryName);
    }
    return joinPath(joinPath(localAppData, localDataDirectoryName), L"recovery");
}

InstallLayout installLayout() {
    return InstallLayout{installDirectory(), appDirectory(), configPath(), statePath(), recoveryDirectory()};
}
