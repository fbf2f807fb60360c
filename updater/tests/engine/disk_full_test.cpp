// What tells a full disk: the OS errors, the detail the failure then carries, and 7-Zip's report.
#include <gtest/gtest.h>

#include "engine/extractor_report.h"
#include "engine_test_support.h"
#include "frame/disk_space.h"
#include "frame/failure.h"
#include "frame/text.h"

namespace {

// The file is never created: its path only gives writeErrorText a place to measure free space for.
TEST(DiskFull, bothFullDiskErrorsAndNoOtherNameIt) {
    TempDirectory temp;
    const std::wstring file = joinPath(temp.path, L"never-written.tmp");
    for (DWORD error : {static_cast<DWORD>(ERROR_DISK_FULL), static_cast<DWORD>(ERROR_HANDLE_DISK_FULL)}) {
        SCOPED_TRACE(error);
        EXPECT_TRUE(isDiskFullError(error));
        const std::wstring text = writeErrorText(error, file, 4096);
        // rfind with position 0 matches only at the start, so this is a prefix check; the byte
        // count after it varies by machine and is left open.
        EXPECT_EQ(text.rfind(L"cause=disk full; availableDiskBytes=", 0), 0u) << toUtf8(text);
        EXPECT_NE(text.find(L"; neededBytes=4096; " + osErrorText(error)), std::wstring::npos) << toUtf8(text);
        // The marker sits behind "path=C:\a; " here, so recognition has to work when other fields
        // come first in the detail.
        EXPECT_TRUE(failureShowsDiskFull(FailureReport{L"E_X", L"x", L"path=C:\\a; " + text}));
        // Addresses are compared, so the very failure object passed in must come back, not an
        // equal copy.
        EXPECT_EQ(&failureForWrite(failures::configWrite, failures::configWriteDiskFull, error),
                  &failures::configWriteDiskFull);
    }
    // 0 is included because a write may fail with no error code set; it must not count as a full
    // disk.
    for (DWORD error : {static_cast<DWORD>(ERROR_ACCESS_DENIED), static_cast<DWORD>(ERROR_SHARING_VIOLATION),
                        static_cast<DWORD>(ERROR_WRITE_FAULT), 0ul}) {
        SCOPED_TRACE(error);
        EXPECT_FALSE(isDiskFullError(error));
        // For other errors the needed size of 4096 is dropped and only the system's text remains.
        EXPECT_EQ(writeErrorText(error, file, 4096), osErrorText(error));
        EXPECT_FALSE(failureShowsDiskFull(FailureReport{L"E_X", L"x", L"path=C:\\a; " + osErrorText(error)}));
        EXPECT_EQ(&failureForWrite(failures::configWrite, failures::configWriteDiskFull, error), &failures::configWrite);
    }
}

TEST(DiskFull, theExtractorsReportTellsAFullDiskFromOtherFailures) {
    struct Case {
        std::string report;
        bool diskFull;
    };
    // Messages come from osErrorText, so no system wording is hard-coded. The second case puts a
    // file name line before the message, so the search cannot stop at the first line.
    const Case cases[] = {
        {"ERROR: " + toUtf8(osErrorText(ERROR_DISK_FULL)) + "\r\n", true},
        {"\r\nERROR: C:\\x\\app.asar\r\n" + toUtf8(osErrorText(ERROR_HANDLE_DISK_FULL)) + "\r\n", true},
        {"ERROR: Data Error : resources\\app.asar\r\n", false},
        {"ERROR: " + toUtf8(osErrorText(ERROR_ACCESS_DENIED)) + "\r\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        ExtractorReport report;
        openExtractorReport(report);
        ASSERT_TRUE(report.file.valid());
        writeToExtractorReport(report, c.report);
        EXPECT_EQ(extractorReportedDiskFull(report), c.diskFull);
    }
}

TEST(DiskFull, theExtractorsReportGoesWithIt) {
    std::wstring path;
    {
        ExtractorReport report;
        openExtractorReport(report);
        ASSERT_TRUE(report.file.valid());
        // The path is copied out because the report is destroyed at the closing brace, and that
        // destruction must remove the file.
        path = report.path;
        EXPECT_TRUE(fileExists(path));
    }
    EXPECT_FALSE(fileExists(path));
}

}  // namespace
