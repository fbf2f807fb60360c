// Updater.exe --apply under Wine, end to end: no pending update, online recovery from the HTTPS
// test feed by both strategies, and the failure path of an apply.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply/sample_install.h"
#include "fixtures/feed/feed_fixture.h"
#include "fixtures/installer/installer_fixture.h"
#include "frame/config.h"
#include "recovery/silent_installer.h"

namespace {

// The driver reads this log line in both directions. It must appear when no local version is
// runnable, and it must be absent when a runnable version exists or a rollback has brought one
// back.
const char recoveryStartLine[] = "No complete local version exists; starting online recovery.";

// Each test arranges the install directory, runs Updater.exe as a separate process, and then
// judges it only by its exit code and by what it left on disk: log, config, pending state,
// application tree and start records. The feed server is shared and outlives the single test.
struct DriverProcessTest : testing::Test {
    SampleInstall install;
    FeedServer server;

    void SetUp() override {
        // The server is not started here but by another test, so the suite depends on that order.
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // default FeedServer.
        std::optional<FeedServer> running = runningFeedServer();
        ASSERT_TRUE(running) << "the feed.start test has not started the feed server";
        server = *running;
        ASSERT_TRUE(install.installPrograms());
    }

    // Both values go into the JSON unescaped, so they must not contain quotes or backslashes. The
    // ASSERT returns from this helper only; the calling test continues with the failure recorded.
    void writeConfig(const std::wstring& currentVersion, const std::wstring& feed) const {
        ASSERT_TRUE(writeFileBytes(install.path(L"updater.cfg"), "{\r\n  \"currentVersion\": \"" + toUtf8(currentVersion) +
                                                                   "\",\r\n  \"updateFeedUrl\": \"" + toUtf8(feed) +
                                                                   "\"\r\n}\r\n"));
    }

    // Only the locked runtime DLL is left in "app": nothing runnable, but the fixed layout holds.
    void leaveOnlyTheRuntimeDll() const { ASSERT_TRUE(copyFileTo(testRuntimeDllPath, install.app(L"d3dcompiler_47.dll"))); }

    // The blanks matter: they force quoting of the installer path on the command line that the
    // silent-installer test compares.
    static constexpr wchar_t installerName[] = L"Tarnix AI Setup 2.1.0.exe";

    // The feed's current release 2.1.0 and its installer.
    void publishRelease(const PublishedFeed& feed, const InstallerBehaviour& behaviour) const {
        // The manifest's digest is computed from the very bytes that are published, because the
        // behaviour is built into them. The manifest goes up last, so it does not name an
        // installer the feed lacks.
        std::string installer = releaseInstallerBytes(L"2.1.0", behaviour);
        ASSERT_FALSE(installer.empty());
        ASSERT_TRUE(feed.publish(installerName, installer));
        ASSERT_TRUE(feed.publish(L"latest.yml", releaseManifest("2.1.0", toUtf8(installerName), sha512Base64(installer))));
    }

    // Without LOCALAPPDATA the downloads go into the install directory.
    std::wstring recoveryDirectory() const { return install.path(L".tarnix-update-recovery"); }

    // A closed loopback port makes the request fail without any outside network. A test that
    // compares the URL later must call this once and keep the result, since another call may pick
    // another port.
    std::wstring feedDown() const {
        return L"https://127.0.0.1:" + std::to_wstring(closedLoopbackPort()) + L"/release/latest";
    }

    std::vector<std::string> failures() const { return linesWithPrefix(install.log(), "FAILURE "); }

    TreeRun runUpdater() const { return install.run(L"Updater.exe", L"--apply"); }

    // A restored version needs agreement from separate witnesses: the configured version, the
    // removed pending update, exactly one application start, and the version read from the
    // executable itself. The size check is an ASSERT because starts[0] is read next.
    void expectRestored(const std::wstring& version) const {
        EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion, version);
        EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
        std::vector<TestAppStart> starts = readTestAppStarts(install.app());
        ASSERT_EQ(starts.size(), 1u);
        // The application gets nothing but its own quoted path, so an updater switch leaking into
        // the relaunch would show here.
        EXPECT_EQ(starts[0].commandLine, quoteArgument(install.appExe()));
        EXPECT_EQ(starts[0].workingDirectory, install.app());
        EXPECT_EQ(formatVersion(readExecutableVersion(install.appExe())), version);
    }
};

TEST_F(DriverProcessTest, withoutPendingUpdateARunnableVersionIsLeftAlone) {
    ASSERT_TRUE(SampleInstall::writeInstalledPayload(install.app(), L"1.0.0"));
    // The feed is down on purpose, so a needless recovery attempt could not pass unnoticed as a
    // quick success.
    writeConfig(L"1.0.0", feedDown());
    const std::optional<std::string> configBefore = readFileBytes(install.path(L"updater.cfg"));

    TreeRun run = runUpdater();

    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    // Without a pending update, --apply ends without starting the application; only an update or a
    // recovery relaunches it.
    EXPECT_TRUE(readTestAppStarts(install.app()).empty());
    // Comparing raw bytes also catches a config that was merely rewritten with the same values.
    EXPECT_EQ(readFileBytes(install.path(L"updater.cfg")), configBefore);
    EXPECT_FALSE(logHas(install.log(), recoveryStartLine));
}

TEST_F(DriverProcessTest, nothingRunnableAndTheFeedDownIsOneSurfacedFailure) {
    leaveOnlyTheRuntimeDll();
    // Kept in a variable because the log line and the failure detail below must both quote this
    // exact URL.
    const std::wstring feed = feedDown();
    writeConfig(L"1.0.0", feed);

    TreeRun run = runUpdater();

    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    std::vector<std::string> log = install.log();
    EXPECT_TRUE(logHas(log, recoveryStartLine));
    EXPECT_TRUE(logHas(log, "Online recovery could not download latest.yml from " + toUtf8(feed))) << joinedLog(log);
    std::vector<std::string> failed = failures();
    ASSERT_EQ(failed.size(), 1u) << joinedLog(log);
    // rfind with position 0 can match only at the start, so the comparison with 0 is a starts-with
    // test. The summary text is left open here.
    EXPECT_EQ(failed[0].rfind("FAILURE code=E_RECOVERY_REQUEST summary=", 0), 0u) << failed[0];
    // The detail is checked up to "Win32=" and not beyond, so the system's error number is not
    // pinned.
    EXPECT_NE(failed[0].find("detail=url=" + toUtf8(feed) + "/latest.yml; Win32="), std::string::npos) << failed[0];
}

TEST_F(DriverProcessTest, recoveryUnpacksTheVerifiedInstallerIntoApp) {
    // The runtime DLL has to be in "app" beforehand: extraction leaves it out of the staged files,
    // and the fixed-directory apply refuses without it.
    leaveOnlyTheRuntimeDll();
    PublishedFeed feed(server);
    // Were the installer run, it would fail: this strategy must not run it.
    publishRelease(feed, InstallerBehaviour{99, false});
    writeConfig(L"1.0.0", feed.url);

    TreeRun run = runUpdater();

    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << joinedLog(install.log());
    expectRestored(L"2.1.0");
    EXPECT_TRUE(logHas(install.log(), "Online recovery completed through version-directory extraction."));
    // The installer would have recorded its run in this directory, so an empty list shows that the
    // version came from unpacking alone.
    EXPECT_TRUE(readInstallerRuns(recoveryDirectory()).empty());
    EXPECT_TRUE(failures().empty()) << joinedLog(install.log());
}

TEST_F(DriverProcessTest, whenUnpackingCannotRestoreTheInstallerRunsSilently) {
    // No "app" at all: the fixed-directory apply refuses (no runtime DLL to keep).
    PublishedFeed feed(server);
    // Exit code 0 together with true gives an installer that succeeds and leaves a runnable 2.1.0,
    // which makes the fallback able to finish the recovery.
    publishRelease(feed, InstallerBehaviour{0, true});
    writeConfig(L"1.0.0", feed.url);

    TreeRun run = runUpdater();

    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << joinedLog(install.log());
    const std::wstring installer = joinPath(recoveryDirectory(), installerName);
    std::vector<InstallerRun> runs = readInstallerRuns(recoveryDirectory());
    ASSERT_EQ(runs.size(), 1u);
    // The install directory has a blank in it and goes as one argument: "/D=...".
    EXPECT_EQ(runs[0].commandLine, quoteArgument(installer) + L" --updated /S \"/D=" + install.root + L"\"");
    // The literal above fixes the format, and this line ties the helper to it, so process start
    // and helper cannot drift apart.
    EXPECT_EQ(runs[0].commandLine, silentInstallerCommandLine(installer, install.root));
    EXPECT_EQ(runs[0].workingDirectory, recoveryDirectory());
    expectRestored(L"2.1.0");
    std::vector<std::string> log = install.log();
    EXPECT_TRUE(logHas(log, "Fixed-directory recovery failed; trying the verified installer silently."));
    EXPECT_TRUE(logHas(log, "Online recovery completed through the self-contained installer."));
    std::vector<std::string> failed = failures();
    // The refused unpacking is still logged as a failure although the run ends with exit code 0,
    // so a FAILURE line alone does not mean that the recovery failed.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rfind("FAILURE code=E_RUNTIME_DLL_MISSING ", 0), 0u) << failed[0];
}

// One installer behaviour with the failure it must lead to. The last field also selects which of
// two detail formats the test expects.
struct InstallerOutcome {
    InstallerBehaviour behaviour;
    const char* code;
    std::wstring detailAfterInstaller;  // "" : the detail names the install directory instead
};

TEST_F(DriverProcessTest, installerThatFailsOrLeavesNothingRunnableIsSurfaced) {
    PublishedFeed feed(server);
    // The first installer leaves a version but exits with 3, and the exit code decides: the
    // recovery fails and the application is not started. The second exits with 0 but leaves
    // nothing, so success has to be proved by a runnable version.
    for (const InstallerOutcome& outcome : {InstallerOutcome{{3, true}, "E_RECOVERY_INSTALLER_EXIT", L"; exitCode=3"},
                                            InstallerOutcome{{0, false}, "E_RECOVERY_NO_VERSION", L""}}) {
        SCOPED_TRACE(outcome.code);
        // Both rounds share one installation, so everything the first leaves must go. Its "app"
        // would count as a runnable version, its run record would make the count below 2, and its
        // log would mix old failures into the new ones.
        removeTree(install.app());
        removeTree(recoveryDirectory());
        DeleteFileW(install.path(L"updater.log").c_str());
        DeleteFileW(install.path(L"pending-update.json").c_str());
        publishRelease(feed, outcome.behaviour);
        writeConfig(L"1.0.0", feed.url);

        TreeRun run = runUpdater();

        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1u);
        std::vector<std::string> failed = failures();
        // The count is left open because the failed unpacking is reported before the installer's
        // own failure. Only the last entry is the outcome of the recovery.
        ASSERT_FALSE(failed.empty());
        const std::wstring detail = outcome.detailAfterInstaller.empty()
                                        ? L"installDirectory=" + install.root
                                        : L"installerPath=" + joinPath(recoveryDirectory(), installerName) +
                                              outcome.detailAfterInstaller;
        EXPECT_EQ(failed.back().rfind(std::string("FAILURE code=") + outcome.code + " summary=", 0), 0u) << failed.back();
        // The 8 is the length of " detail=" with its leading blank. The remainder is compared
        // whole, so extra text after the expected detail fails too.
        EXPECT_EQ(failed.back().substr(failed.back().find(" detail=") + 8), toUtf8(detail));
        EXPECT_EQ(readInstallerRuns(recoveryDirectory()).size(), 1u);
        // The recovery's pending update stays for the next launcher run.
        std::optional<UpdateState> state = install.stateOnDisk();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->status, L"recovering");
        EXPECT_EQ(state->targetVersion, L"2.1.0");
        EXPECT_TRUE(readTestAppStarts(install.app()).empty());
    }
}

// The package carries no update-bootstrap programs: every application file has been replaced
// when the apply gives up, and the snapshot brings all of them back.
TEST_F(DriverProcessTest, applyFailingAfterFilesWereReplacedRollsBackToTheSourceVersion) {
    ASSERT_TRUE(SampleInstall::writeInstalledPayload(install.app(), L"1.0.0"));
    writeConfig(L"1.0.0", feedDown());
    // Names and contents of the whole application tree are taken before the run, so the rollback
    // is judged by every file and not only by the version.
    const std::map<std::wstring, std::string> before = readTree(install.app());
    {
        // The block ends the source directory's lifetime before the updater starts, which leaves
        // the package as the only origin of the 1.1.0 files.
        TempDirectory source;
        PayloadContents contents;
        contents.version = versionParts(L"1.1.0");
        contents.appAsar = "asar 1.1.0";
        ASSERT_TRUE(writePayload(source.path, contents));
        ASSERT_TRUE(buildPackage(source.path, install.packagePath(L"1.1.0")));
    }
    UpdateState pending = install.pendingUpdate(L"1.0.0", L"1.1.0");
    ASSERT_TRUE(install.writeState(pending));

    TreeRun run = runUpdater();

    ASSERT_TRUE(run.finished);
    // A failed update with a successful rollback counts as success for the caller, since a working
    // version is running again. The failure is visible only in the log.
    EXPECT_EQ(run.exitCode, 0u) << joinedLog(install.log());
    std::vector<std::string> log = install.log();
    EXPECT_TRUE(logHas(log, "Restored the fixed application payload from the rollback snapshot.")) << joinedLog(log);
    EXPECT_TRUE(logHas(log, "Update failed safely; rolled back to local version 1.0.0."));
    EXPECT_FALSE(logHas(log, recoveryStartLine));
    std::map<std::wstring, std::string> after = readTree(install.app());
    // The relaunched application writes this start record into "app" itself, so it must be taken
    // out before the trees can be equal.
    after.erase(L"testapp-starts.log");
    EXPECT_TRUE(after == before) << "the application files are not those of 1.0.0";
    EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
    // Neither the rollback snapshot nor the staging directory may survive, or a later run would
    // meet leftovers of this one.
    EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-rollback")));
    EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-staging-1.1.0")));
    EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion, L"1.0.0");
    EXPECT_EQ(readTestAppStarts(install.app()).size(), 1u);
    std::vector<std::string> failed = failures();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].rfind("FAILURE code=E_BOOTSTRAP_MISSING ", 0), 0u) << failed[0];
}

TEST_F(DriverProcessTest, failedApplyWithNothingRunnableAndTheFeedDownCombinesBothFailures) {
    leaveOnlyTheRuntimeDll();
    const std::wstring feed = feedDown();
    writeConfig(L"1.0.0", feed);
    UpdateState pending = install.pendingUpdate(L"1.0.0", L"1.1.0");  // its package was never downloaded
    ASSERT_TRUE(install.writeState(pending));

    TreeRun run = runUpdater();

    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    std::vector<std::string> failed = failures();
    // The update's failure and the recovery's failure are each logged, and the combined report
    // comes third. Its index is used below, so the count is asserted first.
    ASSERT_EQ(failed.size(), 3u) << joinedLog(install.log());
    // The combined detail nests both failures as code, summary and parenthesised detail. The text
    // stops at "Win32=" because the error number that follows is not fixed.
    const std::string expectedStart =
        "FAILURE code=E_UPDATE_AND_RECOVERY_FAILED summary=更新安装失败，并且在线恢复也未能完成 detail="
        "原更新错误[E_INSTALLER_MISSING] 已下载的安装包不存在，可能被清理工具或安全软件删除（installerPath=" +
        toUtf8(pending.installerPath) +
        "）；在线修复错误[E_RECOVERY_REQUEST] 更新服务器请求失败，可能是网络中断、代理限制或 HTTPS 证书异常（url=" +
        toUtf8(feed) + "/latest.yml; Win32=";
    EXPECT_EQ(failed[2].rfind(expectedStart, 0), 0u) << failed[2];
    // The closing full-width parenthesis takes three bytes in UTF-8, hence the 3. Together with
    // the prefix check this pins everything except the system error in between.
    EXPECT_EQ(failed[2].substr(failed[2].size() - 3), "）");
}

}  // namespace
