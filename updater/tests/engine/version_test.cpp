#include <gtest/gtest.h>

#include "engine/version_number.h"
#include "engine_test_support.h"

namespace {

using Parts = std::array<std::uint16_t, 4>;

TEST(VersionNumber, ParsesThreeOrFourDecimalParts) {
    struct Case {
        const wchar_t* text;
        Parts parts;
    };
    const Case cases[] = {
        {L"1.2.3", {1, 2, 3, 0}},
        {L"1.2.3.0", {1, 2, 3, 0}},
        {L"1.2.3.4", {1, 2, 3, 4}},
        {L"01.002.3", {1, 2, 3, 0}},
        {L"65535.65535.65535.65535", {65535, 65535, 65535, 65535}},
        {L"0.0.0", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        VersionNumber version = parseVersion(c.text);
        EXPECT_TRUE(version.valid) << c.text;
        EXPECT_EQ(version.parts, c.parts) << c.text;
    }
}

TEST(VersionNumber, RejectsEverythingElse) {
    const wchar_t* cases[] = {
        L"", L"1.2", L"1.2.3.4.5", L"1.2.3-beta", L"v1.2.3", L"1.2.3.", L"1..2.3", L".1.2.3",
        L"65536.0.0", L"1.2.99999999999", L"1.2. 3", L" 1.2.3", L"1.2.3 ", L"1,2,3", L"+1.2.3", L"1.2.-3",
        L"\x0661.2.3",  // a digit, but not 0-9
    };
    for (const wchar_t* text : cases) {
        EXPECT_FALSE(parseVersion(text).valid) << "'" << toUtf8(text) << "'";
    }
}

TEST(VersionNumber, OrdersPartByPartAndFormatsWithoutZeroFourthPart) {
    EXPECT_TRUE(versionLess(parseVersion(L"1.2.3"), parseVersion(L"1.2.3.1")));
    EXPECT_TRUE(versionLess(parseVersion(L"1.2.3.9"), parseVersion(L"1.2.4")));
    EXPECT_TRUE(versionLess(parseVersion(L"1.9.0"), parseVersion(L"1.10.0")));
    EXPECT_TRUE(versionLess(parseVersion(L"9.65535.0"), parseVersion(L"10.0.0")));
    EXPECT_FALSE(versionLess(parseVersion(L"1.2.3"), parseVersion(L"1.2.3.0")));
    EXPECT_FALSE(versionLess(parseVersion(L"2.0.0"), parseVersion(L"1.9.9")));
    EXPECT_TRUE(versionEqual(parseVersion(L"1.2.3"), parseVersion(L"1.2.3.0")));
    EXPECT_FALSE(versionEqual(parseVersion(L"1.2.3"), parseVersion(L"1.2.3.1")));

    EXPECT_EQ(formatVersion(parseVersion(L"1.2.3.0")), L"1.2.3");
    EXPECT_EQ(formatVersion(parseVersion(L"01.02.03.04")), L"1.2.3.4");
    EXPECT_EQ(formatVersion(parseVersion(L"0.0.0.0")), L"0.0.0");
    EXPECT_EQ(formatVersion(parseVersion(L"65535.1.0.65535")), L"65535.1.0.65535");
}

TEST(VersionNumber, ReadsTheFileVersionOfARealExecutable) {
    TempDirectory temp;
    const Parts stamped[] = {{1, 2, 3, 0}, {2, 10, 0, 7}, {65535, 0, 65535, 1}};
    for (const Parts& parts : stamped) {
        std::wstring exe = joinPath(temp.path, L"app " + std::to_wstring(parts[1]) + L".exe");
        ASSERT_TRUE(installTestApp(exe, parts));
        VersionNumber version = readExecutableVersion(exe);
        EXPECT_TRUE(version.valid);
        EXPECT_EQ(version.parts, parts);
    }
}

TEST(VersionNumber, ExecutableWithoutVersionResourceOrMissingIsInvalid) {
    TempDirectory temp;
    std::wstring plain = joinPath(temp.path, L"plain.exe");
    ASSERT_TRUE(copyFileTo(testAppExePath, plain));  // built without a version resource
    std::wstring text = joinPath(temp.path, L"notes.exe");
    ASSERT_TRUE(writeFileBytes(text, "not a program"));
    EXPECT_FALSE(readExecutableVersion(plain).valid);
    EXPECT_FALSE(readExecutableVersion(text).valid);
    EXPECT_FALSE(readExecutableVersion(joinPath(temp.path, L"missing.exe")).valid);
    EXPECT_FALSE(readExecutableVersion(temp.path).valid);
}

}  // namespace
