// What a test build's file calls refuse under Wine as Windows does (TARNIX_TEST_STRICT_FILES=1,
// set by ctest): the tests of the real programs lean on these refusals, so each is seen here.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "fixtures/testapp/package_fixture.h"
#include "frame/environment.h"
#include "frame/file_calls.h"
#include "frame/file_system.h"
#include "frame/paths.h"
#include "frame/strict_file_calls.h"
#include "support/support.h"

namespace {

struct StrictFileCallsTest : testing::Test {
    TempDirectory directory;
    void SetUp() override {
        ASSERT_EQ(usableEnvironmentValue(L"TARNIX_TEST_STRICT_FILES"), L"1")
            << "these tests mean the strict file calls; run them through ctest";
    }
};

}  // namespace

TEST_F(StrictFileCallsTest, longPathsOutsideTheExtendedFormAreRefused) {
    const std::wstring folder = L"C:\\" + std::wstring(240, L'a');
    const std::wstring file = folder + L"\\" + std::wstring(30, L'b');
    struct Case {
        std::wstring handed;
        size_t limit;
        bool refused;
    } cases[] = {
        {file, windowsPathLimit, true},
        {L"\\\\?\\" + file, windowsPathLimit, false},
        {folder + L"\\x", windowsPathLimit, false},
        {folder + L"\\xyzxyzxyz", windowsDirectoryLimit, true},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(refusedForLength(c.handed, c.limit), c.refused) << c.handed.size();
        EXPECT_EQ(GetLastError(), c.refused ? static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE) : 0u);
    }
}

TEST_F(StrictFileCallsTest, aReadOnlyFileIsRefusedAndAPlainOneIsNot) {
    const std::wstring plain = joinPath(directory.path, L"plain.txt");
    const std::wstring readOnly = joinPath(directory.path, L"read-only.txt");
    ASSERT_TRUE(writeFileBytes(plain, "p"));
    ASSERT_TRUE(writeFileBytes(readOnly, "r"));
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(refusedAsReadOnly(extendedPath(plain)));
    SetLastError(0);
    EXPECT_TRUE(refusedAsReadOnly(extendedPath(readOnly)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The updater's own delete clears the attribute once and then deletes, as on Windows.
    EXPECT_TRUE(deleteFilePath(readOnly));
    EXPECT_EQ(GetFileAttributesW(readOnly.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(StrictFileCallsTest, aFolderWithAnOpenFileBelowIsRefusedUntilTheFileIsClosed) {
    const std::wstring folder = joinPath(directory.path, L"folder");
    const std::wstring file = joinPath(folder, L"deeper\\open.txt");
    ASSERT_TRUE(writeFileBytes(file, "o"));
    {
        HANDLE open = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(open, INVALID_HANDLE_VALUE);
        SetLastError(0);
        EXPECT_TRUE(refusedForOpenFileBelow(extendedPath(folder)));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(refusedForOpenFileBelow(extendedPath(file)));
        CloseHandle(open);
    }
    EXPECT_FALSE(refusedForOpenFileBelow(extendedPath(folder)));
    EXPECT_TRUE(movePath(folder, joinPath(directory.path, L"moved"), 0));
}

// Wine lists a host link to a file as a plain file and deletes what it leads to; Windows lists
// every link as a reparse point and removes the link. Listed as Windows does; the delete refused.
TEST_F(StrictFileCallsTest, aHostLinkToAFileIsListedAsAReparsePointAndItsDeleteIsRefused) {
    const std::wstring folder = joinPath(directory.path, L"listed");
    const std::wstring target = joinPath(directory.path, L"outside\\keep.txt");
    ASSERT_TRUE(writeFileBytes(target, "keep"));
    ASSERT_TRUE(writeFileBytes(joinPath(folder, L"plain.txt"), "p"));
    ASSERT_TRUE(makeHostSymlink(joinPath(folder, L"link.txt"), target));
    DWORD error = 0;
    const std::optional<std::vector<DirectoryEntry>> entries = listDirectory(folder, error);
    ASSERT_TRUE(entries.has_value()) << error;
    ASSERT_EQ(entries->size(), 2u);
    for (const DirectoryEntry& entry : *entries) {
        const bool link = entry.name == L"link.txt";
        EXPECT_EQ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, link) << entry.name.c_str();
    }
    SetLastError(0);
    EXPECT_FALSE(deleteFilePath(joinPath(folder, L"link.txt")));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
    EXPECT_EQ(readFileBytes(target), "keep");
    EXPECT_FALSE(refusedAsHostFileLink(extendedPath(joinPath(folder, L"plain.txt"))));
    EXPECT_TRUE(deleteFilePath(joinPath(folder, L"plain.txt")));
}
