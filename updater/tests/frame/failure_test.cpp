#include <windows.h>

#include <gtest/gtest.h>

#include "frame/environment.h"
#include "frame/failure.h"
#include "frame/log.h"
#include "frame/paths.h"
#include "frame/text.h"
#include "support/support.h"

namespace {

const std::wstring logPath = L"C:\\Users\\u\\AppData\\Local\\tarnix-updater\\diagnostics\\updater.log";

struct FailureTest : testing::Test {
    TempDirectory directory;
    InstallDirectoryScope scope{directory.path};
    EnvironmentScope noLocalAppData{L"LOCALAPPDATA", std::nullopt};
    std::wstring log = joinPath(directory.path, L"updater.log");
};

}  // namespace

TEST(FailureDialogText, emptyReportHasExactlyFourParts) {
    EXPECT_EQ(failureDialogText(FailureReport{}, logPath),
              L"Tarnix AI 更新修复失败。\r\n\r\n"
              L"失败原因：未能取得具体错误，请查看诊断日志。\r\n"
              L"诊断日志：" + logPath + L"\r\n\r\n"
              L"请截图此窗口并将诊断日志发给技术支持。");
    EXPECT_EQ(std::wstring(failureDialogCaption), L"Tarnix AI");
}

TEST(FailureDialogText, fullReportListsCauseCodeAndDetail) {
    FailureReport report{L"E_PAYLOAD_COPY", L"无法写入新的应用文件，可能没有权限或被安全软件占用",
                         L"path=C:\\a; Win32=5 (Access denied.)"};
    EXPECT_EQ(failureDialogText(report, logPath),
              L"Tarnix AI 更新修复失败。\r\n\r\n"
              L"失败原因：无法写入新的应用文件，可能没有权限或被安全软件占用\r\n"
              L"错误代码：E_PAYLOAD_COPY\r\n"
              L"错误详情：path=C:\\a; Win32=5 (Access denied.)\r\n"
              L"诊断日志：" + logPath + L"\r\n\r\n"
              L"请截图此窗口并将诊断日志发给技术支持。");
}

TEST(FailureDialogText, detailIsCutAfter1200CodeUnits) {
    struct Case {
        size_t length;
        std::wstring shown;
    };
    const Case cases[] = {
        {1199, std::wstring(1199, L'd')},
        {1200, std::wstring(1200, L'd')},
        {1201, std::wstring(1200, L'd') + L"..."},
        {5000, std::wstring(1200, L'd') + L"..."},
    };
    for (const Case& c : cases) {
        FailureReport report{L"E_X", L"s", std::wstring(c.length, L'd')};
        std::wstring text = failureDialogText(report, logPath);
        EXPECT_NE(text.find(L"错误详情：" + c.shown + L"\r\n诊断日志："), std::wstring::npos) << c.length;
    }
}

TEST(OsErrorText, formatsUnsignedCodesWithTheTrimmedSystemMessage) {
    EXPECT_EQ(osErrorText(0), L"Win32=0");
    EXPECT_EQ(osErrorText(0xE0001234u), L"Win32=3758101044");
    std::wstring notFound = osErrorText(ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(notFound.rfind(L"Win32=2 (", 0), 0u) << notFound;
    ASSERT_EQ(notFound.back(), L')');
    EXPECT_NE(notFound[notFound.size() - 2], L'\n');
    EXPECT_NE(notFound[notFound.size() - 2], L' ');
    EXPECT_GT(notFound.size(), std::wstring(L"Win32=2 ()").size());
}

TEST_F(FailureTest, recordFailureLogsAndReplacesTheSlot) {
    recordFailure(L"E_STAGING_CREATE", L"无法创建更新临时目录，通常是目录权限或磁盘问题",
                  L"stagingDirectory=C:\\x; Win32=5");
    recordFailure(L"E_CONFIG_WRITE", L"无法写入版本配置，安装目录可能没有写入权限", L"");
    FailureReport last = lastFailure();
    EXPECT_EQ(last.code, L"E_CONFIG_WRITE");
    EXPECT_EQ(last.summary, L"无法写入版本配置，安装目录可能没有写入权限");
    EXPECT_EQ(last.detail, L"");
    std::vector<std::string> messages = readLogMessages(log);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], toUtf8(L"FAILURE code=E_STAGING_CREATE summary=无法创建更新临时目录，通常是目录权限或磁盘问题 "
                                  L"detail=stagingDirectory=C:\\x; Win32=5"));
    EXPECT_EQ(messages[1], toUtf8(L"FAILURE code=E_CONFIG_WRITE summary=无法写入版本配置，安装目录可能没有写入权限"));
}

TEST_F(FailureTest, showFailureDialogReturnsWithoutADisplay) {
    if (!usableEnvironmentValue(L"DISPLAY").empty() || !usableEnvironmentValue(L"WAYLAND_DISPLAY").empty()) {
        GTEST_SKIP() << "a display is set; the box would wait for a click";
    }
    recordFailure(L"E_APP_MISSING", L"找不到可启动的应用程序", L"");
    showFailureDialog();
    SUCCEED();
}
