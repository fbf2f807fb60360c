#pragma once
// Process entry: mode from the raw command line, per-mode existence mutex, start line, driver.
#include <string>

#include "modes/program_mutexes.h"

enum class UpdaterMode { updater, launcher };

// Updater mode when the raw command line contains "--apply" anywhere (case-sensitive).
UpdaterMode modeFromCommandLine(const wchar_t* rawCommandLine);
std::wstring modeWord(UpdaterMode mode);

// The whole run; returns the process exit code.
int runEntry(const wchar_t* rawCommandLine);
