// The real Updater.exe under Wine: mode choice, single-instance guards, start line, log places.
#include <windows.h>

#include <gtest/gtest.h>

#include "frame/entry.h"
#include "frame/handle.h"
#include "frame/paths.h"
#include "support/support.h"

namespace {

struct EntryProcessTest : testing::Test {
    TempDirectory directory;
    std::wstring install = joinPath(directory.path, L"Tarnix AI");
    std::wstring local = joinPath(directory.path, L"local");
    std::wstring installLog = joinPath(install, L"updater.log");
    std::wstring diagnosticLog = joinPath(local, L"tarnix-updater\\diagnostics\\updater.log");

    void SetUp() override { ASSERT_TRUE(installUpdaterInto(install)); }

    std::wstring exe(const wchar_t* name) const { return joinPath(install, name); }

    ProcessOptions withLocalAppData() const {
        return ProcessOptions{install, EnvironmentChanges{{L"LOCALAPPDATA", local}}};
    }
};

std::string startLine(const char* mode, DWORD pid) {
    return std::string("Update bootstrap started. mode=") + mode + " pid=" + std::to_string(pid);
}

const char updaterSkipLine[] = "Updater launch skipped because another updater owns the update mutex.";
const char launcherSkipLine[] = "Launcher duplicate skipped because another launcher is active.";

}  // namespace

TEST_F(EntryProcessTest, startLineNamesTheModeAndPidInBothLogs) {
    struct Case {
        const wchar_t* exeName;
        const wchar_t* arguments;
        const char* mode;
    };
    const Case cases[] = {
        {L"Launcher.exe", L"", "launcher"},
        {L"Updater.exe", L"--apply", "updater"},
        {L"Launcher.exe", L"--apply", "updater"},
        {L"Updater.exe", L"", "launcher"},
        {L"Updater.exe", L"--apply-now", "updater"},
        {L"Updater.exe", L"x--applyx", "updater"},
        {L"Updater.exe", L"\"C:\\dir with --apply\\\"", "updater"},
        {L"Updater.exe", L"--APPLY", "launcher"},
        {L"Updater.exe", L"-- apply /apply", "launcher"},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        std::optional<StartedProcess> process = startProcess(exe(c.exeName), c.arguments, withLocalAppData());
        ASSERT_TRUE(process.has_value());
        ProcessResult result = waitProcess(*process, 30000);
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, 0u);
        expected.push_back(startLine(c.mode, process->pid));
    }
    EXPECT_EQ(readLogMessages(installLog), expected);
    EXPECT_EQ(readLogMessages(diagnosticLog), expected);
    for (const std::string& line : readLines(installLog)) {
        EXPECT_EQ(line.rfind("[", 0), 0u) << line;
    }
}

TEST_F(EntryProcessTest, withoutLocalAppDataOnlyTheInstallLogIsWritten) {
    for (const std::optional<std::wstring>& value : {std::optional<std::wstring>(), std::optional<std::wstring>(L"")}) {
        ProcessOptions options{install, EnvironmentChanges{{L"LOCALAPPDATA", value}}};
        std::optional<StartedProcess> process = startProcess(exe(L"Launcher.exe"), L"", options);
        ASSERT_TRUE(process.has_value());
        ASSERT_EQ(waitProcess(*process, 30000).exitCode, 0u);
        EXPECT_EQ(readLogMessages(installLog).back(), startLine("launcher", process->pid));
    }
    EXPECT_EQ(readLogMessages(installLog).size(), 2u);
    EXPECT_FALSE(directoryExists(joinPath(install, L"tarnix-updater")));
}

TEST_F(EntryProcessTest, anUnwritableInstallDirectoryStillLogsPerUser) {
    // A directory in place of updater.log makes the install copy unwritable (also for root).
    ASSERT_TRUE(CreateDirectoryW(installLog.c_str(), nullptr));
    std::optional<StartedProcess> process = startProcess(exe(L"Launcher.exe"), L"", withLocalAppData());
    ASSERT_TRUE(process.has_value());
    EXPECT_EQ(waitProcess(*process, 30000).exitCode, 0u);
    EXPECT_EQ(readLogMessages(diagnosticLog), (std::vector<std::string>{startLine("launcher", process->pid)}));
}

TEST_F(EntryProcessTest, aSecondInstanceOfTheSameModeSkips) {
    struct Case {
        const wchar_t* mutexName;
        const wchar_t* arguments;
        const char* skipLine;
    };
    const Case cases[] = {
        {updaterMutexName, L"--apply", updaterSkipLine},
        {launcherMutexName, L"", launcherSkipLine},
    };
    for (const Case& c : cases) {
        // This process plays the first instance: it holds the mode's mutex as the program does.
        UniqueHandle held(CreateMutexW(nullptr, FALSE, c.mutexName));
        ASSERT_TRUE(held.valid());
        std::optional<StartedProcess> first = startProcess(exe(L"Updater.exe"), c.arguments, withLocalAppData());
        std::optional<StartedProcess> second = startProcess(exe(L"Launcher.exe"), c.arguments, withLocalAppData());
        ASSERT_TRUE(first.has_value() && second.has_value());
        EXPECT_EQ(waitProcess(*first, 30000).exitCode, 0u);
        EXPECT_EQ(waitProcess(*second, 30000).exitCode, 0u);
        EXPECT_EQ(readLogMessages(installLog), (std::vector<std::string>{c.skipLine, c.skipLine}));
        EXPECT_EQ(readLogMessages(diagnosticLog), (std::vector<std::string>{c.skipLine, c.skipLine}));
        DeleteFileW(installLog.c_str());
        DeleteFileW(diagnosticLog.c_str());
    }
}

TEST_F(EntryProcessTest, theModesDoNotGuardEachOther) {
    UniqueHandle launcherHeld(CreateMutexW(nullptr, FALSE, launcherMutexName));
    ASSERT_TRUE(launcherHeld.valid());
    std::optional<StartedProcess> updater = startProcess(exe(L"Updater.exe"), L"--apply", withLocalAppData());
    ASSERT_TRUE(updater.has_value());
    EXPECT_EQ(waitProcess(*updater, 30000).exitCode, 0u);
    EXPECT_EQ(readLogMessages(installLog), (std::vector<std::string>{startLine("updater", updater->pid)}));
}

TEST_F(EntryProcessTest, runsUnguardedWhenTheMutexCannotBeCreated) {
    // An event under the launcher mutex's name makes CreateMutexW fail outright.
    UniqueHandle squatter(CreateEventW(nullptr, TRUE, FALSE, launcherMutexName));
    ASSERT_TRUE(squatter.valid());
    ASSERT_EQ(CreateMutexW(nullptr, FALSE, launcherMutexName), nullptr);
    std::optional<StartedProcess> process = startProcess(exe(L"Launcher.exe"), L"", withLocalAppData());
    ASSERT_TRUE(process.has_value());
    EXPECT_EQ(waitProcess(*process, 30000).exitCode, 0u);
    EXPECT_EQ(readLogMessages(installLog), (std::vector<std::string>{startLine("launcher", process->pid)}));
}
