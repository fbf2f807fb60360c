// In-process parts of updater mode: the combined failure detail, the recovery's pending update
// and the installer's start failure.
#include <gtest/gtest.h>

#include "frame/failure.h"
#include "frame/layout.h"
#include "frame/paths.h"
#include "frame/text.h"
#include "modes/updater_mode.h"
#include "recovery/online_recovery.h"
#include "recovery/silent_installer.h"
#include "support/support.h"

namespace {

// Two reports and the one text they must be joined into; an empty report stands for a failure that
// did not happen.
struct DetailCase {
    FailureReport update;
    FailureReport recovery;
    const wchar_t* detail;
};

// Parentheses appear only around a detail that exists, and the full-width semicolon only between
// two failures. For example, code E_A with detail "y" missing ends right after its summary, and
// two empty reports give an empty text instead of bare labels.
TEST(CombinedFailureDetail, quotesBothFailuresWithFullWidthPunctuation) {
    const DetailCase cases[] = {
        {{L"E_A", L"甲", L"x=1"}, {L"E_B", L"乙", L"y=2"}, L"原更新错误[E_A] 甲\uFF08x=1\uFF09\uFF1B在线修复错误[E_B] 乙\uFF08y=2\uFF09"},
        {{L"E_A", L"甲", L""}, {L"E_B", L"乙", L""}, L"原更新错误[E_A] 甲\uFF1B在线修复错误[E_B] 乙"},
        {{L"", L"", L""}, {L"E_B", L"乙", L"y=2"}, L"在线修复错误[E_B] 乙\uFF08y=2\uFF09"},
        {{L"E_A", L"甲", L"x=1"}, {L"", L"", L""}, L"原更新错误[E_A] 甲\uFF08x=1\uFF09"},
        {{L"", L"", L""}, {L"", L"", L""}, L""},
    };
    for (const DetailCase& c : cases) {
        EXPECT_EQ(combinedFailureDetail(c.update, c.recovery), c.detail) << toUtf8(c.detail);
    }
}

// The member order matters: layout is built from temp.path, so temp must be declared first.
// Destruction runs in reverse, so the layout stops pointing at the directory before the directory
// object goes.
struct RecoveryStateTest : testing::Test {
    TempDirectory temp;
    InstallDirectoryScope layout{temp.path};
};

// The source version comes from the config and the target from the package. Unlike a regular
// update, the state has no source application path.
TEST_F(RecoveryStateTest, namesThePackageTheFixedDirectoryAndTheConfiguredVersion) {
    ASSERT_TRUE(writeFileBytes(joinPath(temp.path, L"updater.cfg"),
                               "{\"currentVersion\": \"2.0.0\", \"appExecutableName\": \"Tarnix.exe\"}"));
    UpdateState state = recoveryState(RecoveryPackage{L"2.1.0", L"Setup.exe", L"abc", L"C:\\r\\Setup.exe"});
    EXPECT_EQ(state.status, L"recovering");
    EXPECT_EQ(state.sourceVersion, L"2.0.0");
    EXPECT_EQ(state.targetVersion, L"2.1.0");
    EXPECT_EQ(state.installerPath, L"C:\\r\\Setup.exe");
    EXPECT_EQ(state.sourceAppPath, L"");
    EXPECT_EQ(state.appPath, joinPath(appDirectory(), L"Tarnix.exe"));
    EXPECT_EQ(state.installDirectory, installDirectory());
    EXPECT_EQ(state.appPid, 0u);
    EXPECT_EQ(state.installerPid, 0u);
    EXPECT_TRUE(state.relaunchAfterUpdate);
    EXPECT_GT(state.updatedAt, 0);
}

// An empty name is treated like an absent one; otherwise appPath would not name an executable. The
// config also lacks currentVersion, which yields an empty source version and not a failure.
TEST_F(RecoveryStateTest, emptyExecutableNameFallsBackToTheDefault) {
    ASSERT_TRUE(writeFileBytes(joinPath(temp.path, L"updater.cfg"), "{\"appExecutableName\": \"\"}"));
    UpdateState state = recoveryState(RecoveryPackage{L"2.1.0", L"Setup.exe", L"abc", L"C:\\r\\Setup.exe"});
    EXPECT_EQ(state.appPath, joinPath(appDirectory(), L"Tarnix AI.exe"));
    EXPECT_EQ(state.sourceVersion, L"");
}

TEST(SilentInstaller, installerThatCannotBeStartedIsReported) {
    TempDirectory temp;
    // The file is deliberately not created, so Windows refuses the start with error 2, file not
    // found, as the detail below expects.
    const std::wstring installer = joinPath(temp.path, L"Setup.exe");
    EXPECT_FALSE(runSilentInstaller(installer, temp.path));
    FailureReport failure = lastFailure();
    EXPECT_EQ(failure.code, L"E_RECOVERY_INSTALLER_START");
    EXPECT_EQ(failure.summary, L"Windows 无法启动恢复安装包，可能被安全软件拦截或权限不足");
    EXPECT_EQ(failure.detail.rfind(L"installerPath=" + installer + L"; Win32=2", 0), 0u) << toUtf8(failure.detail);
}

// The directory ends in a backslash, which would escape the closing quote under the Windows
// argument rules. It is therefore doubled: one trailing backslash in the input becomes two before
// the quote.
TEST(SilentInstaller, commandLineQuotesTheInstallerAndTheWholeDirectoryArgument) {
    EXPECT_EQ(silentInstallerCommandLine(L"C:\\r\\Tarnix Setup.exe", L"C:\\Program Files\\Tarnix AI\\"),
              L"\"C:\\r\\Tarnix Setup.exe\" --updated /S \"/D=C:\\Program Files\\Tarnix AI\\\\\"");
}

}  // namespace
