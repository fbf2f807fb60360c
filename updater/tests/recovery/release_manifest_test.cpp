// Feed URLs, the latest.yml reader and the SHA-512 check of the installer.
#include <gtest/gtest.h>

#include "fixtures/feed/feed_fixture.h"
#include "fixtures/testapp/package_fixture.h"
#include "frame/paths.h"
#include "frame/text.h"
#include "recovery/release_manifest.h"
#include "recovery/sha512_digest.h"
#include "support/support.h"

namespace {

struct JoinCase {
    const wchar_t* feed;
    const wchar_t* path;
    const wchar_t* url;
};

TEST(JoinFeedUrl, feedIsADirectoryAndTheNameIsPercentEncoded) {
    const JoinCase cases[] = {
        {L"https://h/release/latest", L"latest.yml", L"https://h/release/latest/latest.yml"},
        {L"https://h/release/latest/", L"latest.yml", L"https://h/release/latest/latest.yml"},
        {L"https://h/release/latest///", L"latest.yml", L"https://h/release/latest/latest.yml"},
        {L"https://h/r", L"Tarnix AI Setup 2.0.0.exe", L"https://h/r/Tarnix%20AI%20Setup%202.0.0.exe"},
        {L"https://h/r", L"a-b_c.d~e", L"https://h/r/a-b_c.d~e"},
        {L"https://h/r", L"win/x%y+z", L"https://h/r/win%2Fx%25y%2Bz"},
        {L"https://h/r", L"\u5b89\u88c5.exe", L"https://h/r/%E5%AE%89%E8%A3%85.exe"},
    };
    for (const JoinCase& c : cases) {
        EXPECT_EQ(joinFeedUrl(c.feed, c.path), c.url) << toUtf8(c.feed) << " " << toUtf8(c.path);
    }
}

std::optional<ReleaseManifest> parse(const std::wstring& text) {
    return parseReleaseManifest(text);
}

TEST(ReleaseManifestReader, readsTheTopLevelKeysOfAnElectronBuilderManifest) {
    std::optional<ReleaseManifest> manifest = parse(
        L"version: 2.1.0\n"
        L"files:\n"
        L"  - url: Other.exe\n"
        L"    sha512: nested\n"
        L"path: Tarnix AI Setup 2.1.0.exe\n"
        L"# sha512: commented\n"
        L"sha512: q1c0xC1gJ5wZ+8dQ==\n"
        L"releaseDate: '2026-01-01T00:00:00.000Z'\n");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->version, L"2.1.0");
    EXPECT_EQ(manifest->path, L"Tarnix AI Setup 2.1.0.exe");
    EXPECT_EQ(manifest->sha512, L"q1c0xC1gJ5wZ+8dQ==");
}

TEST(ReleaseManifestReader, quotedValuesKeepWhatIsInsideAndLaterKeysWin) {
    std::optional<ReleaseManifest> manifest = parse(
        L"version: '1.0.0'\n"
        L"path : \"First.exe\"\n"
        L"path: \"Tarnix AI Setup.exe\"\n"
        L"  sha512: indented\n"
        L"sha512:\"q1c0\\\\xC1\\\"gJ5\"  \n"
        L"no colon here\n");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->version, L"1.0.0");
    EXPECT_EQ(manifest->path, L"Tarnix AI Setup.exe");
    EXPECT_EQ(manifest->sha512, L"q1c0\\\\xC1\\\"gJ5");
}

TEST(ReleaseManifestReader, crLfParsesLikeLf) {
    const std::wstring lf = L"version: 3.0.0.1\npath: Setup.exe\nsha512: abc\n";
    std::wstring crlf;
    for (wchar_t c : lf) {
        crlf += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
    }
    std::optional<ReleaseManifest> a = parse(lf);
    std::optional<ReleaseManifest> b = parse(crlf);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->version, b->version);
    EXPECT_EQ(a->path, b->path);
    EXPECT_EQ(a->sha512, b->sha512);
}

TEST(ReleaseManifestReader, invalidManifests) {
    const wchar_t* texts[] = {
        L"",
        L"files:\n  - url: Setup.exe\n    sha512: abc\n  path: Setup.exe\n  sha512: abc\nversion: 1.0.0\n",
        L"version: 1.2.3-beta.1\npath: Setup.exe\nsha512: abc\n",
        L"version: v1.2.3\npath: Setup.exe\nsha512: abc\n",
        L"version: 1.2\npath: Setup.exe\nsha512: abc\n",
        L"version: 1.2.3.\npath: Setup.exe\nsha512: abc\n",
        L"version: 65536.0.0\npath: Setup.exe\nsha512: abc\n",
        L"version: 1.0.0\npath: win/Setup.exe\nsha512: abc\n",
        L"version: 1.0.0\npath: win\\Setup.exe\nsha512: abc\n",
        L"version: 1.0.0\npath: C:\\Setup.exe\nsha512: abc\n",
        L"version: 1.0.0\npath: C:Setup.exe\nsha512: abc\n",
        L"version: 1.0.0\npath: .\nsha512: abc\n",
        L"version: 1.0.0\npath: ..\nsha512: abc\n",
        L"version: 1.0.0\npath: ''\nsha512: abc\n",
        L"version: 1.0.0\npath: Setup.exe\nsha512: ''\n",
        L"version: 1.0.0\npath: Setup.exe\n",
        // Names Windows would read as another file: an alternate stream, stripped trailing dots.
        L"version: 1.0.0\npath: Setup.exe:payload\nsha512: abc\n",
        L"version: 1.0.0\npath: Setup.exe.\nsha512: abc\n",
        L"version: 1.0.0\npath: Setup?.exe\nsha512: abc\n",
        // Device names open a device, not a file, whatever extension follows.
        L"version: 1.0.0\npath: NUL\nsha512: abc\n",
        L"version: 1.0.0\npath: con.exe\nsha512: abc\n",
        L"version: 1.0.0\npath: COM1.exe\nsha512: abc\n",
        L"version: 1.0.0\npath: Lpt3\nsha512: abc\n",
        L"version: 1.0.0\npath: AUX .exe\nsha512: abc\n",
    };
    for (const wchar_t* text : texts) {
        EXPECT_FALSE(parse(text)) << toUtf8(text);
    }
}

TEST(ReleaseManifestReader, byteOrderMarkBecomesPartOfTheFirstKey) {
    EXPECT_FALSE(parse(L"\uFEFFversion: 1.0.0\npath: Setup.exe\nsha512: abc\n"));
    std::optional<ReleaseManifest> manifest = parse(L"\uFEFF# latest\nversion: 1.0.0\npath: Setup.exe\nsha512: abc\n");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->version, L"1.0.0");
}

struct Sha512Test : testing::Test {
    TempDirectory temp;
    std::wstring file(const std::string& bytes) {
        std::wstring path = joinPath(temp.path, L"installer-" + std::to_wstring(bytes.size()) + L".exe");
        EXPECT_TRUE(writeFileBytes(path, bytes));
        return path;
    }
};

TEST_F(Sha512Test, matchesTheBase64DigestAcrossBlockBoundaries) {
    for (std::uint64_t size : {0ull, 1ull, 1048576ull, 1048577ull, 3145728ull}) {
        std::string bytes = fillerBytes(size, 11);
        EXPECT_TRUE(verifySha512(file(bytes), widen(sha512Base64(bytes)))) << size;
    }
}

TEST_F(Sha512Test, refusesEveryOtherFileOrText) {
    const std::string bytes = fillerBytes(5000, 2);
    const std::wstring path = file(bytes);
    const std::string right = sha512Base64(bytes);
    std::string otherBytes = bytes;
    otherBytes[4999] ^= 1;

    EXPECT_FALSE(verifySha512(path, widen(sha512Base64(otherBytes))));
    EXPECT_FALSE(verifySha512(path, widen(right.substr(0, 40))));  // a shorter digest
    EXPECT_FALSE(verifySha512(path, L"not base64 at all!"));
    EXPECT_FALSE(verifySha512(joinPath(temp.path, L"missing.exe"), widen(right)));
    // The right digest in hexadecimal: valid base64 characters, but 96 bytes once decoded.
    EXPECT_FALSE(verifySha512(path, widen(sha512Hex(bytes))));
}

}  // namespace
