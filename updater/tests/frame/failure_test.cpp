/*
 * Checks how a recorded failure becomes the last-failure slot, a log line and the text of the
 * dialog the user sees. The FailureDialogText and OsErrorText tests call pure text functions with
 * made-up input, while the FailureTest ones record real failures under a temporary directory and
 * read the log back. The table tests compare failures::allFailureCodes by index with a
 * hand-written list, so both must keep the same order and length. The last test sends each table
 * entry through the slot, the log and the dialog text in one pass.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "frame/environment.h"
#include "frame/failure.h"
#include "frame/failure_codes.h"
#include "frame/log.h"
#include "frame/paths.h"
#include "frame/text.h"
#include "support/support.h"

namespace {

// Only handed to failureDialogText as text to print; nothing here opens it. The log these tests
// read back is FailureTest::log.
const std::wstring logPath = L"C:\\Users\\u\\AppData\\Local\\tarnix-updater\\diagnostics\\updater.log";

// Members are initialised in declaration order, so directory must stay first: scope and log both
// read directory.path. With LOCALAPPDATA unset and the install directory pointed at the temporary
// one, the tests expect the log as updater.log directly in it. A fresh directory for each test is
// what lets them count messages from zero.
struct FailureTest : testing::Test {
    TempDirectory directory;
    InstallDirectoryScope scope{directory.path};
    EnvironmentScope noLocalAppData{L"LOCALAPPDATA", std::nullopt};
    std::wstring log = joinPath(directory.path, L"updater.log");
};

// One row of the hand-written table. The code alone does not identify a row; code and summary
// together do.
struct ExpectedFailure {
    std::wstring code;
    std::wstring summary;
    // Compared only with the table's entry; the report, the log line and the dialog text are
    // checked without it.
    RoadStage stage;
};

// The codes and summaries as support knows them, written out again on purpose: a change to the
// table's text fails here.
const std::vector<ExpectedFailure>& expectedFailures() {
    // Built once, on the first call, and returned by reference, so callers may hold on to it. Row
    // i must describe *failures::allFailureCodes[i]: a code added, removed or moved in the table
    // needs the same change at the same place here.
    static const std::vector<ExpectedFailure> expected = {
        {L"E_UPDATER_RECREATE", L"Updater.exe 缺失，并且无法从 Launcher.exe 恢复", RoadStage::launch},
        {L"E_UPDATER_START", L"Windows 无法启动 Updater.exe，可能被安全软件拦截或文件权限不足", RoadStage::launch},
        {L"E_APP_MISSING", L"找不到可启动的应用程序", RoadStage::launch},
        {L"E_APP_START", L"Windows 无法启动应用程序", RoadStage::launch},
        {L"E_APP_STILL_RUNNING", L"等待旧版本退出超时", RoadStage::apply},
        {L"E_INSTALL_DIR_PERMISSION", L"当前用户没有安装目录的写入/删除权限", RoadStage::apply},
        {L"E_STATE_WRITE", L"无法保存更新状态，安装目录可能没有写入权限", RoadStage::apply},
        {L"E_INSTALLER_MISSING", L"已下载的安装包不存在，可能被清理工具或安全软件删除", RoadStage::apply},
        {L"E_STAGING_CREATE", L"无法创建更新临时目录，通常是目录权限或磁盘问题", RoadStage::apply},
        {L"E_STAGING_CLEAN", L"无法清理上次更新留下的临时目录，可能有文件被占用", RoadStage::apply},
        {L"E_EXTRACTOR_START", L"找不到更新解压组件 7za.exe", RoadStage::apply},
        {L"E_EXTRACTOR_START", L"Windows 无法启动更新解压组件", RoadStage::apply},
        {L"E_EXTRACT_FAILED", L"安装包解压失败，可能是文件损坏、磁盘不足或被安全软件拦截", RoadStage::apply},
        {L"E_EXTRACT_FAILED", L"安装包已解压，但关键文件缺失或版本不匹配", RoadStage::apply},
        {L"E_RUNTIME_DLL_MISMATCH", L"现有 d3dcompiler_47.dll 与锁定的 Electron 运行时不一致", RoadStage::apply},
        {L"E_RUNTIME_DLL_MISSING", L"固定应用目录中缺少 d3dcompiler_47.dll", RoadStage::apply},
        {L"E_RUNTIME_LAYOUT_MIGRATION", L"无法将旧版本目录迁移到固定应用目录", RoadStage::apply},
        {L"E_RUNTIME_LAYOUT_MIGRATION", L"旧版本目录无法切换为固定应用目录", RoadStage::apply},
        {L"E_RUNTIME_DLL_MISMATCH", L"更新前的 d3dcompiler_47.dll 校验失败，已停止覆盖应用文件", RoadStage::apply},
        {L"E_RUNTIME_DLL_EXCLUSION", L"解压组件未按预期排除 d3dcompiler_47.dll", RoadStage::apply},
        {L"E_STAGING_ENUMERATE", L"无法读取已解压的更新文件", RoadStage::apply},
        {L"E_STAGING_PATH", L"更新包包含无法处理的文件路径", RoadStage::apply},
        {L"E_PAYLOAD_BACKUP", L"无法备份即将替换的应用文件", RoadStage::apply},
        {L"E_PAYLOAD_COPY", L"无法写入新的应用文件，可能没有权限或被安全软件占用", RoadStage::apply},
        {L"E_PAYLOAD_ACTIVATE", L"无法原子替换应用文件", RoadStage::apply},
        {L"E_RUNTIME_DLL_POSTCHECK", L"更新后 d3dcompiler_47.dll 的内容发生变化", RoadStage::apply},
        {L"E_TARGET_INCOMPLETE", L"更新文件已写入，但固定应用目录未通过完整性校验", RoadStage::apply},
        {L"E_TARGET_INCOMPLETE", L"新版本文件不完整或版本信息不匹配", RoadStage::apply},
        {L"E_BOOTSTRAP_MISSING", L"安装包缺少更新启动组件", RoadStage::apply},
        {L"E_BOOTSTRAP_COPY", L"没有权限写入更新启动文件，或文件正被安全软件占用", RoadStage::apply},
        {L"E_BOOTSTRAP_ACTIVATE", L"更新启动文件无法替换，可能没有目录权限或文件仍被占用", RoadStage::apply},
        {L"E_UPDATER_STAGE", L"无法写入 Updater.next.exe，可能没有目录权限或文件被占用", RoadStage::apply},
        {L"E_EXTRACTOR_STAGE", L"无法更新解压组件，可能没有目录权限或文件被安全软件占用", RoadStage::apply},
        {L"E_CONFIG_WRITE", L"无法写入版本配置，安装目录可能没有写入权限", RoadStage::apply},
        {L"E_STATE_WRITE", L"磁盘空间不足，无法保存更新状态", RoadStage::apply},
        {L"E_PAYLOAD_COPY", L"磁盘空间不足，无法写入新的应用文件", RoadStage::apply},
        {L"E_BOOTSTRAP_COPY", L"磁盘空间不足，无法写入更新启动文件", RoadStage::apply},
        {L"E_UPDATER_STAGE", L"磁盘空间不足，无法写入 Updater.next.exe", RoadStage::apply},
        {L"E_EXTRACTOR_STAGE", L"磁盘空间不足，无法更新解压组件", RoadStage::apply},
        {L"E_CONFIG_WRITE", L"磁盘空间不足，无法写入版本配置", RoadStage::apply},
        {L"E_DISK_SPACE", L"无法预留更新所需的磁盘空间，应用文件未改动", RoadStage::apply},
        {L"E_ROLLBACK_CLEAN", L"无法清理上一次更新的回滚目录", RoadStage::rollback},
        {L"E_ROLLBACK_PREPARE", L"无法创建更新回滚目录", RoadStage::rollback},
        {L"E_ROLLBACK_RESTORE", L"无法完成更新回滚，已保留回滚文件", RoadStage::rollback},
        {L"E_UPDATE_AND_RECOVERY_FAILED", L"更新安装失败，并且在线恢复也未能完成", RoadStage::recovery},
        {L"E_RECOVERY_STATE_WRITE", L"无法保存在线修复状态，安装目录可能没有写入权限", RoadStage::recovery},
        {L"E_RECOVERY_MANIFEST", L"服务器上的 latest.yml 格式无效或缺少 version/path/sha512", RoadStage::recovery},
        {L"E_RECOVERY_DIR", L"无法创建本地恢复下载目录", RoadStage::recovery},
        {L"E_RECOVERY_URL", L"更新地址格式无效", RoadStage::recovery},
        {L"E_RECOVERY_HTTP_SESSION", L"Windows 无法初始化网络更新组件", RoadStage::recovery},
        {L"E_RECOVERY_CONNECT", L"无法连接更新服务器，可能是网络、代理、DNS 或证书环境异常", RoadStage::recovery},
        {L"E_RECOVERY_REQUEST_CREATE", L"Windows 无法创建更新下载请求", RoadStage::recovery},
        {L"E_RECOVERY_REQUEST", L"更新服务器请求失败，可能是网络中断、代理限制或 HTTPS 证书异常", RoadStage::recovery},
        {L"E_RECOVERY_STATUS", L"无法读取更新服务器响应状态", RoadStage::recovery},
        {L"E_RECOVERY_HTTP_STATUS", L"更新服务器没有返回可下载文件", RoadStage::recovery},
        {L"E_RECOVERY_FILE_CREATE", L"无法在本地创建恢复安装包，可能是目录权限或磁盘问题", RoadStage::recovery},
        {L"E_RECOVERY_READ", L"下载更新文件时网络连接中断", RoadStage::recovery},
        {L"E_RECOVERY_READ", L"读取更新文件时网络连接中断", RoadStage::recovery},
        {L"E_RECOVERY_DOWNLOAD_TIMEOUT", L"下载更新文件耗时过长，已停止下载，可能是网络过慢或连接停滞",
         RoadStage::recovery},
        {L"E_RECOVERY_MANIFEST_SIZE", L"更新清单大小异常", RoadStage::recovery},
        {L"E_RECOVERY_FILE_COMMIT", L"恢复安装包下载完成，但无法保存到本地", RoadStage::recovery},
        {L"E_RECOVERY_CHECKSUM", L"下载的安装包校验失败，文件可能不完整或 latest.yml 与安装包不匹配",
         RoadStage::recovery},
        {L"E_RECOVERY_SIGNATURE", L"下载的安装包签名校验失败，发布者不可信或文件已被篡改", RoadStage::recovery},
        {L"E_RECOVERY_INSTALLER_START", L"Windows 无法启动恢复安装包，可能被安全软件拦截或权限不足",
         RoadStage::recovery},
        {L"E_RECOVERY_INSTALLER_EXIT", L"恢复安装程序执行失败", RoadStage::recovery},
        {L"E_RECOVERY_INSTALLER_TIMEOUT", L"恢复安装程序长时间没有结束，已被停止", RoadStage::recovery},
        {L"E_RECOVERY_NO_VERSION", L"恢复安装程序已结束，但仍未找到完整可启动版本", RoadStage::recovery},
        {L"E_RECOVERY_CONFIG_WRITE", L"已恢复应用文件，但无法写入当前版本配置", RoadStage::recovery},
    };
    return expected;
}

}  // namespace

// With nothing recorded, the code and detail lines drop out entirely instead of standing there
// with empty values, and a fallback sentence takes the place of the missing summary.
TEST(FailureDialogText, emptyReportHasExactlyFourParts) {
    EXPECT_EQ(failureDialogText(FailureReport{}, logPath),
              L"Tarnix AI 更新修复失败。\r\n\r\n"
              L"失败原因：未能取得具体错误，请查看诊断日志。\r\n"
              L"诊断日志：" + logPath + L"\r\n\r\n"
              L"请截图此窗口并将诊断日志发给技术支持。");
    // Wrapped in std::wstring so that the characters are compared, not two pointers.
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

// The limit applies to the detail alone and the dots come on top of it: 1200 units are shown
// whole, while 1201 lose one unit and gain three dots, giving 1203 shown.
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
        // The label in front and the next line's label behind pin both ends of the detail.
        // Searching for the 1200 letters alone would also succeed when too many were shown or when
        // dots followed them.
        EXPECT_NE(text.find(L"错误详情：" + c.shown + L"\r\n诊断日志："), std::wstring::npos) << c.length;
    }
}

TEST(OsErrorText, formatsUnsignedCodesWithTheTrimmedSystemMessage) {
    // Zero yields the bare number, with no message in parentheses.
    EXPECT_EQ(osErrorText(0), L"Win32=0");
    // The top bit is set, so a signed conversion would print -536866252. No system message belongs
    // to this code, hence no parentheses either.
    EXPECT_EQ(osErrorText(0xE0001234u), L"Win32=3758101044");
    std::wstring notFound = osErrorText(ERROR_FILE_NOT_FOUND);
    // rfind with position 0 can match only at the start, which makes this a prefix test. It has to
    // be an ASSERT: the lines below index from the end, and the nine matched characters guarantee
    // that size() - 2 exists.
    ASSERT_EQ(notFound.rfind(L"Win32=2 (", 0), 0u) << notFound;
    ASSERT_EQ(notFound.back(), L')');
    // System messages usually end in a line break, so the character just before the closing
    // parenthesis shows whether it was trimmed.
    EXPECT_NE(notFound[notFound.size() - 2], L'\n');
    EXPECT_NE(notFound[notFound.size() - 2], L' ');
    // The wording depends on the system's language, so only its presence is checked.
    EXPECT_GT(notFound.size(), std::wstring(L"Win32=2 ()").size());
}

TEST_F(FailureTest, recordFailureLogsAndReplacesTheSlot) {
    recordFailure(L"E_STAGING_CREATE", L"无法创建更新临时目录，通常是目录权限或磁盘问题",
                  L"stagingDirectory=C:\\x; Win32=5");
    // The empty detail is deliberate: had the second record merely been laid over the first, the
    // earlier stagingDirectory text would still show in the slot.
    recordFailure(L"E_CONFIG_WRITE", L"无法写入版本配置，安装目录可能没有写入权限", L"");
    FailureReport last = lastFailure();
    EXPECT_EQ(last.code, L"E_CONFIG_WRITE");
    EXPECT_EQ(last.summary, L"无法写入版本配置，安装目录可能没有写入权限");
    EXPECT_EQ(last.detail, L"");
    // The slot keeps the last failure only, but the log keeps both, in the order recorded.
    std::vector<std::string> messages = readLogMessages(log);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], toUtf8(L"FAILURE code=E_STAGING_CREATE summary=无法创建更新临时目录，通常是目录权限或磁盘问题 "
                                  L"detail=stagingDirectory=C:\\x; Win32=5"));
    // An empty detail leaves out " detail=" as well, so the line ends with the summary.
    EXPECT_EQ(messages[1], toUtf8(L"FAILURE code=E_CONFIG_WRITE summary=无法写入版本配置，安装目录可能没有写入权限"));
}

// The box is answered as a user would answer it. Without a display Wine mostly returns at once
// with no box, but now and then shows one that waits for a click like any other.
TEST_F(FailureTest, showFailureDialogShowsTheReportAndReturnsOnceAnswered) {
    recordFailure(L"E_APP_MISSING", L"找不到可启动的应用程序", L"");
    std::atomic<bool> returned{false};
    // The dialog blocks its caller until answered, so it gets its own thread while this one looks
    // for the box and answers it. The flag is set after the call, so true means the dialog has
    // returned; it is atomic because both threads use it.
    std::thread shower([&] {
        showFailureDialog();
        returned = true;
    });
    std::wstring shownText;
    bool boxSeen = false;
    const ULONGLONG started = GetTickCount64();
    while (!returned && GetTickCount64() - started < 60000) {
        // #32770 is the window class Windows gives dialogs, message boxes included; the caption
        // narrows the search to this one.
        if (HWND box = FindWindowW(L"#32770", failureDialogCaption)) {
            // The text is read once, before the first OK is posted, since a later pass might meet
            // a box that is already closing.
            if (!boxSeen) {
                std::wstring text(4096, L'\0');
                // The call returns the number of characters copied, and resize drops the unused
                // rest of the buffer. A failed read gives 0 and so an empty text, which the checks
                // at the end reject.
                text.resize(static_cast<size_t>(GetDlgItemTextW(box, 0xFFFF, text.data(), 4096)));
                shownText = text;
                boxSeen = true;
            }
            // Posted rather than sent, so this thread does not wait on the box's thread. It is
            // repeated every 50 ms until the dialog returns, in case one message has no effect.
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        Sleep(50);
    }
    if (!returned) {
        shower.detach();
        FAIL() << "the failure dialog did not return within 60 s" << (boxSeen ? " after OK" : "; no box was found");
    }
    shower.join();
    // When no box appeared there is no text to check, and the test then shows only that the call
    // returned.
    if (boxSeen) {
        EXPECT_NE(shownText.find(L"E_APP_MISSING"), std::wstring::npos) << toUtf8(shownText);
        EXPECT_NE(shownText.find(L"找不到可启动的应用程序"), std::wstring::npos) << toUtf8(shownText);
    }
}

TEST(FailureCodes, theTableHoldsEveryCodeWithItsTextAndStage) {
    const std::vector<ExpectedFailure>& expected = expectedFailures();
    // An ASSERT, because the loop indexes both lists with the same i and would run past the
    // shorter one.
    ASSERT_EQ(std::size(failures::allFailureCodes), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const FailureCode& entry = *failures::allFailureCodes[i];
        EXPECT_EQ(std::wstring(entry.code), expected[i].code) << i;
        EXPECT_EQ(std::wstring(entry.summary), expected[i].summary) << i;
        EXPECT_EQ(entry.stage, expected[i].stage) << toUtf8(expected[i].code);
    }
}

// A code may repeat as long as its summary differs: E_PAYLOAD_COPY stands once for missing
// permission and once for a full disk. Starting j at i + 1 compares each pair once and no entry
// with itself.
TEST(FailureCodes, noCodeAndSummaryStandTwice) {
    for (size_t i = 0; i < std::size(failures::allFailureCodes); ++i) {
        for (size_t j = i + 1; j < std::size(failures::allFailureCodes); ++j) {
            const FailureCode& a = *failures::allFailureCodes[i];
            const FailureCode& b = *failures::allFailureCodes[j];
            EXPECT_FALSE(std::wstring(a.code) == b.code && std::wstring(a.summary) == b.summary) << toUtf8(a.code);
        }
    }
}

TEST_F(FailureTest, eachFailureCodeReachesTheLogAndTheDialogUnchanged) {
    const std::vector<ExpectedFailure>& expected = expectedFailures();
    ASSERT_EQ(std::size(failures::allFailureCodes), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // This overload takes the code and summary from the table entry, so the caller supplies
        // only the detail.
        recordFailure(*failures::allFailureCodes[i], L"path=C:\\a");
        const FailureReport report = lastFailure();
        EXPECT_EQ(report.code, expected[i].code);
        EXPECT_EQ(report.summary, expected[i].summary);
        EXPECT_EQ(report.detail, L"path=C:\\a");
        EXPECT_EQ(failureDialogText(report, logPath),
                  L"Tarnix AI 更新修复失败。\r\n\r\n"
                  L"失败原因：" + expected[i].summary + L"\r\n"
                  L"错误代码：" + expected[i].code + L"\r\n"
                  L"错误详情：path=C:\\a\r\n"
                  L"诊断日志：" + logPath + L"\r\n\r\n"
                  L"请截图此窗口并将诊断日志发给技术支持。")
            << toUtf8(expected[i].code);
    }
    std::vector<std::string> messages = readLogMessages(log);
    // Exactly one line per recorded failure: none lost, none added by reading the slot or building
    // the text. Message i therefore belongs to entry i.
    ASSERT_EQ(messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(messages[i], toUtf8(L"FAILURE code=" + expected[i].code + L" summary=" + expected[i].summary +
                                      L" detail=path=C:\\a"));
    }
}
