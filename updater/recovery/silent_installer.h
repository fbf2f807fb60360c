#pragma once
// The release installer run silently into the install directory, the second way back to a
// runnable installation.
#include <string>

// installer --updated /S "/D=<installDirectory>", waited for without a time-out. True only when
// it ran and exited with 0; on false one failure has been recorded.
bool runSilentInstaller(const std::wstring& installerPath, const std::wstring& installDirectory);

// The command line runSilentInstaller passes.
std::wstring silentInstallerCommandLine(const std::wstring& installerPath, const std::wstring& installDirectory);
