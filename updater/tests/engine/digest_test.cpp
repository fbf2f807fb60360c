/*
 * Checks that a file is accepted only when its SHA-256 equals an expected hexadecimal text, and
 * that the digest built in for the runtime DLL fits the test copy of that DLL. Known contents are
 * written to a temporary directory and verified against fixed digests. Malformed digests and
 * unreadable files must give a plain false, so callers need no separate error path.
 */
#include <gtest/gtest.h>

#include <cwctype>

#include "engine/file_digest.h"
#include "engine/runtime_dll.h"
#include "engine_test_support.h"

namespace {

std::wstring upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// Digests computed independently (sha256sum) for the contents built below.
TEST(FileDigest, MatchesKnownDigestsAcrossChunkBoundaries) {
    TempDirectory temp;
    struct Case {
        const wchar_t* name;
        std::string content;
        const wchar_t* sha256;
    };
    // The sizes sit on and around whole mebibytes: none, exactly one, exactly two, and one plus a
    // byte. A reading loop that drops a last short block or mishandles an empty one changes the
    // digest.
    const Case cases[] = {
        {L"empty.bin", "", L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {L"abc.bin", "abc", L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {L"one-mib.bin", std::string(1048576, 'c'), L"c5a3e27d1ed0f894843bca3a5473c4bf0f76a19b6830a2e491292591613a12bf"},
        {L"two-mib.dll", std::string(2 * 1048576, 'a'), L"5256ec18f11624025905d057d6befb03d77b243511ac5f77ed5e0221ce6d84b5"},
        {L"one-mib-plus-one.bin", std::string(1048577, 'b'),
         L"d454619f929d302c8422a887943eb42fff8d7392a4848fdddd90b1f83b0c84eb"},
    };
    for (const Case& c : cases) {
        std::wstring file = joinPath(temp.path, c.name);
        ASSERT_TRUE(writeFileBytes(file, c.content));
        EXPECT_TRUE(verifyFileDigest(file, c.sha256)) << toUtf8(c.name);
        // Upper case must be accepted as well, because the built-in runtime digest is written that
        // way.
        EXPECT_TRUE(verifyFileDigest(file, upper(c.sha256))) << toUtf8(c.name);
    }
    // Each digest belongs to its own content only.
    EXPECT_FALSE(verifyFileDigest(joinPath(temp.path, L"two-mib.dll"), cases[2].sha256));
    EXPECT_FALSE(verifyFileDigest(joinPath(temp.path, L"one-mib.bin"), cases[4].sha256));
}

TEST(FileDigest, MalformedExpectedTextOrUnreadableFileIsFalse) {
    TempDirectory temp;
    std::wstring file = joinPath(temp.path, L"abc.bin");
    ASSERT_TRUE(writeFileBytes(file, "abc"));
    const std::wstring good = L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // Three entries have the wrong length: 0, 63 and 65 characters. The others have the right 64
    // but contain a character that is no ASCII hex digit. The last literal is split because "d"
    // would otherwise be read as part of the hex escape.
    const std::wstring malformed[] = {
        L"",
        good.substr(0, 63),
        good + L"0",
        L"za7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        L" a7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
        good.substr(0, 62) + L"\xFF10" + L"d",  // full-width digit
    };
    for (const std::wstring& expected : malformed) {
        EXPECT_FALSE(verifyFileDigest(file, expected)) << toUtf8(expected);
    }
    EXPECT_FALSE(verifyFileDigest(joinPath(temp.path, L"missing.bin"), good));
    // A directory is an existing path but has no content to hash.
    EXPECT_FALSE(verifyFileDigest(temp.path, good));

    // A file held open without read sharing cannot be read and does not verify.
    HANDLE locked = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(verifyFileDigest(file, good));
    CloseHandle(locked);
    // The same call succeeds once the handle is closed, which shows that the lock alone caused the
    // refusal.
    EXPECT_TRUE(verifyFileDigest(file, good));
}

TEST(FileDigest, ExpectedRuntimeDigestIsTheBuildSettingAndMatchesTheFixture) {
    EXPECT_EQ(std::wstring(ExpectedRuntimeDllSha256), std::wstring(testRuntimeDllSha256));
    // Raising the constant to upper case must change nothing, so it has to be stored in upper case
    // already.
    EXPECT_EQ(std::wstring(ExpectedRuntimeDllSha256), upper(ExpectedRuntimeDllSha256));
    EXPECT_TRUE(verifyFileDigest(testRuntimeDllPath, ExpectedRuntimeDllSha256));
    // The Electron version is pinned beside the digest, so moving to another one means editing
    // this test too.
    EXPECT_EQ(std::wstring(LockedElectronVersion), L"39.8.4");
}

}  // namespace
