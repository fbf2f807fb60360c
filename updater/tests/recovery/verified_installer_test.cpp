// fetchVerifiedInstaller against the HTTPS test feed: manifest, download into the recovery
// directory, checksum, and reuse of an installer that is already there and verified.
#include <gtest/gtest.h>

#include "fixtures/testapp/package_fixture.h"
#include "recovery/recovery_test_support.h"
#include "recovery/verified_installer.h"

namespace {

struct VerifiedInstaller : RecoveryTest {
    const std::string installer = fillerBytes(300000, 5);
    const std::wstring installerName = L"Tarnix AI Setup 2.1.0.exe";

    void useFeed(const std::wstring& feedUrl) {
        ASSERT_TRUE(writeFileBytes(joinPath(installRoot, L"updater.cfg"),
                                   "{\r\n  \"currentVersion\": \"2.0.0\",\r\n  \"updateFeedUrl\": \"" +
                                       toUtf8(feedUrl) + "\"\r\n}\r\n"));
    }

    // A feed publishing the installer under a manifest that names it with the given digest.
    void publishRelease(const PublishedFeed& feed, const std::string& sha512) {
        ASSERT_TRUE(feed.publish(installerName, installer));
        ASSERT_TRUE(feed.publish(L"latest.yml", releaseManifest("2.1.0", toUtf8(installerName), sha512)));
        useFeed(feed.url);
    }

    std::wstring installerPath() const { return joinPath(recoveryDirectory(), installerName); }
    std::string installerTarget(const PublishedFeed& feed) const {
        return feed.target("Tarnix%20AI%20Setup%202.1.0.exe");
    }
};

TEST_F(VerifiedInstaller, downloadsAndVerifiesIntoTheRecoveryDirectory) {
    PublishedFeed feed(server);
    publishRelease(feed, sha512Base64(installer));

    std::optional<RecoveryPackage> package = fetchVerifiedInstaller();

    ASSERT_TRUE(package) << toUtf8(lastFailure().code + L" " + lastFailure().detail);
    EXPECT_EQ(package->version, L"2.1.0");
    EXPECT_EQ(package->path, installerName);
    EXPECT_EQ(package->sha512, widen(sha512Base64(installer)));
    EXPECT_EQ(package->installerPath, installerPath());
    EXPECT_TRUE(readFileBytes(installerPath()) == installer);
    EXPECT_EQ(feed.requests(), (std::vector<std::string>{feed.target("latest.yml"), installerTarget(feed)}));
    EXPECT_TRUE(failureLines().empty());
}

TEST_F(VerifiedInstaller, verifiedInstallerAlreadyThereIsNotDownloadedAgain) {
    PublishedFeed feed(server);
    publishRelease(feed, sha512Base64(installer));
    ASSERT_TRUE(writeFileBytes(installerPath(), installer));

    std::optional<RecoveryPackage> package = fetchVerifiedInstaller();

    ASSERT_TRUE(package);
    EXPECT_EQ(package->installerPath, installerPath());
    EXPECT_EQ(feed.requests(), std::vector<std::string>{feed.target("latest.yml")});
}

TEST_F(VerifiedInstaller, installerThereThatFailsVerificationIsReplaced) {
    PublishedFeed feed(server);
    publishRelease(feed, sha512Base64(installer));
    ASSERT_TRUE(writeFileBytes(installerPath(), "an older or damaged installer"));

    ASSERT_TRUE(fetchVerifiedInstaller());

    EXPECT_TRUE(readFileBytes(installerPath()) == installer);
    EXPECT_EQ(feed.requests().back(), installerTarget(feed));
}

TEST_F(VerifiedInstaller, checksumMismatchDeletesTheDownload) {
    PublishedFeed feed(server);
    publishRelease(feed, sha512Base64(installer + "other"));

    EXPECT_FALSE(fetchVerifiedInstaller());

    expectOnlyFailure(L"E_RECOVERY_CHECKSUM", L"installerPath=" + installerPath() + L"; feed=" + feed.url);
    EXPECT_EQ(lastFailure().summary, L"下载的安装包校验失败，文件可能不完整或 latest.yml 与安装包不匹配");
    EXPECT_EQ(feed.requests().back(), installerTarget(feed));
    EXPECT_FALSE(fileExists(installerPath()));
    EXPECT_FALSE(fileExists(installerPath() + L".download"));
}

TEST_F(VerifiedInstaller, hexadecimalDigestNeverMatches) {
    PublishedFeed feed(server);
    publishRelease(feed, sha512Hex(installer));

    EXPECT_FALSE(fetchVerifiedInstaller());

    EXPECT_EQ(lastFailure().code, L"E_RECOVERY_CHECKSUM");
    EXPECT_EQ(feed.requests().back(), installerTarget(feed)) << "downloaded before it was rejected";
    EXPECT_FALSE(fileExists(installerPath()));
}

// Windows reports the cut (E_RECOVERY_READ); Wine's WinHTTP ends the body quietly and the
// checksum rejects it. Either way no installer is left to be run.
TEST_F(VerifiedInstaller, installerCutOffMidDownloadIsNeverKept) {
    PublishedFeed feed(server);
    publishRelease(feed, sha512Base64(installer));
    ASSERT_TRUE(feed.cutOff(installerName, 100000));

    EXPECT_FALSE(fetchVerifiedInstaller());

    EXPECT_TRUE(lastFailure().code == L"E_RECOVERY_READ" || lastFailure().code == L"E_RECOVERY_CHECKSUM")
        << toUtf8(lastFailure().code);
    EXPECT_EQ(feed.requests().back(), installerTarget(feed));
    EXPECT_FALSE(fileExists(installerPath()));
    EXPECT_FALSE(fileExists(installerPath() + L".download"));
    EXPECT_EQ(failureLines().size(), 1u);
}

TEST_F(VerifiedInstaller, invalidManifestsAreRefusedNamingTheFeed) {
    const std::string valid = releaseManifest("2.1.0", "Setup.exe", sha512Base64(installer));
    const std::string manifests[] = {
        "\xEF\xBB\xBF" "version: 2.1.0\npath: Setup.exe\nsha512: " + sha512Base64(installer) + "\n",
        "version: 2.1.0\nfiles:\n  - url: Setup.exe\n    sha512: " + sha512Base64(installer) + "\n  path: Setup.exe\n",
        valid + "path: ..\n",
        "version: 2.1.0\npath: Setup\xFF.exe\nsha512: abc\n",  // not UTF-8
        "",
    };
    for (const std::string& manifest : manifests) {
        PublishedFeed feed(server);
        ASSERT_TRUE(feed.publish(L"latest.yml", manifest));
        useFeed(feed.url + L"//");
        EXPECT_FALSE(fetchVerifiedInstaller());
        EXPECT_EQ(lastFailure().code, L"E_RECOVERY_MANIFEST");
        EXPECT_EQ(lastFailure().summary, L"服务器上的 latest.yml 格式无效或缺少 version/path/sha512");
        EXPECT_EQ(lastFailure().detail, L"feed=" + feed.url + L"//");
        EXPECT_EQ(feed.requests(), std::vector<std::string>{feed.target("latest.yml")});
    }
    EXPECT_EQ(failureLines().size(), std::size(manifests));
}

TEST_F(VerifiedInstaller, unreachableFeedIsLoggedAndItsFailureKept) {
    const std::wstring feed = L"https://127.0.0.1:" + std::to_wstring(closedLoopbackPort()) + L"/release/latest";
    useFeed(feed);

    EXPECT_FALSE(fetchVerifiedInstaller());

    expectOnlyFailure(L"E_RECOVERY_REQUEST", lastFailure().detail);
    EXPECT_EQ(lastFailure().detail.rfind(L"url=" + feed + L"/latest.yml; Win32=", 0), 0u);
    EXPECT_TRUE(hasLine(logMessages(), "Online recovery could not download latest.yml from " + toUtf8(feed)));
}

TEST_F(VerifiedInstaller, withoutAConfiguredFeedTheBuiltInOneIsAsked) {
    ASSERT_TRUE(writeFileBytes(joinPath(installRoot, L"updater.cfg"),
                               "{\r\n  \"currentVersion\": \"2.0.0\",\r\n  \"updateFeedUrl\": \"\"\r\n}\r\n"));
    EXPECT_FALSE(fetchVerifiedInstaller());
    EXPECT_TRUE(hasLine(logMessages(), "Online recovery could not download latest.yml from " + toUtf8(testDefaultFeedUrl)));
}

TEST_F(VerifiedInstaller, recoveryDirectoryThatCannotBeCreated) {
    PublishedFeed feed(server);
    publishRelease(feed, sha512Base64(installer));
    ASSERT_TRUE(writeFileBytes(joinPath(localAppData, L"tarnix-updater"), "a file where a directory belongs"));

    EXPECT_FALSE(fetchVerifiedInstaller());

    EXPECT_EQ(lastFailure().code, L"E_RECOVERY_DIR");
    EXPECT_EQ(lastFailure().summary, L"无法创建本地恢复下载目录");
    EXPECT_EQ(lastFailure().detail.rfind(L"directory=" + recoveryDirectory() + L"; Win32=", 0), 0u)
        << toUtf8(lastFailure().detail);
    EXPECT_EQ(failureLines().size(), 1u);
}

}  // namespace
