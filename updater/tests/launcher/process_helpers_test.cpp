// Telling whether the requesting application still runs, and starting the application.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply/sample_install.h"
#include "frame/failure.h"
#include "frame/layout.h"
#include "frame/process.h"
#include "frame/running_images.h"
#include "support/second_spelling.h"

namespace {

// Under Wine a process just made names its image only once it has begun to run (on a busy machine,
// a while after CreateProcess returned); the question is about a running process.
bool imageNamed(DWORD pid) {
    for (int i = 0; i < 500; ++i) {
        UniqueHandle process(openProcessToWatch(pid));
        DWORD error = 0;
        if (process.valid() && !processImagePath(process.get(), error).empty()) {
            return true;
        }
        Sleep(10);
    }
    return false;
}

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

// The image and the expected path are compared as files, not as text: a drive standing for the
// folder or a link on the way to it names the same file; a copy with the same bytes does not.
TEST(ProcessHelpers, theImageIsRecognisedWhateverSpellingOfItsPathEitherSideUses) {
    TempDirectory directory;
    const std::wstring folder = joinPath(directory.path, L"Tarnix AI\\app");
    const std::wstring image = joinPath(folder, L"Tarnix AI.exe");
    const std::wstring copy = joinPath(directory.path, L"copy\\Tarnix AI.exe");
    ASSERT_TRUE(installTestApp(image, versionParts(L"1.0.0")));
    ASSERT_TRUE(copyFileTo(image, copy));
    const SecondSpelling drive = SecondSpelling::drive(folder, L'U');
    ASSERT_FALSE(drive.path.empty()) << drive.reason;
    const SecondSpelling link = SecondSpelling::link(folder, joinPath(directory.path, L"linked app"));
    ASSERT_FALSE(link.path.empty()) << link.reason;
    const std::wstring byDrive = joinPath(drive.path, L"Tarnix AI.exe");
    const std::wstring byLink = joinPath(link.path, L"Tarnix AI.exe");

    struct Case {
        const char* name;
        std::wstring started;  // the path the process was started with
        std::wstring asked;    // the path it is asked about
        bool running;
    };
    const Case cases[] = {
        {"started through a drive standing for its folder", byDrive, image, true},
        {"started through a link on the way", byLink, image, true},
        {"asked about through the drive", image, byDrive, true},
        {"started and asked through different spellings", byLink, byDrive, true},
        {"a copy with the same bytes elsewhere", copy, image, false},
        {"asked about a file that is not there, by the same text", byDrive, byDrive + L".gone", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<StartedProcess> process =
            startProcess(c.started, L"--stay-ms=30000", {parentPath(c.started), std::nullopt});
        ASSERT_TRUE(process.has_value());
        ASSERT_TRUE(imageNamed(process->pid));
        EXPECT_EQ(isProcessRunningAs(process->pid, c.asked), c.running);
        TerminateProcess(process->process, 0);
        WaitForSingleObject(process->process, 10000);
        EXPECT_FALSE(isProcessRunningAs(process->pid, c.asked));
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
