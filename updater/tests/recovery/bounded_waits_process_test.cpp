// Online recovery under Wine with waits that would otherwise never end: a silent installer that
// hangs (and leaves a helper running) and an installer download that trickles forever. Each ends
// at its bound, shortened here through the test build's settings, with its own failure; nothing
// the installer started outlives the updater, and a launcher started meanwhile yields.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply/sample_install.h"
#include "fixtures/feed/feed_fixture.h"
#include "fixtures/installer/installer_fixture.h"

namespace {

constexpr DWORD installerLimitMs = 4000;
constexpr DWORD downloadLimitMs = 4000;
// What a bounded run may take beyond its bound: the manifest, the checks, the start-up of
// processes under Wine and the end of the job.
constexpr ULONGLONG slackMs = 20000;
const wchar_t installerName[] = L"Tarnix AI Setup 2.1.0.exe";

bool processAlive(DWORD pid) {
    UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return process.valid() && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

struct BoundedWaitsTest : testing::Test {
    SampleInstall install;
    std::optional<FeedServer> server = runningFeedServer();
    std::unique_ptr<PublishedFeed> feed;

    void SetUp() override {
        ASSERT_TRUE(server) << "the feed.start test has not started the feed server";
        feed = std::make_unique<PublishedFeed>(*server);
        ASSERT_TRUE(install.installPrograms());
        ASSERT_TRUE(writeFileBytes(
            install.path(L"updater.cfg"),
            "{\r\n  \"currentVersion\": \"1.0.0\",\r\n  \"updateFeedUrl\": \"" + toUtf8(feed->url) + "\"\r\n}\r\n"));
    }

    void publish(const std::string& installer) const {
        ASSERT_FALSE(installer.empty());
        ASSERT_TRUE(feed->publish(installerName, installer));
        ASSERT_TRUE(
            feed->publish(L"latest.yml", releaseManifest("2.1.0", toUtf8(installerName), sha512Base64(installer))));
    }

    std::wstring recoveryDirectory() const { return install.path(L".tarnix-update-recovery"); }

    std::vector<std::string> failures() const { return linesWithPrefix(install.log(), "FAILURE "); }
};

// No "app" at all: unpacking refuses (no runtime DLL to keep), so the installer runs, hangs, and
// is ended with the helper it started. A launcher started while it hangs finds the updater's
// mutex and starts nothing.
TEST_F(BoundedWaitsTest, aHungSilentInstallerIsEndedAtItsBound) {
    publish(releaseInstallerBytes(L"2.1.0", InstallerBehaviour{0, true, 600000}));
    EnvironmentScope bound(L"TARNIX_TEST_INSTALLER_LIMIT_MS", std::to_wstring(installerLimitMs));
    const ULONGLONG started = GetTickCount64();
    std::optional<StartedProcess> updater = startProcess(install.path(L"Updater.exe"), L"--apply", {install.root, {}});
    ASSERT_TRUE(updater);

    std::vector<InstallerRun> runs;
    for (int wait = 0; wait < 600 && runs.size() < 2; ++wait) {
        Sleep(50);
        runs = readInstallerRuns(recoveryDirectory());
    }
    ASSERT_EQ(runs.size(), 2u) << "the installer and its helper did not start\n" << joinedLog(install.log());
    for (const InstallerRun& run : runs) {
        EXPECT_TRUE(processAlive(run.pid)) << toUtf8(run.commandLine);
    }

    const size_t logBefore = install.log().size();
    TreeRun launcher = install.run(L"Launcher.exe");
    ASSERT_TRUE(launcher.finished);
    EXPECT_EQ(launcher.exitCode, 0u);
    const std::vector<std::string> log = install.log();
    ASSERT_GT(log.size(), logBefore);
    EXPECT_EQ(log[logBefore].rfind("Update bootstrap started. mode=launcher", 0), 0u) << joinedLog(log);
    EXPECT_EQ(log.size(), logBefore + 1) << "the launcher did more than yield:\n" << joinedLog(log);
    EXPECT_TRUE(readTestAppStarts(install.app()).empty());

    ProcessResult ended = waitProcess(*updater, installerLimitMs + slackMs);
    ASSERT_FALSE(ended.timedOut) << joinedLog(install.log());
    EXPECT_LT(GetTickCount64() - started, installerLimitMs + slackMs);
    EXPECT_EQ(ended.exitCode, 1u);
    for (const InstallerRun& run : runs) {
        EXPECT_FALSE(processAlive(run.pid)) << "still running: " << toUtf8(run.commandLine);
    }
    const std::vector<std::string> failed = failures();
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.back(),
              "FAILURE code=E_RECOVERY_INSTALLER_TIMEOUT summary=" + toUtf8(L"恢复安装程序长时间没有结束，已被停止") +
                  " detail=installerPath=" + toUtf8(joinPath(recoveryDirectory(), installerName)) +
                  "; limitMs=" + std::to_string(installerLimitMs))
        << joinedLog(install.log());
    EXPECT_TRUE(readTestAppStarts(install.app()).empty());
}

// The installer is served one byte at a time: no read ever times out, the download as a whole
// does, and its partial file goes.
TEST_F(BoundedWaitsTest, aDownloadThatTricklesForeverIsEndedAtItsBound) {
    ASSERT_TRUE(copyFileTo(testRuntimeDllPath, install.app(L"d3dcompiler_47.dll")));
    publish(releaseInstallerBytes(L"2.1.0", InstallerBehaviour{99, false}));
    ASSERT_TRUE(feed->trickle(installerName, 100));
    EnvironmentScope bound(L"TARNIX_TEST_DOWNLOAD_LIMIT_MS", std::to_wstring(downloadLimitMs));

    const ULONGLONG started = GetTickCount64();
    TreeRun run = install.run(L"Updater.exe", L"--apply");
    const ULONGLONG took = GetTickCount64() - started;

    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_GE(took, downloadLimitMs);
    EXPECT_LT(took, downloadLimitMs + slackMs);
    const std::vector<std::string> failed = failures();
    ASSERT_FALSE(failed.empty());
    const std::string url = toUtf8(feed->url) + "/Tarnix%20AI%20Setup%202.1.0.exe";
    const std::string expected = "FAILURE code=E_RECOVERY_DOWNLOAD_TIMEOUT summary=" +
                                 toUtf8(L"下载更新文件耗时过长，已停止下载，可能是网络过慢或连接停滞") +
                                 " detail=url=" + url + "; limitMs=" + std::to_string(downloadLimitMs) +
                                 "; receivedBytes=";
    EXPECT_EQ(failed.back().rfind(expected, 0), 0u) << failed.back();
    const unsigned long received = std::stoul(failed.back().substr(expected.size()));
    EXPECT_GT(received, 0u) << "the line trickled nothing: the bound was not what ended it";
    EXPECT_FALSE(fileExists(joinPath(recoveryDirectory(), installerName)));
    EXPECT_FALSE(fileExists(joinPath(recoveryDirectory(), std::wstring(installerName) + L".download")));
    EXPECT_TRUE(readInstallerRuns(recoveryDirectory()).empty());
}

}  // namespace
