// downloadUrl against the HTTPS test feed on 127.0.0.1, with WinHTTP's certificate validation on.
#include <gtest/gtest.h>

#include "fixtures/testapp/package_fixture.h"
#include "recovery/https_download.h"
#include "recovery/recovery_test_support.h"

namespace {

// Tests use two kinds of address: a PublishedFeed serves files and records the requests it gets,
// while cannedUrl() addresses ready-made answers of the same server, such as a body of a given
// size or a given status.
struct HttpsDownload : RecoveryTest {
    std::wstring cannedUrl(const std::wstring& target) const { return trustedUrl(server, L"/_/" + target); }
};

TEST_F(HttpsDownload, bodyArrivesInMemoryWithTheRecoveryUserAgent) {
    PublishedFeed feed(server);
    const std::string body = fillerBytes(200000, 7);
    ASSERT_TRUE(feed.publish(L"latest.yml", body));
    // Filled beforehand to show that the download replaces the content instead of appending to it.
    std::string buffer = "left over";

    ASSERT_TRUE(downloadUrl(feed.url + L"/latest.yml", std::nullopt, &buffer)) << toUtf8(lastFailure().detail);

    // Compared inside EXPECT_TRUE so that a mismatch does not print 200000 bytes.
    EXPECT_TRUE(buffer == body);
    EXPECT_EQ(feed.userAgents(), std::vector<std::string>{"Tarnix-Update-Recovery/2.0"});
    EXPECT_TRUE(failureLines().empty());
}

TEST_F(HttpsDownload, pathAndQueryAreRequestedTogether) {
    std::string buffer;
    ASSERT_TRUE(downloadUrl(cannedUrl(L"echo?channel=stable&arch=x64"), std::nullopt, &buffer)) << toUtf8(lastFailure().detail);
    // The answer is the request target as the server saw it, so a dropped or separately encoded
    // query would show.
    EXPECT_EQ(buffer, "/_/echo?channel=stable&arch=x64");
}

TEST_F(HttpsDownload, fileIsCommittedUnderItsNameOnlyWhenComplete) {
    PublishedFeed feed(server);
    // That is 196625 bytes, a length that is no multiple of 64 KiB, so the end of the body is an
    // uneven remainder.
    const std::string body = fillerBytes(3 * 65536 + 17, 3);  // more than the in-memory limit applies to
    ASSERT_TRUE(feed.publish(L"Setup.exe", body));
    const std::wstring destination = joinPath(temp.path, L"Setup.exe");
    ASSERT_TRUE(writeFileBytes(destination, "an older installer"));

    ASSERT_TRUE(downloadUrl(feed.url + L"/Setup.exe", destination, nullptr)) << toUtf8(lastFailure().detail);

    EXPECT_TRUE(readFileBytes(destination) == body);
    // The body is collected under the .download name and then moved over the older file, so
    // nothing remains under that name.
    EXPECT_FALSE(fileExists(destination + L".download"));
}

TEST_F(HttpsDownload, redirectWithinHttpsIsFollowed) {
    PublishedFeed feed(server);
    ASSERT_TRUE(feed.publish(L"latest.yml", "moved"));
    std::string buffer;
    // The part after redirect-https/ names the feed file the server redirects to.
    ASSERT_TRUE(downloadUrl(cannedUrl(L"redirect-https/" + feed.name + L"/latest.yml"), std::nullopt, &buffer));
    EXPECT_EQ(buffer, "moved");
}

TEST_F(HttpsDownload, emptyBodyGivesAnEmptyBufferAndAnEmptyFile) {
    std::string buffer = "left over";
    ASSERT_TRUE(downloadUrl(cannedUrl(L"empty"), std::nullopt, &buffer));
    EXPECT_EQ(buffer, "");

    const std::wstring destination = joinPath(temp.path, L"empty.bin");
    ASSERT_TRUE(downloadUrl(cannedUrl(L"empty"), destination, nullptr));
    // The comparison also proves that the file exists, since a missing one would yield no string
    // at all.
    EXPECT_EQ(readFileBytes(destination), std::string());
}

// The limit is inclusive: 2 * 1024 * 1024 = 2097152 bytes still pass. A chunked answer does not
// announce its length, so there the size shows only while reading.
TEST_F(HttpsDownload, inMemoryBodyMayHoldExactlyTwoMebibytes) {
    for (const wchar_t* kind : {L"bytes/", L"chunked-bytes/"}) {
        std::string buffer;
        EXPECT_TRUE(downloadUrl(cannedUrl(kind + std::to_wstring(2097152)), std::nullopt, &buffer)) << kind;
        EXPECT_EQ(buffer.size(), 2097152u) << kind;
    }
    EXPECT_TRUE(failureLines().empty());
}

// Together with the test above this pins the limit from both sides.
TEST_F(HttpsDownload, oneByteMoreThanTwoMebibytesInMemoryIsRefused) {
    const std::wstring url = cannedUrl(L"bytes/2097153");
    std::string buffer;
    EXPECT_FALSE(downloadUrl(url, std::nullopt, &buffer));
    expectOnlyFailure(L"E_RECOVERY_MANIFEST_SIZE", L"url=" + url);
    EXPECT_EQ(lastFailure().summary, L"更新清单大小异常");
}

// The limit guards bodies held only in memory; with a destination given, the same 2097153 bytes
// arrive in both places.
TEST_F(HttpsDownload, theLimitDoesNotApplyWhenTheBodyAlsoGoesToAFile) {
    const std::wstring destination = joinPath(temp.path, L"big.bin");
    std::string buffer;
    ASSERT_TRUE(downloadUrl(cannedUrl(L"bytes/2097153"), destination, &buffer));
    EXPECT_EQ(buffer.size(), 2097153u);
    EXPECT_TRUE(readFileBytes(destination) == buffer);
}

TEST_F(HttpsDownload, plainHttpIsRefusedBeforeAnyConnection) {
    PublishedFeed feed(server);
    // The address points at the server's real plain listener, so a connection would succeed and
    // appear in feed.requests().
    const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(server.plainPort) + L"/" + feed.name + L"/latest.yml";
    std::string buffer;
    EXPECT_FALSE(downloadUrl(url, std::nullopt, &buffer));
    expectOnlyFailure(L"E_RECOVERY_URL", L"url=" + url);
    EXPECT_EQ(lastFailure().summary, L"更新地址格式无效");
    EXPECT_TRUE(feed.requests().empty());
}

TEST_F(HttpsDownload, textThatIsNoUrlIsRefusedWithTheSystemsReason) {
    std::string buffer;
    EXPECT_FALSE(downloadUrl(L"release feed", std::nullopt, &buffer));
    EXPECT_EQ(lastFailure().code, L"E_RECOVERY_URL");
    // Only the beginning is compared, as the error after it is the system's.
    EXPECT_EQ(lastFailure().detail.rfind(L"url=release feed; Win32=", 0), 0u) << toUtf8(lastFailure().detail);
    EXPECT_EQ(failureLines().size(), 1u);
}

TEST_F(HttpsDownload, answersOutside2xxAreRefusedWithTheirStatus) {
    // Besides the usual errors this includes 304, which is no error in HTTP but brings no body to
    // download.
    const unsigned statuses[] = {404, 304, 500};
    for (unsigned status : statuses) {
        const std::wstring url = cannedUrl(L"status/" + std::to_wstring(status));
        std::string buffer;
        EXPECT_FALSE(downloadUrl(url, std::nullopt, &buffer)) << status;
        EXPECT_EQ(lastFailure().code, L"E_RECOVERY_HTTP_STATUS");
        EXPECT_EQ(lastFailure().summary, L"更新服务器没有返回可下载文件");
        EXPECT_EQ(lastFailure().detail, L"url=" + url + L"; HTTP status=" + std::to_wstring(status));
    }
    // Failure lines add up over the loop, one for each status.
    EXPECT_EQ(failureLines().size(), std::size(statuses));
}

// Windows answers with the 302 itself (E_RECOVERY_HTTP_STATUS); Wine's WinHTTP fails the request
// (E_RECOVERY_REQUEST). Either way the plain listener, which would serve the file, is never asked.
TEST_F(HttpsDownload, redirectToPlainHttpIsNotFollowed) {
    PublishedFeed feed(server);
    ASSERT_TRUE(feed.publish(L"latest.yml", "version: 1.0.0"));
    const std::wstring url = cannedUrl(L"redirect-http/" + feed.name + L"/latest.yml");
    std::string buffer;
    EXPECT_FALSE(downloadUrl(url, std::nullopt, &buffer));
    const FailureReport failure = lastFailure();
    EXPECT_TRUE(failure.detail == L"url=" + url + L"; HTTP status=302" ||
                (failure.code == L"E_RECOVERY_REQUEST" && failure.detail.rfind(L"url=" + url + L"; Win32=", 0) == 0))
        << toUtf8(failure.code + L" " + failure.detail);
    EXPECT_EQ(buffer, "");
    EXPECT_TRUE(feed.requests().empty()) << "the plain listener was reached";
    EXPECT_EQ(failureLines().size(), 1u);
}

// The status is judged before the destination is touched, so a refused answer costs neither the
// existing file nor leaves a .download file.
TEST_F(HttpsDownload, failedStatusLeavesAnInstallerAlreadyThereUntouched) {
    const std::wstring destination = joinPath(temp.path, L"Setup.exe");
    ASSERT_TRUE(writeFileBytes(destination, "a verified installer"));
    EXPECT_FALSE(downloadUrl(cannedUrl(L"status/404"), destination, nullptr));
    EXPECT_EQ(readFileBytes(destination), std::string("a verified installer"));
    EXPECT_FALSE(fileExists(destination + L".download"));
}

TEST_F(HttpsDownload, certificateOfAnUntrustedAuthorityIsRefused) {
    PublishedFeed feed(server);
    ASSERT_TRUE(feed.publish(L"latest.yml", "version: 1.0.0"));
    // The feed file exists and only the port differs from a working address, which leaves the
    // certificate as the reason for the refusal.
    const std::wstring url =
        L"https://127.0.0.1:" + std::to_wstring(server.untrustedPort) + L"/" + feed.name + L"/latest.yml";
    std::string buffer;
    EXPECT_FALSE(downloadUrl(url, std::nullopt, &buffer));
    EXPECT_EQ(lastFailure().code, L"E_RECOVERY_REQUEST");
    EXPECT_EQ(lastFailure().detail.rfind(L"url=" + url + L"; Win32=", 0), 0u) << toUtf8(lastFailure().detail);
    EXPECT_EQ(buffer, "");
    EXPECT_EQ(failureLines().size(), 1u);
}

TEST_F(HttpsDownload, serverThatIsDownFailsTheRequest) {
    // Nothing listens on this port, so the request fails before there is any HTTP status.
    const std::wstring url = L"https://127.0.0.1:" + std::to_wstring(closedLoopbackPort()) + L"/release/latest.yml";
    std::string buffer;
    EXPECT_FALSE(downloadUrl(url, std::nullopt, &buffer));
    EXPECT_EQ(lastFailure().code, L"E_RECOVERY_REQUEST");
    EXPECT_EQ(lastFailure().summary, L"更新服务器请求失败，可能是网络中断、代理限制或 HTTPS 证书异常");
    EXPECT_EQ(lastFailure().detail.rfind(L"url=" + url + L"; Win32=", 0), 0u) << toUtf8(lastFailure().detail);
}

TEST_F(HttpsDownload, destinationInAMissingDirectoryCannotBeCreated) {
    const std::wstring destination = joinPath(temp.path, L"missing\\Setup.exe");
    EXPECT_FALSE(downloadUrl(cannedUrl(L"bytes/10"), destination, nullptr));
    // The path reported is the .download name, because that is the file created first.
    expectOnlyFailure(L"E_RECOVERY_FILE_CREATE", L"path=" + destination + L".download");
}

TEST_F(HttpsDownload, destinationThatCannotBeReplacedKeepsThePartialFile) {
    const std::wstring destination = joinPath(temp.path, L"Setup.exe");
    // A directory under the destination's name lets the download finish but blocks the final move.
    ASSERT_TRUE(CreateDirectoryW(destination.c_str(), nullptr));
    EXPECT_FALSE(downloadUrl(cannedUrl(L"bytes/10"), destination, nullptr));
    EXPECT_EQ(lastFailure().code, L"E_RECOVERY_FILE_COMMIT");
    EXPECT_EQ(lastFailure().detail.rfind(L"path=" + destination + L"; Win32=", 0), 0u) << toUtf8(lastFailure().detail);
    EXPECT_EQ(failureLines().size(), 1u);
    // All ten bytes had arrived, and they stay under the .download name when only the move fails.
    EXPECT_EQ(readFileBytes(destination + L".download"), std::string("ABCDEFGHIJ"));
}

// A probe is asked at each file step: 0 lets the step go ahead, any other value is the Win32 error
// it fails with.
std::uint32_t failFlush(DownloadFileStep step) {
    return step == DownloadFileStep::flush ? ERROR_DISK_FULL : 0;
}

// Only write steps reach the counter, because && stops at other steps. The counter lives as long
// as the process, so the probe fails one write in total and serves a single test.
std::uint32_t failSecondWrite(DownloadFileStep step) {
    static int writes = 0;
    return step == DownloadFileStep::write && ++writes == 2 ? ERROR_DISK_FULL : 0;
}

// The probe is a global setting, so the destructor removes it even when an ASSERT leaves the test
// early; otherwise later downloads would fail as well.
struct FaultProbeScope {
    explicit FaultProbeScope(DownloadFaultProbe probe) { setDownloadFaultProbe(probe); }
    ~FaultProbeScope() { setDownloadFaultProbe(nullptr); }
};

// A file that may not have reached the disk is never committed, and the failure says so rather
// than leaving an older report to be shown.
TEST_F(HttpsDownload, failedFlushIsReportedAndNothingIsCommitted) {
    FaultProbeScope probe(failFlush);
    const std::wstring destination = joinPath(temp.path, L"Setup.exe");
    ASSERT_TRUE(writeFileBytes(destination, "a verified installer"));
    EXPECT_FALSE(downloadUrl(cannedUrl(L"bytes/10"), destination, nullptr));
    EXPECT_EQ(lastFailure().code, L"E_RECOVERY_FILE_COMMIT");
    // 112 is ERROR_DISK_FULL, the value failFlush() returns. The path is the .download name,
    // unlike a failed move, which names the destination.
    EXPECT_EQ(lastFailure().detail.rfind(L"path=" + destination + L".download; Win32=112", 0), 0u)
        << toUtf8(lastFailure().detail);
    EXPECT_EQ(failureLines().size(), 1u);
    // After a failed flush the partial file is removed, whereas a failed move keeps it.
    EXPECT_FALSE(fileExists(destination + L".download"));
    EXPECT_EQ(readFileBytes(destination), std::string("a verified installer"));
}

// After a failed write the rest of the body is not written; the incomplete file is committed and
// left to the checksum, which rejects it.
TEST_F(HttpsDownload, failedWriteCommitsAnIncompleteFile) {
    FaultProbeScope probe(failSecondWrite);
    const std::wstring destination = joinPath(temp.path, L"Setup.exe");
    // The call still reports success, so its result alone does not prove that the file is
    // complete.
    EXPECT_TRUE(downloadUrl(cannedUrl(L"bytes/300000"), destination, nullptr));
    std::optional<std::string> written = readFileBytes(destination);
    ASSERT_TRUE(written);
    // The first write went through and the second did not, so the size lies strictly between
    // nothing and the full 300000 bytes.
    EXPECT_GT(written->size(), 0u);
    EXPECT_LT(written->size(), 300000u);
}

}  // namespace
