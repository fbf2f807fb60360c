#pragma once
// Test support: throw-away directories, files, and processes started under Wine.
#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_paths.h"

// A fresh empty directory under the temp directory, removed with everything in it on scope exit.
struct TempDirectory {
    std::wstring path;
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
};

// Points the in-process install layout at a directory for the scope (then back).
struct InstallDirectoryScope {
    explicit InstallDirectoryScope(const std::wstring& directory);
    ~InstallDirectoryScope();
    InstallDirectoryScope(const InstallDirectoryScope&) = delete;
    InstallDirectoryScope& operator=(const InstallDirectoryScope&) = delete;
};

// Sets (or, with nullopt, removes) an environment variable of this process for the scope.
struct EnvironmentScope {
    std::wstring name;
    std::optional<std::wstring> previous;
    EnvironmentScope(const std::wstring& name, const std::optional<std::wstring>& value);
    ~EnvironmentScope();
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;
};

std::optional<std::string> readFileBytes(const std::wstring& path);
bool writeFileBytes(const std::wstring& path, const std::string& bytes);  // creates parents
bool fileExists(const std::wstring& path);
bool directoryExists(const std::wstring& path);
bool copyFileTo(const std::wstring& source, const std::wstring& destination);  // creates parents
void removeTree(const std::wstring& path);

// Lines of a UTF-8 LF file, each without its LF; empty when the file is missing.
std::vector<std::string> readLines(const std::wstring& path);
// Lines of a log file with their "[<ms>] " stamp removed.
std::vector<std::string> readLogMessages(const std::wstring& path);

// Copies Updater.exe, Launcher.exe and 7za.exe from dist/ into directory.
bool installUpdaterInto(const std::wstring& directory);

// Environment block changes: a value sets the variable, nullopt removes it.
using EnvironmentChanges = std::map<std::wstring, std::optional<std::wstring>>;

struct ProcessOptions {
    std::wstring workingDirectory;              // empty: inherit
    std::optional<EnvironmentChanges> environment;  // nullopt: inherit unchanged
};

// A started process; owns its handles and kills the process if still running at scope exit.
struct StartedProcess {
    HANDLE process = nullptr;
    DWORD pid = 0;
    StartedProcess() = default;
    StartedProcess(StartedProcess&& other) noexcept;
    StartedProcess& operator=(StartedProcess&& other) noexcept;
    StartedProcess(const StartedProcess&) = delete;
    StartedProcess& operator=(const StartedProcess&) = delete;
    ~StartedProcess();
};

struct ProcessResult {
    bool started = false;
    bool timedOut = false;
    DWORD exitCode = 0;
};

// Starts exe with the command line "<quoted exe> <arguments>" (arguments passed raw).
std::optional<StartedProcess> startProcess(const std::wstring& exe, const std::wstring& arguments,
                                           const ProcessOptions& options = {});
// Waits up to timeoutMs; on timeout the process is killed and timedOut is set.
ProcessResult waitProcess(StartedProcess& process, DWORD timeoutMs);
ProcessResult runProcess(const std::wstring& exe, const std::wstring& arguments,
                         const ProcessOptions& options = {}, DWORD timeoutMs = 60000);

std::wstring widen(const std::string& utf8);
