// Launcher mode with the real Launcher.exe under Wine: starting the installed application,
// handing over to Updater.exe --apply, promoting and recreating the updater.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply/sample_install.h"
#include "frame/config.h"
#include "frame/failure.h"
#include "modes/entry.h"
#include "support/second_spelling.h"

namespace {

const char updaterStartPrefix[] = "Update bootstrap started. mode=updater ";

struct LauncherProcessTest : testing::Test {
    SampleInstall install;

    void SetUp() override {
        ASSERT_TRUE(install.installPrograms());
        ASSERT_TRUE(SampleInstall::writeInstalledPayload(install.app(), L"1.0.0"));
    }

    // Puts the test application in the place of Updater.exe, so that a hand-over is recorded
    // (command line and working directory) instead of running an update.
    void recordHandOversInstead() const {
        ASSERT_TRUE(DeleteFileW(install.path(L"Updater.exe").c_str()));
        ASSERT_TRUE(installTestApp(install.path(L"Updater.exe"), versionParts(L"1.0.0")));
    }

    void expectHandedOver() const {
        std::vector<TestAppStart> starts = readTestAppStarts(install.root);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].commandLine, quoteArgument(install.path(L"Updater.exe")) + L" --apply");
        EXPECT_EQ(starts[0].workingDirectory, install.root);
    }

    void expectApplicationStarted(size_t times) const {
        std::vector<TestAppStart> starts = readTestAppStarts(install.app());
        ASSERT_EQ(starts.size(), times);
        EXPECT_EQ(starts.back().workingDirectory, install.app());
        EXPECT_EQ(starts.back().commandLine, quoteArgument(install.appExe()));
    }

    std::wstring currentVersion() const {
        return parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion;
    }
};

std::string recreateFailureLine(const SampleInstall& install) {
    return toUtf8(L"FAILURE code=E_UPDATER_RECREATE summary=Updater.exe 缺失，并且无法从 Launcher.exe 恢复 detail=source=" +
                  install.path(L"Launcher.exe") + L"; destination=" + install.path(L"Updater.exe") + L"; " +
                  osErrorText(ERROR_FILE_NOT_FOUND));
}

}  // namespace

TEST_F(LauncherProcessTest, withoutPendingUpdateStartsTheNewestVersionAndKeepsOneOldFallback) {
    struct Case {
        const char* name;
        std::optional<std::wstring> configuredVersion;
        std::optional<std::string> unusableState;
        const char* discarded;  // the reason the log gives for dropping the state file
    };
    std::string cutShort = toUtf8(formatUpdateState(install.pendingUpdate(L"1.0.0", L"1.1.0")));
    cutShort.resize(cutShort.find("\"installerPath\""));
    const std::string cutShortReason = std::to_string(cutShort.size()) + " bytes, no string \"installerPath\"";
    const Case cases[] = {
        {"no updater.cfg", std::nullopt, std::nullopt, nullptr},
        {"updater.cfg names an older version", L"0.9.0", std::nullopt, nullptr},
        {"a state file without appPid", L"1.0.0", std::string("{\"status\": \"ready\"}\n"),
         "20 bytes, no string \"sourceVersion\""},
        {"an empty state file", L"1.0.0", std::string(), "empty"},
        {"a state file cut short", L"1.0.0", cutShort, cutShortReason.c_str()},
        {"a state file that is no JSON", L"1.0.0", std::string("ready 1.1.0\n"), "12 bytes, no string \"status\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleInstall install;
        ASSERT_TRUE(install.installPrograms());
        ASSERT_TRUE(SampleInstall::writeInstalledPayload(install.app(), L"1.0.0"));
        ASSERT_TRUE(SampleInstall::writeInstalledPayload(install.path(L"0.8.0"), L"0.8.0"));
        ASSERT_TRUE(SampleInstall::writeInstalledPayload(install.path(L"0.9.0"), L"0.9.0"));
        ASSERT_TRUE(writeFileBytes(install.path(L"0.7.0\\Tarnix AI.exe"), "incomplete"));
        if (c.configuredVersion) {
            ASSERT_TRUE(install.writeConfig(*c.configuredVersion));
        }
        if (c.unusableState) {
            ASSERT_TRUE(writeFileBytes(install.path(L"pending-update.json"), *c.unusableState));
        }

        TreeRun launcher = install.run(L"Launcher.exe");
        ASSERT_TRUE(launcher.finished);
        EXPECT_EQ(launcher.exitCode, 0u);

        std::vector<TestAppStart> starts = readTestAppStarts(install.app());
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].workingDirectory, install.app());
        EXPECT_EQ(starts[0].commandLine, quoteArgument(install.appExe()));
        EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion, L"1.0.0");
        EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
        EXPECT_TRUE(directoryExists(install.path(L"0.9.0")));
        EXPECT_FALSE(directoryExists(install.path(L"0.8.0")));
        EXPECT_TRUE(directoryExists(install.path(L"0.7.0")));
        std::vector<std::string> log = install.log();
        EXPECT_EQ(countWithPrefix(log, updaterStartPrefix), 0u) << joinedLog(log);
        EXPECT_EQ(countWithPrefix(log, "FAILURE "), 0u) << joinedLog(log);
        // Support can tell why an update vanished.
        EXPECT_EQ(countWithPrefix(log, "pending-update.json cannot be used ("), c.discarded ? 1u : 0u) << joinedLog(log);
        if (c.discarded) {
            EXPECT_TRUE(logHas(log, std::string("pending-update.json cannot be used (") + c.discarded +
                                        "); the update it held is discarded."))
                << joinedLog(log);
        }
    }
}

TEST_F(LauncherProcessTest, aPendingUpdateIsHandedOverOnlyOnceItsApplicationHasQuit) {
    recordHandOversInstead();
    // Not canonical: a rewrite would show.
    const std::string config = "{\"currentVersion\":\"1.0.0\"}";
    ASSERT_TRUE(writeFileBytes(install.path(L"updater.cfg"), config));
    ASSERT_TRUE(installTestApp(install.path(L"other\\Other.exe"), versionParts(L"1.0.0")));

    struct Case {
        const char* name;
        std::wstring runningImage;  // empty: nothing runs
        bool stillRunning;          // the requesting application counts as running
    };
    // A drive standing for the install folder: the application reports its image by it.
    const SecondSpelling drive = SecondSpelling::drive(install.root, L'T');
    ASSERT_FALSE(drive.path.empty()) << drive.reason;
    const Case cases[] = {
        {"requesting application runs (path in other letter case)", install.appExe(), true},
        {"requesting application runs, started through a drive standing for the install folder",
         joinPath(drive.path, L"app\\Tarnix AI.exe"), true},
        {"its pid now belongs to another program", install.path(L"other\\Other.exe"), false},
        {"no application pid", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(install.path(L"testapp-starts.log").c_str());
        DeleteFileW(install.app(L"testapp-starts.log").c_str());
        std::optional<StartedProcess> running;
        UpdateState pending = install.pendingUpdate(L"1.0.0", L"1.1.0");
        pending.sourceAppPath = install.path(L"APP\\TARNIX AI.EXE");
        if (!c.runningImage.empty()) {
            running = startProcess(c.runningImage, L"--stay-ms=60000", {parentPath(c.runningImage), std::nullopt});
            ASSERT_TRUE(running.has_value());
            pending.appPid = running->pid;
        }
        ASSERT_TRUE(install.writeState(pending));
        const std::optional<std::string> stateBytes = readFileBytes(install.path(L"pending-update.json"));

        TreeRun launcher = install.run(L"Launcher.exe");
        ASSERT_TRUE(launcher.finished);
        EXPECT_EQ(launcher.exitCode, 0u);

        EXPECT_EQ(readFileBytes(install.path(L"pending-update.json")), stateBytes);
        EXPECT_EQ(readFileBytes(install.path(L"updater.cfg")), config);
        if (c.stillRunning) {
            expectApplicationStarted(2);
            EXPECT_TRUE(readTestAppStarts(install.root).empty());
        } else {
            expectHandedOver();
            EXPECT_TRUE(readTestAppStarts(install.app()).empty());
        }
    }
}

TEST_F(LauncherProcessTest, aFinishedUpdateIsCompletedBeforeTheStart) {
    recordHandOversInstead();
    ASSERT_TRUE(install.writeConfig(L"0.9.0"));
    UpdateState installed = install.pendingUpdate(L"0.9.0", L"1.0.0");
    installed.status = L"installed";
    ASSERT_TRUE(install.writeState(installed));

    TreeRun launcher = install.run(L"Launcher.exe");
    ASSERT_TRUE(launcher.finished);
    EXPECT_EQ(launcher.exitCode, 0u);
    EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
    EXPECT_EQ(currentVersion(), L"1.0.0");
    expectApplicationStarted(1);
    EXPECT_TRUE(readTestAppStarts(install.root).empty());

    // The status word must match exactly; anything else is an update still to apply.
    installed.status = L"Installed";
    ASSERT_TRUE(install.writeState(installed));
    launcher = install.run(L"Launcher.exe");
    ASSERT_TRUE(launcher.finished);
    EXPECT_EQ(launcher.exitCode, 0u);
    EXPECT_TRUE(fileExists(install.path(L"pending-update.json")));
    expectHandedOver();
    expectApplicationStarted(1);
}

TEST_F(LauncherProcessTest, theStagedUpdaterIsPromotedUnlessAnUpdaterRuns) {
    const std::string staged = markedProgram(testUpdaterExePath, "staged updater");
    const std::optional<std::string> current = readFileBytes(install.path(L"Updater.exe"));
    for (bool updaterRunning : {true, false}) {
        SCOPED_TRACE(updaterRunning ? "updater running" : "no updater running");
        ASSERT_TRUE(writeFileBytes(install.path(L"Updater.next.exe"), staged));
        UniqueHandle updaterMutex;
        if (updaterRunning) {
            updaterMutex = UniqueHandle(CreateMutexW(nullptr, FALSE, updaterMutexName));
            ASSERT_TRUE(updaterMutex.valid());
        }

        TreeRun launcher = install.run(L"Launcher.exe");
        ASSERT_TRUE(launcher.finished);
        EXPECT_EQ(launcher.exitCode, 0u);

        if (updaterRunning) {
            EXPECT_EQ(readFileBytes(install.path(L"Updater.next.exe")), staged);
            EXPECT_EQ(readFileBytes(install.path(L"Updater.exe")), current);
            // An updater is at work: nothing is started.
            EXPECT_TRUE(readTestAppStarts(install.app()).empty());
        } else {
            EXPECT_FALSE(fileExists(install.path(L"Updater.next.exe")));
            EXPECT_EQ(readFileBytes(install.path(L"Updater.exe")), staged);
            expectApplicationStarted(1);
        }
    }
}

// A scanner reading Updater.exe holds up the application's start by 2 s at most: the promotion
// is left to a later start and the application starts.
TEST_F(LauncherProcessTest, aHeldUpdaterHoldsUpTheStartByTwoSecondsAtMost) {
    const std::string staged = markedProgram(testUpdaterExePath, "staged updater");
    ASSERT_TRUE(writeFileBytes(install.path(L"Updater.next.exe"), staged));
    UniqueHandle scanner(CreateFileW(install.path(L"Updater.exe").c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(scanner.valid());

    TreeRun launcher = install.run(L"Launcher.exe");
    scanner.reset();
    ASSERT_TRUE(launcher.finished);
    EXPECT_EQ(launcher.exitCode, 0u);

    std::vector<std::string> log = install.log();
    const std::string waited =
        "File held by another program: move " + toUtf8(install.path(L"Updater.exe")) + " failed after ";
    const std::vector<std::string> waits = linesWithPrefix(log, waited);
    ASSERT_EQ(waits.size(), 1u) << joinedLog(log);
    const size_t at = waits[0].find(" retries in ");
    ASSERT_NE(at, std::string::npos) << waits[0];
    const unsigned long waitedMs = std::stoul(waits[0].substr(at + 12));
    EXPECT_GE(waitedMs, 1900u) << waits[0];
    EXPECT_LT(waitedMs, 3000u) << waits[0];
    EXPECT_EQ(countWithPrefix(log, "Unable to promote Updater.next.exe. "), 1u) << joinedLog(log);
    EXPECT_EQ(readFileBytes(install.path(L"Updater.next.exe")), staged);
    expectApplicationStarted(1);
}

TEST_F(LauncherProcessTest, aMissingUpdaterIsRecreatedFromTheLauncher) {
    ASSERT_TRUE(DeleteFileW(install.path(L"Updater.exe").c_str()));
    UpdateState pending = install.pendingUpdate(L"1.0.0", L"1.1.0");
    pending.relaunchAfterUpdate = false;
    ASSERT_TRUE(install.writeState(pending));

    TreeRun launcher = install.run(L"Launcher.exe");
    ASSERT_TRUE(launcher.finished);
    EXPECT_EQ(launcher.exitCode, 0u);

    EXPECT_EQ(readFileBytes(install.path(L"Updater.exe")), readFileBytes(install.path(L"Launcher.exe")));
    std::vector<std::string> log = install.log();
    EXPECT_EQ(countWithPrefix(log, updaterStartPrefix), 1u) << joinedLog(log);
}

TEST_F(LauncherProcessTest, withoutUpdaterAndLauncherTheHandOverFailsWithTheFileNotFoundError) {
    struct Case {
        const char* name;
        bool pending;
        bool runnable;
        DWORD exitCode;
        const char* line;
    };
    const Case cases[] = {
        {"nothing runnable, nothing pending", false, false, 1, "Launcher could not start Updater.exe for online recovery."},
        {"update pending, installed version runnable", true, true, 0, "Launcher was unable to start Updater.exe."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleInstall install;
        // The program runs under a third name, so both of its usual files can be missing.
        ASSERT_TRUE(copyFileTo(testUpdaterExePath, install.path(L"Start.exe")));
        if (c.runnable) {
            ASSERT_TRUE(SampleInstall::writeInstalledPayload(install.app(), L"1.0.0"));
        }
        if (c.pending) {
            ASSERT_TRUE(install.writeState(install.pendingUpdate(L"1.0.0", L"1.1.0")));
        }

        TreeRun launcher = install.run(L"Start.exe");
        ASSERT_TRUE(launcher.finished);
        EXPECT_EQ(launcher.exitCode, c.exitCode);

        std::vector<std::string> log = install.log();
        ASSERT_EQ(log.size(), 3u) << joinedLog(log);
        EXPECT_EQ(log[1], recreateFailureLine(install));
        EXPECT_EQ(log[2], c.line);
        EXPECT_EQ(readTestAppStarts(install.app()).size(), c.runnable ? 1u : 0u);
        EXPECT_FALSE(fileExists(install.path(L"Updater.exe")));
    }
}
