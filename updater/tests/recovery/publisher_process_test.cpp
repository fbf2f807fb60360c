// Updater.exe --apply under Wine with nothing runnable installed: online recovery from the HTTPS
// test feed uses an installer only when the publisher this build pins signed it, whichever way it
// would have been used (unpacked into "app" or run silently), and whether it was downloaded or
// kept from an earlier recovery.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply/sample_install.h"
#include "fixtures/feed/feed_fixture.h"
#include "fixtures/installer/installer_fixture.h"
#include "frame/build_settings.h"
#include "frame/config.h"

namespace {

const char acceptedLine[] = "The recovery installer is signed by the pinned publisher Tarnix Test Publisher.";
const wchar_t installerName[] = L"Tarnix AI Setup 2.1.0.exe";

// How the installation was left: what makes the updater unpack the installer, or run it.
enum class Layout { onlyRuntimeDll, noApp };

struct PublisherProcessTest : testing::Test {
    SampleInstall install;
    FeedServer server;

    void SetUp() override {
        ASSERT_EQ(std::wstring(buildInstallerPublishers), testPublisherName)
            << "these tests need the test build's pinned publisher (TARNIX_INSTALLER_PUBLISHER left as it is)";
        std::optional<FeedServer> running = runningFeedServer();
        ASSERT_TRUE(running) << "the feed.start test has not started the feed server";
        server = *running;
        ASSERT_TRUE(install.installPrograms());
    }

    // Nothing runnable, and a feed to recover from; the log starts empty.
    void leaveNothingRunnable(Layout layout, const PublishedFeed& feed) const {
        removeTree(install.app());
        DeleteFileW(install.path(L"updater.log").c_str());
        DeleteFileW(install.path(L"pending-update.json").c_str());
        if (layout == Layout::onlyRuntimeDll) {
            // The fixed layout holds, so the installer would be unpacked into "app".
            ASSERT_TRUE(copyFileTo(testRuntimeDllPath, install.app(L"d3dcompiler_47.dll")));
        }
        ASSERT_TRUE(writeFileBytes(install.path(L"updater.cfg"),
                                   "{\r\n  \"currentVersion\": \"1.0.0\",\r\n  \"updateFeedUrl\": \"" + toUtf8(feed.url) +
                                       "\"\r\n}\r\n"));
    }

    // The feed's current release 2.1.0: these installer bytes and a manifest naming their digest.
    static void publish(const PublishedFeed& feed, const std::string& installer) {
        ASSERT_FALSE(installer.empty());
        ASSERT_TRUE(feed.publish(installerName, installer));
        ASSERT_TRUE(
            feed.publish(L"latest.yml", releaseManifest("2.1.0", toUtf8(installerName), sha512Base64(installer))));
    }

    // Without LOCALAPPDATA the downloads go into the install directory.
    std::wstring recoveryDirectory() const { return install.path(L".tarnix-update-recovery"); }
    std::wstring keptInstaller() const { return joinPath(recoveryDirectory(), installerName); }

    std::vector<std::string> failures() const { return linesWithPrefix(install.log(), "FAILURE "); }

    // The installer neither ran nor was unpacked, and the installation is as it was left.
    void expectUntouched(const std::map<std::wstring, std::string>& appBefore,
                         const std::optional<std::string>& configBefore) const {
        EXPECT_TRUE(readInstallerRuns(recoveryDirectory()).empty());
        EXPECT_TRUE(readTree(install.app()) == appBefore) << "app was changed";
        EXPECT_EQ(readFileBytes(install.path(L"updater.cfg")), configBefore);
        EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
        EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-staging-2.1.0")));
        EXPECT_FALSE(fileExists(keptInstaller()));
        EXPECT_FALSE(fileExists(keptInstaller() + L".download"));
    }
};

struct AcceptCase {
    Layout layout;
    InstallerBehaviour behaviour;
    const char* completedLine;
    size_t installerRuns;
};

TEST_F(PublisherProcessTest, installerOfThePinnedPublisherRestoresByBothStrategies) {
    const AcceptCase cases[] = {
        // Were it run, it would fail: unpacking must do.
        {Layout::onlyRuntimeDll, {99, false}, "Online recovery completed through version-directory extraction.", 0},
        {Layout::noApp, {0, true}, "Online recovery completed through the self-contained installer.", 1},
    };
    for (const AcceptCase& c : cases) {
        SCOPED_TRACE(c.completedLine);
        PublishedFeed feed(server);
        publish(feed, releaseInstallerBytes(L"2.1.0", c.behaviour, InstallerSigner::publisher));
        leaveNothingRunnable(c.layout, feed);
        removeTree(recoveryDirectory());

        TreeRun run = install.run(L"Updater.exe", L"--apply");

        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u) << joinedLog(install.log());
        std::vector<std::string> log = install.log();
        EXPECT_TRUE(logHas(log, acceptedLine)) << joinedLog(log);
        EXPECT_TRUE(logHas(log, c.completedLine)) << joinedLog(log);
        EXPECT_EQ(readInstallerRuns(recoveryDirectory()).size(), c.installerRuns);
        EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion, L"2.1.0");
        EXPECT_EQ(formatVersion(readExecutableVersion(install.appExe())), L"2.1.0");
        EXPECT_EQ(readTestAppStarts(install.app()).size(), 1u);
        for (const std::string& failure : failures()) {
            EXPECT_EQ(failure.rfind("FAILURE code=E_RUNTIME_DLL_MISSING ", 0), 0u) << failure;
        }
    }
}

struct RefuseCase {
    const char* what;
    InstallerSigner signer;
    bool changedAfterSigning;
    std::string trustResult;
    std::vector<std::string> signerNames;  // what the detail may name
};

// The server is compromised: the manifest's checksum matches what it serves, and the installer
// would restore the installation by either strategy if it were used.
TEST_F(PublisherProcessTest, installerNotSignedByThePinnedPublisherIsNeitherUnpackedNorRun) {
    const RefuseCase cases[] = {
        {"unsigned", InstallerSigner::none, false, "0x800B0100", {""}},
        {"signed by another name", InstallerSigner::impostor, false, "0x00000000", {"Tarnix Impostor Publisher"}},
        // Wine finds no signer in a file whose digest is wrong; Windows may name the one it found.
        {"changed after signing", InstallerSigner::publisher, true, "0x80096010", {"", "Tarnix Test Publisher"}},
    };
    for (const RefuseCase& c : cases) {
        std::string installer = releaseInstallerBytes(L"2.1.0", InstallerBehaviour{0, true}, c.signer);
        if (c.changedAfterSigning) {
            installer = withOneByteChanged(installer);
        }
        for (Layout layout : {Layout::onlyRuntimeDll, Layout::noApp}) {
            SCOPED_TRACE(std::string(c.what) + (layout == Layout::noApp ? ", no app" : ", only the runtime DLL"));
            PublishedFeed feed(server);
            publish(feed, installer);
            leaveNothingRunnable(layout, feed);
            const std::map<std::wstring, std::string> appBefore = readTree(install.app());
            const std::optional<std::string> configBefore = readFileBytes(install.path(L"updater.cfg"));

            TreeRun run = install.run(L"Updater.exe", L"--apply");

            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.exitCode, 1u);
            std::vector<std::string> failed = failures();
            ASSERT_EQ(failed.size(), 1u) << joinedLog(install.log());
            const std::string start = toUtf8(L"FAILURE code=E_RECOVERY_SIGNATURE summary=下载的安装包签名校验失败，"
                                             L"发布者不可信或文件已被篡改 detail=installerPath=" +
                                             keptInstaller() + L"; feed=" + feed.url) +
                                      "; trustResult=" + c.trustResult + "; signer=";
            ASSERT_EQ(failed[0].rfind(start, 0), 0u) << failed[0];
            const std::string signer = failed[0].substr(start.size());
            EXPECT_NE(std::find(c.signerNames.begin(), c.signerNames.end(), signer), c.signerNames.end()) << signer;
            EXPECT_FALSE(logHas(install.log(), acceptedLine));
            expectUntouched(appBefore, configBefore);
            EXPECT_TRUE(readTestAppStarts(install.app()).empty());
        }
    }
}

// A recovery keeps its verified installer. Before the next one the copy is changed, and the
// server, compromised, publishes the same bytes with their checksum: the copy passes the
// checksum, is refused by its signature, and what the server serves is refused as well.
TEST_F(PublisherProcessTest, keptInstallerChangedBetweenRecoveriesIsNotReused) {
    PublishedFeed feed(server);
    publish(feed, releaseInstallerBytes(L"2.1.0", InstallerBehaviour{0, true}, InstallerSigner::publisher));
    leaveNothingRunnable(Layout::onlyRuntimeDll, feed);
    TreeRun first = install.run(L"Updater.exe", L"--apply");
    ASSERT_TRUE(first.finished);
    ASSERT_EQ(first.exitCode, 0u) << joinedLog(install.log());
    ASSERT_TRUE(logHas(install.log(), acceptedLine));

    const std::string changed = withOneByteChanged(readFileBytes(keptInstaller()).value_or(std::string()));
    ASSERT_FALSE(changed.empty());
    ASSERT_TRUE(writeFileBytes(keptInstaller(), changed));
    publish(feed, changed);
    leaveNothingRunnable(Layout::onlyRuntimeDll, feed);
    const std::map<std::wstring, std::string> appBefore = readTree(install.app());
    const std::optional<std::string> configBefore = readFileBytes(install.path(L"updater.cfg"));

    TreeRun second = install.run(L"Updater.exe", L"--apply");

    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 1u);
    std::vector<std::string> log = install.log();
    const char keptLine[] = "The kept recovery installer is not signed by a pinned publisher (trustResult=0x80096010; ";
    EXPECT_EQ(countWithPrefix(log, keptLine), 1u) << joinedLog(log);
    const std::string installerTarget = feed.target("Tarnix%20AI%20Setup%202.1.0.exe");
    EXPECT_EQ(feed.requests(), (std::vector<std::string>{feed.target("latest.yml"), installerTarget,
                                                         feed.target("latest.yml"), installerTarget}));
    std::vector<std::string> failed = failures();
    ASSERT_EQ(failed.size(), 1u) << joinedLog(log);
    EXPECT_EQ(failed[0].rfind("FAILURE code=E_RECOVERY_SIGNATURE ", 0), 0u) << failed[0];
    EXPECT_NE(failed[0].find("; trustResult=0x80096010; signer="), std::string::npos) << failed[0];
    EXPECT_FALSE(logHas(log, acceptedLine));
    expectUntouched(appBefore, configBefore);
}

// A recovery cut after it handed its installer over leaves a pending update naming the kept copy;
// the next run applies it like any update. Swapped meanwhile for another publisher's installer
// (of a version the feed never published), it is refused and deleted before it is unpacked, and
// the failure path recovers the feed's release instead.
TEST_F(PublisherProcessTest, recoveryInstallerLeftPendingIsCheckedBeforeALaterApply) {
    PublishedFeed feed(server);
    publish(feed, releaseInstallerBytes(L"2.1.0", InstallerBehaviour{99, false}, InstallerSigner::publisher));
    leaveNothingRunnable(Layout::onlyRuntimeDll, feed);
    ASSERT_TRUE(writeFileBytes(keptInstaller(),
                               releaseInstallerBytes(L"9.9.9", InstallerBehaviour{99, false}, InstallerSigner::impostor)));
    UpdateState pending = install.pendingUpdate(L"1.0.0", L"9.9.9");
    pending.status = L"extracting";
    pending.installerPath = keptInstaller();
    pending.sourceAppPath.clear();
    ASSERT_TRUE(install.writeState(pending));

    TreeRun run = install.run(L"Updater.exe", L"--apply");

    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u) << joinedLog(install.log());
    std::vector<std::string> failed = failures();
    ASSERT_FALSE(failed.empty()) << joinedLog(install.log());
    const std::string refused = toUtf8(L"FAILURE code=E_RECOVERY_SIGNATURE summary=下载的安装包签名校验失败，"
                                       L"发布者不可信或文件已被篡改 detail=installerPath=" +
                                       keptInstaller() + L"; feed=" + feed.url) +
                                "; trustResult=0x00000000; signer=Tarnix Impostor Publisher";
    EXPECT_EQ(failed[0], refused);
    EXPECT_TRUE(logHas(install.log(), acceptedLine)) << joinedLog(install.log());
    EXPECT_EQ(formatVersion(readExecutableVersion(install.appExe())), L"2.1.0");
    EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion, L"2.1.0");
    EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
}

}  // namespace
