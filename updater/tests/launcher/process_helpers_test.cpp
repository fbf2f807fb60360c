// Telling whether the requesting application still runs, and starting the application.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply/sample_install.h"
#include "frame/failure.h"
#include "frame/layout.h"
#include "frame/process.h"

namespace {

std::wstring ownImage() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

std::wstring swapCase(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        } else if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return text;
}

}  // namespace

TEST(ProcessHelpers, aProcessCountsAsRunningOnlyWhileAliveAndRunningTheExpectedImage) {
    TempDirectory directory;
    const std::wstring other = joinPath(directory.path, L"Other.exe");
    ASSERT_TRUE(installTestApp(other, versionParts(L"1.0.0")));
    ProcessResult ended = runProcess(other, L"", {directory.path, std::nullopt}, 30000);
    ASSERT_TRUE(ended.started && !ended.timedOut);
    const DWORD endedPid = readTestAppStarts(directory.path).back().pid;
    const DWORD self = GetCurrentProcessId();

    struct Case {
        const char* name;
        DWORD pid;
        std::wstring path;
        bool running;
    };
    const Case cases[] = {
        {"no pid", 0, L"", false},
        {"alive, no image to compare", self, L"", true},
        {"alive, same image", self, ownImage(), true},
        {"alive, image differing in letter case", self, swapCase(ownImage()), true},
        {"alive, another image (pid reused)", self, other, false},
        {"ended", endedPid, L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isProcessRunningAs(c.pid, c.path), c.running);
    }
}

TEST(ProcessHelpers, startingAMissingApplicationIsReportedWithoutTryingToStartIt) {
    TempDirectory directory;
    EnvironmentScope singleLog(L"LOCALAPPDATA", std::nullopt);
    InstallDirectoryScope layout(directory.path);
    const std::wstring missing = joinPath(directory.path, L"app\\Tarnix AI.exe");

    EXPECT_FALSE(startApplication(missing));

    FailureReport failure = lastFailure();
    EXPECT_EQ(failure.code, L"E_APP_MISSING");
    EXPECT_EQ(failure.summary, L"找不到可启动的应用程序");
    EXPECT_EQ(failure.detail, L"path=" + missing);
}

TEST(ProcessHelpers, anApplicationThatCannotBeStartedIsReportedWithTheOsError) {
    TempDirectory directory;
    EnvironmentScope singleLog(L"LOCALAPPDATA", std::nullopt);
    InstallDirectoryScope layout(directory.path);
    const std::wstring notAProgram = joinPath(directory.path, L"Tarnix AI.exe");
    ASSERT_TRUE(writeFileBytes(notAProgram, "not a program"));

    EXPECT_FALSE(startApplication(notAProgram));

    FailureReport failure = lastFailure();
    EXPECT_EQ(failure.code, L"E_APP_START");
    EXPECT_EQ(failure.summary, L"Windows 无法启动应用程序");
    EXPECT_EQ(failure.detail.rfind(L"path=" + notAProgram + L"; Win32=", 0), 0u) << toUtf8(failure.detail);
}
