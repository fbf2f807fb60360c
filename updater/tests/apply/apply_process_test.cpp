// The road of one update with the real programs under Wine: Launcher.exe hands over to
// Updater.exe --apply, which applies the downloaded package and relaunches the application.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply/sample_install.h"
#include "engine/version_number.h"
#include "frame/config.h"

namespace {

const char completedLine[] = "Fixed-directory update completed; d3dcompiler_47.dll remained untouched.";
const char interruptedLine[] = "Existing target version activated after an interrupted update.";
const char migratedLine[] = "Migrated the active payload to the fixed app directory before updating.";

struct ApplyProcessTest : testing::Test {
    SampleInstall install;

    void SetUp() override { ASSERT_TRUE(install.installPrograms()); }

    std::wstring installedVersion() const { return formatVersion(readExecutableVersion(install.appExe())); }

    void expectNoFailure() const {
        std::vector<std::string> log = install.log();
        EXPECT_EQ(countWithPrefix(log, "FAILURE "), 0u) << joinedLog(log);
    }

    // updater.cfg names version, the bootstrap components of version are staged, and nothing of
    // the update is left over.
    void expectFinalized(const std::wstring& version) const {
        UpdaterConfig config = parseConfig(readTextFile(install.path(L"updater.cfg")));
        EXPECT_EQ(config.currentVersion, version);
        EXPECT_EQ(config.appExecutableName, L"Tarnix AI.exe");
        EXPECT_EQ(config.updateFeedUrl, testDefaultFeedUrl);
        auto bootstrap = SampleInstall::bootstrapFiles(version);
        EXPECT_EQ(readFileBytes(install.path(L"Launcher.exe")), bootstrap[L"resources\\update-bootstrap\\Launcher.exe"]);
        EXPECT_EQ(readFileBytes(install.path(L"Updater.next.exe")), bootstrap[L"resources\\update-bootstrap\\Updater.exe"]);
        EXPECT_EQ(readFileBytes(install.path(L"7za.exe")), bootstrap[L"resources\\update-bootstrap\\7za.exe"]);
        EXPECT_FALSE(fileExists(install.path(L"Launcher.exe.next")));
        EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
        EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-rollback")));
        EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-staging-" + version)));
        EXPECT_EQ(readFileBytes(install.app(L"d3dcompiler_47.dll")), readFileBytes(testRuntimeDllPath));
    }

    // The application in "app" was started last, by its full path, in its own directory.
    void expectRelaunched(size_t startsBefore) const {
        std::vector<TestAppStart> starts = readTestAppStarts(install.app());
        ASSERT_EQ(starts.size(), startsBefore + 1);
        EXPECT_EQ(starts.back().workingDirectory, install.app());
        EXPECT_EQ(starts.back().commandLine, quoteArgument(install.appExe()));
    }
};

}  // namespace

TEST_F(ApplyProcessTest, launcherHandsOverAndTheUpdatedApplicationIsRelaunched) {
    ASSERT_TRUE(SampleInstall::writeInstalledPayload(install.app(), L"1.0.0"));
    ASSERT_TRUE(install.writeConfig(L"1.0.0"));
    ASSERT_TRUE(install.writePackage(L"1.1.0", install.packagePath(L"1.1.0")));
    // The application downloaded the package, wrote the pending update and quit.
    ProcessResult oldApp = runProcess(install.appExe(), L"", {install.app(), std::nullopt}, 30000);
    ASSERT_TRUE(oldApp.started && !oldApp.timedOut);
    UpdateState pending = install.pendingUpdate(L"1.0.0", L"1.1.0");
    pending.appPid = readTestAppStarts(install.app()).back().pid;
    ASSERT_TRUE(install.writeState(pending));

    TreeRun launcher = install.run(L"Launcher.exe");
    ASSERT_TRUE(launcher.finished);
    EXPECT_EQ(launcher.exitCode, 0u);

    std::vector<std::string> log = install.log();
    EXPECT_EQ(countWithPrefix(log, "Update bootstrap started. mode=launcher "), 1u) << joinedLog(log);
    EXPECT_EQ(countWithPrefix(log, "Update bootstrap started. mode=updater "), 1u) << joinedLog(log);
    EXPECT_TRUE(logHas(log, completedLine)) << joinedLog(log);
    expectNoFailure();
    EXPECT_EQ(installedVersion(), L"1.1.0");
    EXPECT_EQ(readFileBytes(install.app(L"resources\\app.asar")), "asar 1.1.0");
    expectFinalized(L"1.1.0");
    EXPECT_EQ(readFileBytes(install.path(L"Updater.exe")), readFileBytes(testUpdaterExePath));
    expectRelaunched(1);

    // The next start promotes the staged updater and runs the new launcher.
    std::string stagedUpdater = readFileBytes(install.path(L"Updater.next.exe")).value_or("");
    TreeRun next = install.run(L"Launcher.exe");
    ASSERT_TRUE(next.finished);
    EXPECT_EQ(next.exitCode, 0u);
    EXPECT_FALSE(fileExists(install.path(L"Updater.next.exe")));
    EXPECT_EQ(readFileBytes(install.path(L"Updater.exe")), stagedUpdater);
    expectRelaunched(2);
    expectNoFailure();
}

TEST_F(ApplyProcessTest, legacyVersionDirectoryIsMigratedOnceTheOldApplicationHasExited) {
    const std::wstring legacyExe = install.path(L"1.0.0\\Tarnix AI.exe");
    ASSERT_TRUE(SampleInstall::writeInstalledPayload(install.path(L"1.0.0"), L"1.0.0"));
    ASSERT_TRUE(install.writeConfig(L"1.0.0"));
    ASSERT_TRUE(install.writePackage(L"1.1.0", install.packagePath(L"1.1.0")));
    std::optional<StartedProcess> oldApp = startProcess(legacyExe, L"--stay-ms=2000", {install.path(L"1.0.0"), std::nullopt});
    ASSERT_TRUE(oldApp.has_value());
    UpdateState pending = install.pendingUpdate(L"1.0.0", L"1.1.0");
    pending.sourceAppPath = legacyExe;
    pending.appPath = legacyExe;
    pending.appPid = oldApp->pid;
    ASSERT_TRUE(install.writeState(pending));

    TreeRun updater = install.run(L"Updater.exe", L"--apply");
    ASSERT_TRUE(updater.finished);
    EXPECT_EQ(updater.exitCode, 0u);

    std::vector<std::string> log = install.log();
    EXPECT_TRUE(logHas(log, migratedLine)) << joinedLog(log);
    EXPECT_TRUE(logHas(log, completedLine)) << joinedLog(log);
    expectNoFailure();
    // Nothing moved while the old application still ran.
    ASSERT_EQ(WaitForSingleObject(oldApp->process, 0), WAIT_OBJECT_0);
    std::optional<std::int64_t> migratedAt = loggedAt(install.path(L"updater.log"), migratedLine);
    ASSERT_TRUE(migratedAt.has_value());
    EXPECT_GE(*migratedAt, exitedAt(oldApp->process));

    EXPECT_FALSE(directoryExists(install.path(L"1.0.0")));
    EXPECT_EQ(installedVersion(), L"1.1.0");
    expectFinalized(L"1.1.0");
    // The start record of the old application moved along with its directory.
    expectRelaunched(1);
}

TEST_F(ApplyProcessTest, anUpdateInterruptedAfterTheLastFileIsFinishedWithoutExtracting) {
    PayloadContents replaced;
    replaced.version = versionParts(L"1.1.0");
    replaced.withRuntimeDll = true;
    replaced.extraFiles = SampleInstall::bootstrapFiles(L"1.1.0");
    ASSERT_TRUE(writePayload(install.app(), replaced));
    ASSERT_TRUE(install.writeConfig(L"1.0.0"));
    // Extracting this would fail, so a successful run proves the package was not touched.
    ASSERT_TRUE(writeFileBytes(install.packagePath(L"1.1.0"), "not an archive"));
    UpdateState pending = install.pendingUpdate(L"1.0.0", L"1.1.0");
    pending.status = L"activating";
    ASSERT_TRUE(install.writeState(pending));

    TreeRun updater = install.run(L"Updater.exe", L"--apply");
    ASSERT_TRUE(updater.finished);
    EXPECT_EQ(updater.exitCode, 0u);

    std::vector<std::string> log = install.log();
    EXPECT_TRUE(logHas(log, interruptedLine)) << joinedLog(log);
    EXPECT_FALSE(logHas(log, completedLine));
    expectNoFailure();
    expectFinalized(L"1.1.0");
    expectRelaunched(0);
}
