// The apply's own failures and the state it leaves for the next run.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply/sample_install.h"
#include "engine/fixed_directory_apply.h"
#include "engine/version_number.h"
#include "frame/failure.h"
#include "frame/layout.h"

namespace {

struct ApplyStepsTest : testing::Test {
    SampleInstall install;
    InstallDirectoryScope layout{install.root};
    UpdateState state = install.pendingUpdate(L"1.0.0", L"1.1.0");

    void SetUp() override {
        ASSERT_TRUE(install.installPrograms());
        ASSERT_TRUE(SampleInstall::writeInstalledPayload(install.app(), L"1.0.0"));
        ASSERT_TRUE(install.writeConfig(L"1.0.0"));
    }

    std::vector<std::string> failureLines() const {
        std::vector<std::string> failures;
        for (const std::string& line : install.log()) {
            if (line.rfind("FAILURE ", 0) == 0) {
                failures.push_back(line);
            }
        }
        return failures;
    }
};

}  // namespace

TEST_F(ApplyStepsTest, aStateFileThatCannotBeWrittenStopsTheApplyBeforeExtracting) {
    ASSERT_TRUE(install.writePackage(L"1.1.0", state.installerPath));
    ASSERT_TRUE(install.writeState(state));
    ASSERT_TRUE(CreateDirectoryW(install.path(L"pending-update.json.tmp").c_str(), nullptr));
    const std::optional<std::string> stateBytes = readFileBytes(install.path(L"pending-update.json"));

    EXPECT_FALSE(applyFixedDirectoryUpdate(state));

    FailureReport failure = lastFailure();
    EXPECT_EQ(failure.code, L"E_STATE_WRITE");
    EXPECT_EQ(failure.summary, L"无法保存更新状态，安装目录可能没有写入权限");
    EXPECT_EQ(failure.detail, L"statePath=" + install.path(L"pending-update.json"));
    EXPECT_EQ(failureLines().size(), 1u);
    EXPECT_EQ(readFileBytes(install.path(L"pending-update.json")), stateBytes);
    EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-staging-1.1.0")));
    EXPECT_EQ(formatVersion(readExecutableVersion(install.appExe())), L"1.0.0");
}

TEST_F(ApplyStepsTest, aPackageWithoutBootstrapComponentsLeavesTheUpdateRetryable) {
    // A package of the payload alone.
    TempDirectory source;
    PayloadContents payload;
    payload.version = versionParts(L"1.1.0");
    ASSERT_TRUE(writePayload(source.path, payload));
    ASSERT_TRUE(buildPackage(source.path, state.installerPath));
    ASSERT_TRUE(install.writeState(state));
    const std::optional<std::string> config = readFileBytes(install.path(L"updater.cfg"));

    EXPECT_FALSE(applyFixedDirectoryUpdate(state));

    EXPECT_EQ(lastFailure().code, L"E_BOOTSTRAP_MISSING");
    EXPECT_EQ(failureLines().size(), 1u);
    std::optional<UpdateState> onDisk = install.stateOnDisk();
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(onDisk->status, L"ready");
    EXPECT_EQ(onDisk->installerPid, 0u);
    // The application files stay replaced; the snapshot keeps the old ones for the failure path.
    EXPECT_EQ(formatVersion(readExecutableVersion(install.appExe())), L"1.1.0");
    EXPECT_TRUE(directoryExists(install.path(L".tarnix-update-rollback")));
    EXPECT_EQ(readFileBytes(install.path(L"updater.cfg")), config);
}
