/*
 * Checks the updater's log from the single line up to the files on disk. formatLogLine turns a
 * time and a message into one stamped line, and writeLogLine appends such a line to the log in the
 * install directory and to a per-user copy under LOCALAPPDATA. The tests vary these two places:
 * both usable, one unset, both the same file, one blocked, one held open.
 */
#include <windows.h>

#include <ctime>

#include <gtest/gtest.h>

#include "frame/log.h"
#include "frame/paths.h"
#include "frame/text.h"
#include "support/support.h"

namespace {

struct LogTest : testing::Test {
    TempDirectory directory;
    std::wstring install = joinPath(directory.path, L"install");
    std::wstring local = joinPath(directory.path, L"local");
    InstallDirectoryScope scope{install};
    std::wstring installLog = joinPath(install, L"updater.log");
    std::wstring diagnosticLog = joinPath(local, L"tarnix-updater\\diagnostics\\updater.log");
};

}  // namespace

TEST(FormatLogLine, stampsMessagesUnchanged) {
    EXPECT_EQ(formatLogLine(1700000000123, L"hello"), "[1700000000123] hello\n");
    EXPECT_EQ(formatLogLine(-5, L"before 1970"), "[-5] before 1970\n");
    // Quotes and an inner line break pass through unescaped, so one message can span two lines of
    // the file.
    EXPECT_EQ(formatLogLine(0, L"中文 \"x\"\r\nnext"), "[0] \xE4\xB8\xAD\xE6\x96\x87 \"x\"\r\nnext\n");
}

TEST(NowMillis, followsTheSystemClock) {
    std::int64_t before = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    std::int64_t now = nowMillis();
    // std::time drops the fraction of a second, so before can lie up to 999 ms behind the real
    // time; the margins allow for that and for a short delay between the calls.
    EXPECT_GE(now, before - 1000);
    EXPECT_LE(now, before + 2000);
}

TEST_F(LogTest, linesLandInBothFiles) {
    EnvironmentScope env(L"LOCALAPPDATA", local);
    EXPECT_EQ(diagnosticLogPath(), diagnosticLog);
    EXPECT_EQ(installLogPath(), installLog);
    writeLogLine(L"first 中文");
    writeLogLine(L"second");
    for (const std::wstring& path : {installLog, diagnosticLog}) {
        std::vector<std::string> lines = readLines(path);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(readLogMessages(path), (std::vector<std::string>{"first \xE4\xB8\xAD\xE6\x96\x87", "second"}));
        EXPECT_EQ(lines[0].front(), '[');
        EXPECT_EQ(lines[0].find("\r"), std::string::npos);
    }
}

TEST_F(LogTest, withoutLocalAppDataThereIsOneFile) {
    for (const std::optional<std::wstring>& value : {std::optional<std::wstring>(), std::optional<std::wstring>(L"")}) {
        EnvironmentScope env(L"LOCALAPPDATA", value);
        EXPECT_EQ(diagnosticsDirectory(), install);
        writeLogLine(L"only once");
    }
    EXPECT_EQ(readLogMessages(installLog), (std::vector<std::string>{"only once", "only once"}));
}

TEST_F(LogTest, sameFileUnderDifferentCaseIsWrittenOnce) {
    std::wstring upperLocal = directory.path + L"\\LOCALAPPDATA";
    // Laid over the fixture's scope. Its directory and the per-user one differ only in upper and
    // lower case, which Windows treats as the same path, so a plain string comparison would write
    // the line twice.
    InstallDirectoryScope sameDirectory(upperLocal + L"\\tarnix-updater\\diagnostics");
    EnvironmentScope env(L"LOCALAPPDATA", directory.path + L"\\localappdata");
    writeLogLine(L"once");
    EXPECT_EQ(readLogMessages(joinPath(upperLocal, L"tarnix-updater\\diagnostics\\updater.log")),
              (std::vector<std::string>{"once"}));
}

TEST_F(LogTest, anUnwritableInstallDirectoryStillReachesTheDiagnosticsCopy) {
    ASSERT_TRUE(writeFileBytes(joinPath(directory.path, L"blocker"), "x"));
    InstallDirectoryScope blocked(joinPath(directory.path, L"blocker\\install"));
    EnvironmentScope env(L"LOCALAPPDATA", local);
    // A failed write inside writeLogLine sets its own last error. A caller may log before it reads
    // GetLastError, so the value from before the call must survive.
    SetLastError(ERROR_ACCESS_DENIED);
    writeLogLine(L"still logged");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(readLogMessages(diagnosticLog), (std::vector<std::string>{"still logged"}));
}

TEST_F(LogTest, appendsWhileAnotherProcessHoldsTheFileOpen) {
    EnvironmentScope env(L"LOCALAPPDATA", std::nullopt);
    writeLogLine(L"one");
    // This handle asks for write access too, so the next line can be appended only if the logger
    // opens the file with write sharing.
    HANDLE reader = CreateFileW(installLog.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    writeLogLine(L"two");
    CloseHandle(reader);
    EXPECT_EQ(readLogMessages(installLog), (std::vector<std::string>{"one", "two"}));
}
