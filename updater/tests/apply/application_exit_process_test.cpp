// The real Updater.exe --apply under Wine waits, before the first file of "app" changes, until
// no process runs an image from "app", however the application was started: through another
// spelling of its path, as a helper that outlives it, as a second instance. Like Windows, Wine
// refuses to replace a running executable (access denied), but only that file; these tests ask
// more: no process of the application may still be alive when the apply first changes the disk.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "apply/sample_install.h"
#include "engine/version_number.h"
#include "frame/config.h"
#include "frame/failure.h"
#include "frame/file_calls.h"
#include "support/second_spelling.h"

namespace {

const char completedLine[] = "Fixed-directory update completed; d3dcompiler_47.dll remained untouched.";
const char exitedPrefix[] = "The application has exited after ";
const char waitingPrefix[] = "Waiting up to ";

// The processes of the application a test started, each open for waiting and for its times.
struct RunningApplication {
    std::vector<StartedProcess> started;
    std::vector<UniqueHandle> processes;
    std::vector<DWORD> pids;

    bool add(DWORD pid) {
        UniqueHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid));
        if (!process.valid()) {
            return false;
        }
        processes.push_back(std::move(process));
        pids.push_back(pid);
        return true;
    }

    // The pids among them that are still alive.
    std::vector<DWORD> alive() const {
        std::vector<DWORD> living;
        for (size_t i = 0; i < processes.size(); ++i) {
            if (WaitForSingleObject(processes[i].get(), 0) == WAIT_TIMEOUT) {
                living.push_back(pids[i]);
            }
        }
        return living;
    }

    void end() {
        for (const UniqueHandle& process : processes) {
            TerminateProcess(process.get(), 0);
            WaitForSingleObject(process.get(), 10000);
        }
    }
};

std::string pidList(const std::vector<DWORD>& pids) {
    std::string text;
    for (DWORD pid : pids) {
        text += (text.empty() ? "" : ",") + std::to_string(pid);
    }
    return text;
}

// Watches pending-update.json from another thread and notes which processes of the
// application were alive when the apply first changed it (the first write of the apply).
struct FirstChangeWatch {
    const SampleInstall& install;
    const RunningApplication& application;
    std::atomic<bool> stop{false};
    std::atomic<bool> changed{false};
    std::vector<DWORD> aliveAtChange;
    std::thread watcher;

    FirstChangeWatch(const SampleInstall& watchedInstall, const RunningApplication& watchedApplication)
        : install(watchedInstall), application(watchedApplication) {
        watcher = std::thread([this] {
            while (!stop) {
                std::optional<UpdateState> state = install.stateOnDisk();
                if (!state || state->status != L"ready") {
                    aliveAtChange = application.alive();
                    changed = true;
                    return;
                }
                Sleep(5);
            }
        });
    }
    ~FirstChangeWatch() { finish(); }
    void finish() {
        stop = true;
        if (watcher.joinable()) {
            watcher.join();
        }
    }
};

struct ApplicationExitTest : testing::Test {
    // An installation at 1.0.0 with a package of 1.1.0 pending, as the application leaves it.
    static void prepare(SampleInstall& install) {
        ASSERT_TRUE(install.installPrograms());
        ASSERT_TRUE(SampleInstall::writeInstalledPayload(install.app(), L"1.0.0"));
        ASSERT_TRUE(install.writeConfig(L"1.0.0"));
        ASSERT_TRUE(install.writePackage(L"1.1.0", install.packagePath(L"1.1.0")));
    }

    // Starts the application from image with arguments and waits for the starts it records
    // (its own, and its helper's when it starts one).
    static void startApplication(const SampleInstall& install, const std::wstring& image, const std::wstring& arguments,
                                 size_t startsExpected, RunningApplication& application) {
        const size_t before = readTestAppStarts(install.app()).size();
        std::optional<StartedProcess> started = startProcess(image, arguments, {parentPath(image), std::nullopt});
        ASSERT_TRUE(started.has_value());
        application.started.push_back(std::move(*started));
        std::vector<TestAppStart> starts;
        for (int i = 0; i < 400 && (starts = readTestAppStarts(install.app())).size() < before + startsExpected; ++i) {
            Sleep(25);
        }
        ASSERT_EQ(starts.size(), before + startsExpected);
        for (size_t i = before; i < starts.size(); ++i) {
            ASSERT_TRUE(application.add(starts[i].pid)) << "start " << i << " ended before it could be watched";
        }
    }

    static std::wstring configuredVersion(const SampleInstall& install) {
        return parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion;
    }
};

}  // namespace

TEST_F(ApplicationExitTest, everyProcessRunningFromAppIsWaitedForWhateverPathItWasStartedWith) {
    enum class Spelling { ordinary, drive, link };
    struct Case {
        const char* name;
        Spelling spelling;
        bool helper;    // the application starts a helper (the same image) that outlives it
        bool namesPid;  // pending-update.json carries the application's pid
    };
    const Case cases[] = {
        {"started through a drive standing for the install folder", Spelling::drive, false, true},
        {"started through a link to the install folder (a junction)", Spelling::link, false, true},
        {"a helper outlives the application that asked for the update", Spelling::ordinary, true, true},
        {"a second instance while the state names no pid", Spelling::ordinary, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleInstall install;
        ASSERT_NO_FATAL_FAILURE(prepare(install));
        std::optional<SecondSpelling> spelling;
        std::wstring root = install.root;
        if (c.spelling == Spelling::drive) {
            spelling.emplace(SecondSpelling::drive(install.root, L'T'));
        } else if (c.spelling == Spelling::link) {
            spelling.emplace(SecondSpelling::link(install.root, joinPath(install.temp.path, L"linked install")));
        }
        if (spelling) {
            ASSERT_FALSE(spelling->path.empty()) << spelling->reason;
            root = spelling->path;
        }

        RunningApplication application;
        const std::wstring image = joinPath(root, L"app\\Tarnix AI.exe");
        // The application quits soon after handing over; its helper stays longer.
        const std::wstring arguments = c.helper ? L"--stay-ms=300 --child-stay-ms=2500" : L"--stay-ms=2500";
        ASSERT_NO_FATAL_FAILURE(startApplication(install, image, arguments, c.helper ? 2 : 1, application));
        UpdateState pending = install.pendingUpdate(L"1.0.0", L"1.1.0");
        pending.appPid = c.namesPid ? application.pids.front() : 0;
        ASSERT_TRUE(install.writeState(pending));

        FirstChangeWatch watch(install, application);
        TreeRun run = install.run(L"Updater.exe", L"--apply");
        watch.finish();
        application.end();
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);

        const std::vector<std::string> log = install.log();
        ASSERT_TRUE(watch.changed) << joinedLog(log);
        EXPECT_EQ(watch.aliveAtChange, std::vector<DWORD>{})
            << "still running when the apply first changed the disk: " << pidList(watch.aliveAtChange) << "\n"
            << joinedLog(log);
        // The wait names the process that lived longest, and ended after every one of them.
        const std::vector<std::string> waiting = linesWithPrefix(log, waitingPrefix);
        ASSERT_EQ(waiting.size(), 1u) << joinedLog(log);
        const std::string last = std::to_string(application.pids.back()) + " ";
        EXPECT_TRUE(waiting[0].find(": " + last) != std::string::npos ||
                    waiting[0].find(", " + last) != std::string::npos)
            << waiting[0];
        std::optional<std::int64_t> exitedLogged = loggedAt(install.path(L"updater.log"), exitedPrefix);
        ASSERT_TRUE(exitedLogged.has_value()) << joinedLog(log);
        for (const UniqueHandle& process : application.processes) {
            EXPECT_GE(*exitedLogged, exitedAt(process.get()));
        }
        EXPECT_TRUE(logHas(log, completedLine)) << joinedLog(log);
        EXPECT_EQ(countWithPrefix(log, "FAILURE "), 0u) << joinedLog(log);
        EXPECT_EQ(formatVersion(readExecutableVersion(install.appExe())), L"1.1.0");
        EXPECT_EQ(configuredVersion(install), L"1.1.0");
    }
}

// Past the bound the update fails with E_APP_STILL_RUNNING before anything changed, and stays
// pending for the next start instead of being dropped (and the application started a second time).
TEST_F(ApplicationExitTest, anApplicationThatOutlivesTheWaitKeepsTheUpdatePendingForTheNextStart) {
    SampleInstall install;
    ASSERT_NO_FATAL_FAILURE(prepare(install));
    const SecondSpelling drive = SecondSpelling::drive(install.root, L'T');
    ASSERT_FALSE(drive.path.empty()) << drive.reason;
    RunningApplication application;
    ASSERT_NO_FATAL_FAILURE(
        startApplication(install, joinPath(drive.path, L"app\\Tarnix AI.exe"), L"--stay-ms=60000", 1, application));
    UpdateState pending = install.pendingUpdate(L"1.0.0", L"1.1.0");
    pending.appPid = application.pids.front();
    ASSERT_TRUE(install.writeState(pending));
    const std::optional<std::string> stateBytes = readFileBytes(install.path(L"pending-update.json"));
    const std::optional<std::string> configBytes = readFileBytes(install.path(L"updater.cfg"));
    auto versionFiles = [&] {
        std::map<std::wstring, std::string> files = readTree(install.app());
        std::erase_if(files, [](const auto& entry) { return entry.first.rfind(L"testapp-", 0) == 0; });
        return files;
    };
    const std::map<std::wstring, std::string> before = versionFiles();
    const size_t startsBefore = readTestAppStarts(install.app()).size();

    {
        EnvironmentScope shortWait(L"TARNIX_TEST_APP_EXIT_WAIT_MS", L"1500");
        const ULONGLONG started = GetTickCount64();
        TreeRun run = install.run(L"Updater.exe", L"--apply");
        const ULONGLONG tookMs = GetTickCount64() - started;
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_GE(tookMs, 1500u);
    }
    std::vector<std::string> log = install.log();
    EXPECT_EQ(countWithPrefix(log, "FAILURE "), 1u) << joinedLog(log);
    EXPECT_TRUE(logHas(log, toUtf8(L"FAILURE code=E_APP_STILL_RUNNING summary=等待旧版本退出超时 detail=pid=" +
                                   std::to_wstring(pending.appPid) + L"; appPath=" + pending.sourceAppPath)))
        << joinedLog(log);
    EXPECT_TRUE(logHas(log, "The application is still running; the update to 1.1.0 stays pending for its next start."))
        << joinedLog(log);
    EXPECT_EQ(countWithPrefix(log, "Update failed safely"), 0u) << joinedLog(log);
    EXPECT_EQ(readFileBytes(install.path(L"pending-update.json")), stateBytes);
    EXPECT_EQ(readFileBytes(install.path(L"updater.cfg")), configBytes);
    EXPECT_TRUE(versionFiles() == before) << "app changed";
    EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-staging-1.1.0")));
    EXPECT_EQ(readTestAppStarts(install.app()).size(), startsBefore) << "the application was started again";

    // Once it has quit, the next start applies the update.
    application.end();
    TreeRun next = install.run(L"Launcher.exe");
    ASSERT_TRUE(next.finished);
    log = install.log();
    EXPECT_TRUE(logHas(log, completedLine)) << joinedLog(log);
    EXPECT_EQ(configuredVersion(install), L"1.1.0");
    EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
}

// A process under the application's name that cannot be looked into (another user's session: on
// Windows it cannot be opened, which test builds make so for the pids they are given) is named
// in the log and not waited for: its image cannot be known to be in "app". It does run from
// "app" here, so replacing its executable is refused at once, and the update rolls back.
TEST_F(ApplicationExitTest, aProcessOfAnotherSessionIsNamedAndNotWaitedFor) {
    SampleInstall install;
    ASSERT_NO_FATAL_FAILURE(prepare(install));
    RunningApplication application;
    ASSERT_NO_FATAL_FAILURE(startApplication(install, install.appExe(), L"--stay-ms=60000", 1, application));
    UpdateState pending = install.pendingUpdate(L"1.0.0", L"1.1.0");
    pending.relaunchAfterUpdate = false;
    ASSERT_TRUE(install.writeState(pending));
    const std::wstring pid = std::to_wstring(application.pids.front());

    EnvironmentScope otherSession(L"TARNIX_TEST_OTHER_SESSION_PIDS", L"7," + pid);
    TreeRun run = install.run(L"Updater.exe", L"--apply");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(application.alive(), application.pids) << "the run waited for it";

    const std::vector<std::string> log = install.log();
    const std::vector<std::string> named = linesWithPrefix(log, toUtf8(L"Process " + pid + L" (Tarnix AI.exe) "));
    ASSERT_EQ(named.size(), 1u) << joinedLog(log);
    EXPECT_EQ(named[0], toUtf8(L"Process " + pid + L" (Tarnix AI.exe) cannot be looked into (" +
                               osErrorText(ERROR_ACCESS_DENIED) +
                               L"); it may be the application in another user's session and is not waited for."));
    EXPECT_EQ(countWithPrefix(log, waitingPrefix), 0u) << joinedLog(log);
    const std::string refused = "Access denied, not waited for: move " + toUtf8(install.appExe()) + " failed in ";
    const std::vector<std::string> denials = linesWithPrefix(log, refused);
    ASSERT_EQ(denials.size(), 1u) << joinedLog(log);
    EXPECT_LT(std::stoul(denials[0].substr(refused.size())), deniedFileLookMs) << denials[0];
    EXPECT_EQ(countWithPrefix(log, "FAILURE "), 1u) << joinedLog(log);
    EXPECT_EQ(countWithPrefix(log, "FAILURE code=E_PAYLOAD_ACTIVATE "), 1u) << joinedLog(log);
    EXPECT_TRUE(logHas(log, "Update failed safely; rolled back to local version 1.0.0.")) << joinedLog(log);
    EXPECT_EQ(formatVersion(readExecutableVersion(install.appExe())), L"1.0.0");
    application.end();
}
