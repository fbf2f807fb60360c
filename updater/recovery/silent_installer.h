#pragma once
// The release installer run silently into the install directory, the second way back to a
// runnable installation.
#include <windows.h>

#include <string>

// How long the silent installer may run before it is ended and the recovery fails: an Electron
// application installs in a minute or two even on a slow disk; one that runs this long waits for
// something that will not come (a hidden question, a hung file system) and keeps the user waiting
// without a window.
inline constexpr DWORD silentInstallerLimitMinutes = 10;

// installer --updated /S "/D=<installDirectory>", in a job that ends it (and whatever it started)
// at its bound or with the updater. True only when it ran and exited with 0; on false one failure
// has been recorded.
bool runSilentInstaller(const std::wstring& installerPath, const std::wstring& installDirectory);

// The command line runSilentInstaller passes.
std::wstring silentInstallerCommandLine(const std::wstring& installerPath, const std::wstring& installDirectory);
