// Staging the bootstrap components of an activated payload and recording its version.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply/sample_install.h"
#include "engine/bootstrap_components.h"
#include "frame/config.h"
#include "frame/failure.h"
#include "frame/layout.h"

namespace {

const wchar_t bootstrapFolder[] = L"app\\resources\\update-bootstrap";

struct BootstrapComponentsTest : testing::Test {
    SampleInstall install;
    InstallDirectoryScope layout{install.root};
    UpdateState state = install.pendingUpdate(L"1.0.0", L"1.1.0");

    void SetUp() override {
        ASSERT_TRUE(install.installPrograms());
        PayloadContents payload;
        payload.version = versionParts(L"1.1.0");
        payload.withRuntimeDll = true;
        payload.extraFiles = SampleInstall::bootstrapFiles(L"1.1.0");
        ASSERT_TRUE(writePayload(install.app(), payload));
    }

    std::wstring bootstrap(const std::wstring& name) const {
        return install.path(std::wstring(bootstrapFolder) + L"\\" + name);
    }

    // Install directory and updater.cfg, byte for byte.
    std::map<std::wstring, std::string> installedFiles() const {
        std::map<std::wstring, std::string> files;
        for (const wchar_t* name :
             {L"Launcher.exe", L"Updater.exe", L"7za.exe", L"Updater.next.exe", L"Launcher.exe.next", L"updater.cfg"}) {
            if (std::optional<std::string> bytes = readFileBytes(install.path(name))) {
                files[name] = *bytes;
            }
        }
        return files;
    }

    void expectOnlyFailure(const std::wstring& code, const std::wstring& summary, const std::wstring& detail) const {
        FailureReport failure = lastFailure();
        EXPECT_EQ(failure.code, code);
        EXPECT_EQ(failure.summary, summary);
        EXPECT_EQ(failure.detail, detail);
        EXPECT_EQ(countWithPrefix(install.log(), "FAILURE "), 1u) << joinedLog(install.log());
    }
};

}  // namespace

TEST_F(BootstrapComponentsTest, stagesLauncherUpdaterAndExtractorAndRecordsTheVersion) {
    ASSERT_TRUE(writeFileBytes(install.path(L"updater.cfg"),
                               "{\"currentVersion\": \"1.0.0\", \"appExecutableName\": \"Old.exe\", "
                               "\"updateFeedUrl\": \"https://updates.example/release/latest\"}"));
    // Left over by an interrupted run.
    ASSERT_TRUE(writeFileBytes(install.path(L"Launcher.exe.next"), "stale"));

    ASSERT_TRUE(finalizeActivation(state));

    EXPECT_EQ(readFileBytes(install.path(L"Launcher.exe")), readFileBytes(bootstrap(L"Launcher.exe")));
    EXPECT_FALSE(fileExists(install.path(L"Launcher.exe.next")));
    EXPECT_EQ(readFileBytes(install.path(L"Updater.next.exe")), readFileBytes(bootstrap(L"Updater.exe")));
    EXPECT_EQ(readFileBytes(install.path(L"Updater.exe")), readFileBytes(testUpdaterExePath));
    EXPECT_EQ(readFileBytes(install.path(L"7za.exe")), readFileBytes(bootstrap(L"7za.exe")));
    UpdaterConfig config = parseConfig(readTextFile(install.path(L"updater.cfg")));
    EXPECT_EQ(config.currentVersion, L"1.1.0");
    EXPECT_EQ(config.appExecutableName, L"Tarnix AI.exe");
    EXPECT_EQ(config.updateFeedUrl, L"https://updates.example/release/latest");
    EXPECT_TRUE(install.log().empty());
}

TEST_F(BootstrapComponentsTest, anEmptyFeedAddressBecomesTheDefault) {
    ASSERT_TRUE(writeFileBytes(install.path(L"updater.cfg"), "{\"currentVersion\": \"1.0.0\", \"updateFeedUrl\": \"\"}"));

    ASSERT_TRUE(finalizeActivation(state));

    EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).updateFeedUrl, testDefaultFeedUrl);
}

TEST_F(BootstrapComponentsTest, aMissingComponentStopsBeforeAnythingIsCopied) {
    for (const wchar_t* missing : {L"Launcher.exe", L"Updater.exe", L"7za.exe", L""}) {
        SCOPED_TRACE(testing::Message() << "missing: " << toUtf8(missing));
        SampleInstall fresh;
        InstallDirectoryScope freshLayout(fresh.root);
        ASSERT_TRUE(fresh.installPrograms());
        ASSERT_TRUE(fresh.writeConfig(L"1.0.0"));
        PayloadContents payload;
        payload.version = versionParts(L"1.1.0");
        payload.withRuntimeDll = true;
        ASSERT_TRUE(writePayload(fresh.app(), payload));
        const std::wstring folder = fresh.path(bootstrapFolder);
        if (*missing != L'\0') {
            for (const auto& [relative, content] : SampleInstall::bootstrapFiles(L"1.1.0")) {
                if (fileNameOf(relative) != missing) {
                    ASSERT_TRUE(writeFileBytes(fresh.app(relative), content));
                }
            }
        }
        UpdateState freshState = fresh.pendingUpdate(L"1.0.0", L"1.1.0");
        const std::optional<std::string> config = readFileBytes(fresh.path(L"updater.cfg"));

        EXPECT_FALSE(finalizeActivation(freshState));

        FailureReport failure = lastFailure();
        EXPECT_EQ(failure.code, L"E_BOOTSTRAP_MISSING");
        EXPECT_EQ(failure.summary, L"安装包缺少更新启动组件");
        EXPECT_EQ(failure.detail, L"bootstrapDirectory=" + folder);
        EXPECT_EQ(readFileBytes(fresh.path(L"Launcher.exe")), readFileBytes(testUpdaterExePath));
        EXPECT_FALSE(fileExists(fresh.path(L"Launcher.exe.next")));
        EXPECT_FALSE(fileExists(fresh.path(L"Updater.next.exe")));
        EXPECT_EQ(readFileBytes(fresh.path(L"7za.exe")), readFileBytes(test7zaExePath));
        EXPECT_EQ(readFileBytes(fresh.path(L"updater.cfg")), config);
    }
}

TEST_F(BootstrapComponentsTest, anIncompleteTargetIsRefused) {
    state.targetVersion = L"1.2.0";
    const std::map<std::wstring, std::string> before = installedFiles();

    EXPECT_FALSE(finalizeActivation(state));

    expectOnlyFailure(L"E_TARGET_INCOMPLETE", L"新版本文件不完整或版本信息不匹配",
                      L"targetVersion=1.2.0; appPath=" + install.appExe());
    EXPECT_TRUE(installedFiles() == before);
}

TEST_F(BootstrapComponentsTest, aLauncherThatCannotBeReplacedKeepsItsNextCopy) {
    // Held open without delete sharing, as a running launcher holds its image.
    UniqueHandle held(CreateFileW(install.path(L"Launcher.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());

    EXPECT_FALSE(finalizeActivation(state));

    FailureReport failure = lastFailure();
    EXPECT_EQ(failure.code, L"E_BOOTSTRAP_ACTIVATE");
    EXPECT_EQ(failure.summary, L"更新启动文件无法替换，可能没有目录权限或文件仍被占用");
    // The system decides between access denied and a sharing violation.
    const std::wstring detailStart = L"destination=" + install.path(L"Launcher.exe") + L"; Win32=";
    EXPECT_EQ(failure.detail.rfind(detailStart, 0), 0u) << toUtf8(failure.detail);
    EXPECT_EQ(countWithPrefix(install.log(), "FAILURE "), 1u) << joinedLog(install.log());
    EXPECT_EQ(readFileBytes(install.path(L"Launcher.exe.next")), readFileBytes(bootstrap(L"Launcher.exe")));
    EXPECT_FALSE(fileExists(install.path(L"Updater.next.exe")));
}

TEST_F(BootstrapComponentsTest, eachLaterStepReportsItsOwnFailureAndKeepsTheEarlierComponents) {
    struct Case {
        const wchar_t* blocked;  // made a directory, so that writing it fails
        const wchar_t* code;
        const wchar_t* summary;
        std::wstring detailStart;
    };
    const Case cases[] = {
        {L"Launcher.exe.next", L"E_BOOTSTRAP_COPY", L"没有权限写入更新启动文件，或文件正被安全软件占用",
         L"source=" + bootstrap(L"Launcher.exe") + L"; destination=" + install.path(L"Launcher.exe.next") + L"; Win32="},
        {L"Updater.next.exe", L"E_UPDATER_STAGE", L"无法写入 Updater.next.exe，可能没有目录权限或文件被占用",
         L"destination=" + install.path(L"Updater.next.exe") + L"; Win32="},
        {L"updater.cfg.tmp", L"E_CONFIG_WRITE", L"无法写入版本配置，安装目录可能没有写入权限",
         L"configPath=" + install.path(L"updater.cfg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toUtf8(c.code));
        ASSERT_TRUE(CreateDirectoryW(install.path(c.blocked).c_str(), nullptr));
        DeleteFileW(install.path(L"updater.log").c_str());

        EXPECT_FALSE(finalizeActivation(state));

        FailureReport failure = lastFailure();
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.summary, c.summary);
        EXPECT_EQ(failure.detail.rfind(c.detailStart, 0), 0u) << toUtf8(failure.detail);
        EXPECT_EQ(countWithPrefix(install.log(), "FAILURE "), 1u);
        ASSERT_TRUE(RemoveDirectoryW(install.path(c.blocked).c_str()));
    }
    // The last case got as far as the configuration: the components before it are in place.
    EXPECT_EQ(readFileBytes(install.path(L"Launcher.exe")), readFileBytes(bootstrap(L"Launcher.exe")));
    EXPECT_EQ(readFileBytes(install.path(L"7za.exe")), readFileBytes(bootstrap(L"7za.exe")));
}
