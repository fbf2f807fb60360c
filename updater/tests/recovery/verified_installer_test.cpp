// fetchVerifiedInstaller against the HTTPS test feed: manifest, download into the recovery
// directory, checksum, the publisher's signature, and reuse of an installer that is already there
// and verified.
#include <windows.h>

#include <wintrust.h>

#include <gtest/gtest.h>

#include "fixtures/installer/installer_fixture.h"
#include "fixtures/testapp/package_fixture.h"
#include "recovery/installer_signature.h"
#include "recovery/recovery_test_support.h"
#include "recovery/verified_installer.h"

namespace {

const char acceptedLine[] = "The recovery installer is signed by the pinned publisher Tarnix Test Publisher.";

// A PE with data after its image, as a release installer carries its archive.
std::string unsignedInstaller() {
    return readFileBytes(testInstallerProgramPath).value_or(std::string()) + fillerBytes(300000, 5);
}

struct VerifiedInstaller : RecoveryTest {
    std::string installer;  // signed by the test publisher
    const std::wstring installerName = L"Tarnix AI Setup 2.1.0.exe";

    void SetUp() override {
        RecoveryTest::SetUp();
        if (!HasFatalFailure()) {
            installer = signedInstallerBytes(unsignedInstaller(), InstallerSigner::publisher);
            ASSERT_FALSE(installer.empty()) << "the feed server did not sign the installer";
        }
    }

    void useFeed(const std::wstring& feedUrl) {
        ASSERT_TRUE(writeFileBytes(joinPath(installRoot, L"updater.cfg"),
                                   "{\r\n  \"currentVersion\": \"2.0.0\",\r\n  \"updateFeedUrl\": \"" +
                                       toUtf8(feedUrl) + "\"\r\n}\r\n"));
    }

    // A feed publishing the installer under a manifest that names it with the given digest.
    void publishRelease(const PublishedFeed& feed, const std::string& sha512) {
        publishRelease(feed, sha512, installer);
    }
    void publishRelease(const PublishedFeed& feed, const std::string& sha512, const std::string& bytes) {
        ASSERT_TRUE(feed.publish(installerName, bytes));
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

struct PublisherCase {
    const char* what;
    InstallerSigner signer;
    bool changedAfterSigning;
    const wchar_t* trustResult;
    std::vector<std::wstring> signerNames;  // what the detail may name
};

// The server is compromised: the manifest's checksum matches whatever it serves.
TEST_F(VerifiedInstaller, installerNotSignedByAPinnedPublisherIsRefusedAndDeleted) {
    const PublisherCase cases[] = {
        {"unsigned", InstallerSigner::none, false, L"0x800B0100", {L""}},
        {"signed by another name", InstallerSigner::impostor, false, L"0x00000000", {testImpostorName}},
        // Wine finds no signer in a file whose digest is wrong; Windows may name the one it found.
        {"changed after signing", InstallerSigner::publisher, true, L"0x80096010", {L"", testPublisherName}},
    };
    for (const PublisherCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = signedInstallerBytes(unsignedInstaller(), c.signer);
        if (c.changedAfterSigning) {
            bytes = withOneByteChanged(bytes);
        }
        ASSERT_FALSE(bytes.empty());
        PublishedFeed feed(server);
        publishRelease(feed, sha512Base64(bytes), bytes);

        EXPECT_FALSE(fetchVerifiedInstaller(L"Tarnix AI Ltd;" + std::wstring(testPublisherName)));

        const FailureReport failure = lastFailure();
        EXPECT_EQ(failure.code, L"E_RECOVERY_SIGNATURE");
        EXPECT_EQ(failure.summary, L"下载的安装包签名校验失败，发布者不可信或文件已被篡改");
        const std::wstring detailStart = L"installerPath=" + installerPath() + L"; feed=" + feed.url +
                                         L"; trustResult=" + c.trustResult + L"; signer=";
        ASSERT_EQ(failure.detail.rfind(detailStart, 0), 0u) << toUtf8(failure.detail);
        const std::wstring signer = failure.detail.substr(detailStart.size());
        EXPECT_NE(std::find(c.signerNames.begin(), c.signerNames.end(), signer), c.signerNames.end())
            << toUtf8(signer);
        EXPECT_EQ(feed.requests().back(), installerTarget(feed));
        EXPECT_FALSE(fileExists(installerPath()));
        EXPECT_FALSE(fileExists(installerPath() + L".download"));
    }
    EXPECT_EQ(failureLines().size(), std::size(cases));
}

TEST_F(VerifiedInstaller, installerOfAPinnedPublisherIsAcceptedAndTheLogNamesIt) {
    PublishedFeed feed(server);
    publishRelease(feed, sha512Base64(installer));

    ASSERT_TRUE(fetchVerifiedInstaller(L"Tarnix AI Ltd;" + std::wstring(testPublisherName)))
        << toUtf8(lastFailure().code + L" " + lastFailure().detail);

    EXPECT_TRUE(readFileBytes(installerPath()) == installer);
    EXPECT_TRUE(hasLine(logMessages(), acceptedLine));
    EXPECT_TRUE(failureLines().empty());
}

// A compromised server and a changed copy in the recovery directory agree on the checksum; only
// the signature tells, and the copy is not reused.
TEST_F(VerifiedInstaller, keptInstallerThatFailsThePublisherCheckIsDownloadedAgain) {
    const std::string changed = withOneByteChanged(installer);
    ASSERT_FALSE(changed.empty());
    PublishedFeed feed(server);
    publishRelease(feed, sha512Base64(changed), changed);
    ASSERT_TRUE(writeFileBytes(installerPath(), changed));

    EXPECT_FALSE(fetchVerifiedInstaller(testPublisherName));

    const std::string keptLine =
        "The kept recovery installer is not signed by a pinned publisher (trustResult=0x80096010; signer=";
    std::vector<std::string> log = logMessages();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [&](const std::string& line) { return line.rfind(keptLine, 0) == 0; }),
              1)
        << testing::PrintToString(log);
    EXPECT_EQ(feed.requests(), (std::vector<std::string>{feed.target("latest.yml"), installerTarget(feed)}));
    EXPECT_EQ(lastFailure().code, L"E_RECOVERY_SIGNATURE");
    EXPECT_EQ(failureLines().size(), 1u);
    EXPECT_FALSE(fileExists(installerPath()));
}

TEST_F(VerifiedInstaller, keptInstallerOfAPinnedPublisherIsReused) {
    PublishedFeed feed(server);
    publishRelease(feed, sha512Base64(installer));
    ASSERT_TRUE(writeFileBytes(installerPath(), installer));

    ASSERT_TRUE(fetchVerifiedInstaller(testPublisherName));

    EXPECT_EQ(feed.requests(), std::vector<std::string>{feed.target("latest.yml")});
    EXPECT_TRUE(hasLine(logMessages(), acceptedLine));
}

// What a test build may do: then any installer with the right checksum passes, and each
// recovery says once that nothing was checked.
TEST_F(VerifiedInstaller, withoutPinnedPublishersNoSignatureIsCheckedAndEachFetchSaysSo) {
    const std::string unsignedBytes = unsignedInstaller();
    PublishedFeed feed(server);
    publishRelease(feed, sha512Base64(unsignedBytes), unsignedBytes);
    const std::string skipLine =
        "This build pins no installer publisher; the recovery installer's signature is not checked.";

    ASSERT_TRUE(fetchVerifiedInstaller(L"")) << toUtf8(lastFailure().code + L" " + lastFailure().detail);
    std::vector<std::string> log = logMessages();
    EXPECT_EQ(std::count(log.begin(), log.end(), skipLine), 1);

    ASSERT_TRUE(fetchVerifiedInstaller(L""));  // the kept one, reused
    log = logMessages();
    EXPECT_EQ(std::count(log.begin(), log.end(), skipLine), 2);
    EXPECT_EQ(feed.requests().size(), 3u);
    EXPECT_TRUE(readFileBytes(installerPath()) == unsignedBytes);
    EXPECT_TRUE(failureLines().empty());
}

struct PinCase {
    std::int32_t trustResult;
    const wchar_t* signer;
    const wchar_t* pinned;
    bool accepted;
};

TEST(PinnedPublisher, onlyAValidSignatureByOneOfThePinnedNamesExactlyIsAccepted) {
    const PinCase cases[] = {
        {0, L"Tarnix Test Publisher", L"Tarnix Test Publisher", true},
        {0, L"B", L"A;B;C", true},
        {0, L"C", L"A;B;C", true},
        {0, L"\u5854\u5c3c\u514b\u65af", L"Tarnix AI Ltd;\u5854\u5c3c\u514b\u65af", true},
        {0, L"tarnix test publisher", L"Tarnix Test Publisher", false},
        {0, L"Tarnix Test", L"Tarnix Test Publisher", false},
        {0, L"Tarnix Test Publisher", L"Tarnix Test Publisher Ltd", false},
        {0, L"A;B", L"A;B", false},
        {0, L"", L"A;;B", false},
        {0, L"A", L"", false},
        {static_cast<std::int32_t>(TRUST_E_NOSIGNATURE), L"A", L"A", false},
        {static_cast<std::int32_t>(TRUST_E_BAD_DIGEST), L"A", L"A", false},
    };
    for (const PinCase& c : cases) {
        EXPECT_EQ(isPinnedPublisher(InstallerSignature{c.trustResult, c.signer}, c.pinned), c.accepted)
            << toUtf8(c.signer) << " against " << toUtf8(c.pinned);
    }
}

TEST(PinnedPublisher, trustResultIsShownAsEightHexadecimalDigits) {
    EXPECT_EQ(trustResultText(0), L"0x00000000");
    EXPECT_EQ(trustResultText(static_cast<std::int32_t>(TRUST_E_NOSIGNATURE)), L"0x800B0100");
    EXPECT_EQ(trustResultText(0x1a2b), L"0x00001A2B");
}

}  // namespace
