#pragma once
// Process entry: mode from the raw command line, per-mode existence mutex, start line, driver.
#include <string>

enum class UpdaterMode { updater, launcher };

inline constexpr wchar_t updaterMutexName[] = L"Local\\TarnixUpdateGuardian-v1";
inline constexpr wchar_t launcherMutexName[] = L"Local\\TarnixUpdateLauncher-v2";

// Updater mode when the raw command line contains "--apply" anywhere (case-sensitive).
UpdaterMode modeFromCommandLine(const wchar_t* rawCommandLine);
std::wstring modeWord(UpdaterMode mode);

// The whole run; returns the process exit code.
int runEntry(const wchar_t* rawCommandLine);
