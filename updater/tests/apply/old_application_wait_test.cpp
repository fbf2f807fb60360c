// The apply waits for the application that requested the update; one that outlives the wait
// stops the update before anything on disk changes.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply/sample_install.h"
#include "engine/fixed_directory_apply.h"
#include "frame/failure.h"
#include "frame/layout.h"

namespace {

struct ExitWaitScope {
    explicit ExitWaitScope(DWORD waitMs) { setApplicationExitWaitOverride(waitMs); }
    ~ExitWaitScope() { setApplicationExitWaitOverride(std::nullopt); }
};

std::wstring upperCase(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return text;
}

}  // namespace

TEST(OldApplicationWait, anApplicationStillRunningAfterTheWaitStopsTheUpdateWithNothingChanged) {
    SampleInstall install;
    InstallDirectoryScope layout(install.root);
    ASSERT_TRUE(SampleInstall::writeInstalledPayload(install.app(), L"1.0.0"));
    ASSERT_TRUE(install.writeConfig(L"1.0.0"));
    ASSERT_TRUE(writeFileBytes(install.packagePath(L"1.1.0"), "package"));
    std::optional<StartedProcess> oldApp = startProcess(install.appExe(), L"--stay-ms=60000", {install.app(), std::nullopt});
    ASSERT_TRUE(oldApp.has_value());
    for (int i = 0; i < 200 && readTestAppStarts(install.app()).empty(); ++i) {
        Sleep(50);
    }
    UpdateState pending = install.pendingUpdate(L"1.0.0", L"1.1.0");
    pending.appPid = oldApp->pid;
    // The image check ignores letter case.
    pending.sourceAppPath = upperCase(install.appExe());
    ASSERT_TRUE(install.writeState(pending));
    const std::map<std::wstring, std::string> before = readTree(install.temp.path);

    ExitWaitScope shortWait(500);
    ULONGLONG started = GetTickCount64();
    UpdateState applied = pending;
    EXPECT_FALSE(applyFixedDirectoryUpdate(applied));
    ULONGLONG waited = GetTickCount64() - started;

    EXPECT_GE(waited, 450u);
    EXPECT_LT(waited, 20000u);
    FailureReport failure = lastFailure();
    EXPECT_EQ(failure.code, L"E_APP_STILL_RUNNING");
    EXPECT_EQ(failure.summary, L"等待旧版本退出超时");
    EXPECT_EQ(failure.detail, L"pid=" + std::to_wstring(oldApp->pid) + L"; appPath=" + pending.sourceAppPath);
    std::map<std::wstring, std::string> after = readTree(install.temp.path);
    const std::wstring logName = L"Tarnix AI\\updater.log";
    ASSERT_EQ(after.count(logName), 1u);
    // What it waited for, that it gave up, and the failure: nothing else happened.
    const std::vector<std::string> log = readLogMessages(install.path(L"updater.log"));
    ASSERT_EQ(log.size(), 3u) << joinedLog(log);
    const std::string pid = std::to_string(oldApp->pid);
    EXPECT_EQ(log[0].rfind("Waiting up to 500 ms for the application to exit: " + pid + " ", 0), 0u) << log[0];
    EXPECT_EQ(log[1].rfind("Still running after ", 0), 0u) << log[1];
    EXPECT_NE(log[1].find(" ms: " + pid + " "), std::string::npos) << log[1];
    EXPECT_EQ(log[2], toUtf8(L"FAILURE code=E_APP_STILL_RUNNING summary=等待旧版本退出超时 detail=" + failure.detail));
    after.erase(logName);
    EXPECT_TRUE(after == before);
}
