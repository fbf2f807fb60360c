// The real Updater.exe under Wine: mode choice, single-instance guards, start line, log places.
// Only the entry's own lines are checked; what the drivers do after the start line is theirs.
#include <windows.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "frame/handle.h"
#include "frame/paths.h"
#include "frame/state.h"
#include "frame/text.h"
#include "modes/entry.h"
#include "support/support.h"

namespace {

const char updaterSkipLine[] = "Updater launch skipped because another updater owns the update mutex.";
const char launcherSkipLine[] = "Launcher duplicate skipped because another launcher is active.";

// The pid ties the expected line to one run. That lets a test find its own start line in a log
// that earlier runs of the same test have already appended to.
std::string startLine(const char* mode, DWORD pid) {
    return std::string("Update bootstrap started. mode=") + mode + " pid=" + std::to_string(pid);
}

bool isStartLine(const std::string& message) {
    return message.rfind("Update bootstrap started.", 0) == 0;
}

size_t countOf(const std::vector<std::string>& messages, const std::string& wanted) {
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), wanted));
}

// OpenMutexW opens an existing name and never creates one, so the probe cannot make itself true. A
// named mutex lives while some process keeps a handle to it; the handle opened here closes again
// on return.
bool mutexExists(const wchar_t* name) {
    UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, name));
    return mutex.valid();
}

// Each test gets its own temporary directory, with the install directory and the per-user
// directory side by side in it. The members initialise in the order written, so directory has to
// stay above the paths built from it.
struct EntryProcessTest : testing::Test {
    TempDirectory directory;
    std::wstring install = joinPath(directory.path, L"Tarnix AI");
    std::wstring local = joinPath(directory.path, L"local");
    std::wstring installLog = joinPath(install, L"updater.log");
    std::wstring diagnosticLog = joinPath(local, L"tarnix-updater\\diagnostics\\updater.log");

    void SetUp() override {
        ASSERT_TRUE(installUpdaterInto(install));
        // Nothing is listening there: a driver that goes online gives up at once.
        ASSERT_TRUE(writeFileBytes(joinPath(install, L"updater.cfg"),
                                   "{\"updateFeedUrl\": \"https://127.0.0.1:1/release/latest\"}"));
    }

    void TearDown() override {
        // Drivers may hand over to a detached Updater.exe --apply; let it finish before the
        // directory goes away and before the next test takes the mutexes.
        for (int i = 0; i < 600 && mutexExists(updaterMutexName); ++i) {
            Sleep(100);
        }
    }

    std::wstring exe(const wchar_t* name) const { return joinPath(install, name); }

    // Points the child's LOCALAPPDATA into the temporary directory, so that the per-user log lands
    // where diagnosticLog looks and not in the real profile.
    ProcessOptions withLocalAppData() const {
        return ProcessOptions{install, EnvironmentChanges{{L"LOCALAPPDATA", local}}};
    }

    // Runs the program to its end. A launcher run is made to yield right after the entry by
    // holding the updater mutex, so that it starts nothing else.
    DWORD run(const wchar_t* exeName, const wchar_t* arguments, const ProcessOptions& options, DWORD* exitCode) {
        // Released only when run returns, so the name exists for the launcher's whole run. In
        // updater mode it stays empty, because the program itself must be able to take that mutex.
        UniqueHandle updaterHeld;
        if (modeFromCommandLine(arguments) == UpdaterMode::launcher) {
            updaterHeld.reset(CreateMutexW(nullptr, FALSE, updaterMutexName));
        }
        std::optional<StartedProcess> process = startProcess(exe(exeName), arguments, options);
        if (!process) {
            ADD_FAILURE() << "could not start " << toUtf8(exeName);
            return 0;
        }
        ProcessResult result = waitProcess(*process, 60000);
        EXPECT_FALSE(result.timedOut);
        *exitCode = result.exitCode;
        return process->pid;
    }
};

}  // namespace

TEST_F(EntryProcessTest, startLineNamesTheModeAndPidInBothLogs) {
    struct Case {
        const wchar_t* exeName;
        const wchar_t* arguments;
        const char* mode;
    };
    // The arguments decide the mode, not the program name: both names appear with both modes. The
    // text --apply counts wherever it stands, as in x--applyx or inside a quoted path, while
    // --APPLY and "-- apply" do not match and give launcher.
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
    for (const Case& c : cases) {
        DWORD exitCode = 99;
        DWORD pid = run(c.exeName, c.arguments, withLocalAppData(), &exitCode);
        EXPECT_TRUE(exitCode == 0 || exitCode == 1) << exitCode;
        for (const std::wstring& log : {installLog, diagnosticLog}) {
            std::vector<std::string> messages = readLogMessages(log);
            // The logs grow from case to case, and the pid picks out this run's line. A count of
            // exactly one also catches a line written twice to the same file.
            EXPECT_EQ(countOf(messages, startLine(c.mode, pid)), 1u) << toUtf8(c.arguments);
        }
    }
    for (const std::string& line : readLines(installLog)) {
        EXPECT_EQ(line.rfind("[", 0), 0u) << line;
    }
}

TEST_F(EntryProcessTest, withoutLocalAppDataOnlyTheInstallLogIsWritten) {
    for (const std::optional<std::wstring>& value : {std::optional<std::wstring>(), std::optional<std::wstring>(L"")}) {
        DWORD exitCode = 99;
        DWORD pid = run(L"Launcher.exe", L"", ProcessOptions{install, EnvironmentChanges{{L"LOCALAPPDATA", value}}},
                        &exitCode);
        EXPECT_EQ(countOf(readLogMessages(installLog), startLine("launcher", pid)), 1u);
    }
    std::vector<std::string> messages = readLogMessages(installLog);
    // Two runs leave two start lines. If the fallback wrote both copies into the install log, each
    // run would add two and the count would be 4.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), isStartLine), 2);
    EXPECT_FALSE(directoryExists(joinPath(install, L"tarnix-updater")));
    EXPECT_FALSE(directoryExists(local));
}

TEST_F(EntryProcessTest, anUnwritableInstallDirectoryStillLogsPerUser) {
    // A directory in place of updater.log makes the install copy unwritable (also for root).
    ASSERT_TRUE(CreateDirectoryW(installLog.c_str(), nullptr));
    DWORD exitCode = 99;
    DWORD pid = run(L"Launcher.exe", L"", withLocalAppData(), &exitCode);
    EXPECT_EQ(countOf(readLogMessages(diagnosticLog), startLine("launcher", pid)), 1u);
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
        // The test already holds the mutex, so both children are latecomers. They start under
        // different program names with the same arguments, which shows that the guard goes by mode
        // and not by executable.
        std::optional<StartedProcess> first = startProcess(exe(L"Updater.exe"), c.arguments, withLocalAppData());
        std::optional<StartedProcess> second = startProcess(exe(L"Launcher.exe"), c.arguments, withLocalAppData());
        ASSERT_TRUE(first.has_value() && second.has_value());
        EXPECT_EQ(waitProcess(*first, 30000).exitCode, 0u);
        EXPECT_EQ(waitProcess(*second, 30000).exitCode, 0u);
        // The whole log is compared: one skip line per child and nothing else, so neither child
        // may have written a start line.
        EXPECT_EQ(readLogMessages(installLog), (std::vector<std::string>{c.skipLine, c.skipLine}));
        EXPECT_EQ(readLogMessages(diagnosticLog), (std::vector<std::string>{c.skipLine, c.skipLine}));
        // The next case compares complete logs again and needs them to start empty.
        DeleteFileW(installLog.c_str());
        DeleteFileW(diagnosticLog.c_str());
    }
}

TEST_F(EntryProcessTest, aRunningUpdaterMakesTheSecondOneSkip) {
    // The first updater waits for "the application" to exit: this test process plays it.
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    UpdateState state;
    state.status = L"ready";
    state.sourceVersion = L"1.0.0";
    state.targetVersion = L"1.1.0";
    state.installerPath = joinPath(directory.path, L"setup.exe");
    state.sourceAppPath = self;
    state.appPath = joinPath(install, L"app\\Tarnix AI.exe");
    state.installDirectory = install;
    // The recorded pid and source path are those of this running test, which does not exit
    // meanwhile, so the first updater keeps waiting and keeps its mutex.
    state.appPid = GetCurrentProcessId();
    {
        InstallDirectoryScope scope(install);
        ASSERT_TRUE(writeUpdateState(state));
    }
    std::optional<StartedProcess> first = startProcess(exe(L"Updater.exe"), L"--apply", withLocalAppData());
    ASSERT_TRUE(first.has_value());
    for (int i = 0; i < 300 && countOf(readLogMessages(installLog), startLine("updater", first->pid)) == 0; ++i) {
        // The wait serves as the 100 ms pause between polls and as a check that the process is
        // still alive. With 300 rounds the start line has about 30 s to appear.
        ASSERT_EQ(WaitForSingleObject(first->process, 100), static_cast<DWORD>(WAIT_TIMEOUT))
            << "the first updater ended instead of waiting";
    }
    ASSERT_TRUE(mutexExists(updaterMutexName));

    std::optional<StartedProcess> second = startProcess(exe(L"Updater.exe"), L"--apply", withLocalAppData());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(waitProcess(*second, 30000).exitCode, 0u);
    std::vector<std::string> messages = readLogMessages(installLog);
    EXPECT_EQ(countOf(messages, updaterSkipLine), 1u);
    EXPECT_EQ(countOf(messages, startLine("updater", second->pid)), 0u);
    // A zero timeout only asks for the present state: the second instance must not have ended the
    // first.
    EXPECT_EQ(WaitForSingleObject(first->process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The first updater would go on waiting for this process, so it is ended by force. Waiting for
    // its end lets its handles, the mutex among them, close before TearDown looks for the name.
    TerminateProcess(first->process, 0);
    WaitForSingleObject(first->process, 10000);
}

TEST_F(EntryProcessTest, theModesDoNotGuardEachOther) {
    UniqueHandle launcherHeld(CreateMutexW(nullptr, FALSE, launcherMutexName));
    ASSERT_TRUE(launcherHeld.valid());
    DWORD exitCode = 99;
    DWORD pid = run(L"Updater.exe", L"--apply", withLocalAppData(), &exitCode);
    std::vector<std::string> messages = readLogMessages(installLog);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), startLine("updater", pid));
    EXPECT_EQ(countOf(messages, updaterSkipLine), 0u);
}

TEST_F(EntryProcessTest, runsUnguardedWhenTheMutexCannotBeCreated) {
    // An event under the launcher mutex's name makes CreateMutexW fail outright.
    UniqueHandle squatter(CreateEventW(nullptr, TRUE, FALSE, launcherMutexName));
    ASSERT_TRUE(squatter.valid());
    // Events and mutexes share one namespace of object names, so a name taken by an event cannot
    // become a mutex and the call returns null. Checking it here proves the setup before the
    // program is started.
    ASSERT_EQ(CreateMutexW(nullptr, FALSE, launcherMutexName), nullptr);
    DWORD exitCode = 99;
    DWORD pid = run(L"Launcher.exe", L"", withLocalAppData(), &exitCode);
    std::vector<std::string> messages = readLogMessages(installLog);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), startLine("launcher", pid));
    EXPECT_EQ(countOf(messages, launcherSkipLine), 0u);
}
