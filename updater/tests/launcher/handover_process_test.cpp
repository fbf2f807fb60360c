// The launcher's hand-over on a slow machine: the launcher exits right after it starts
// Updater.exe --apply, but nothing guarantees how soon. The update replaces Launcher.exe, which a
// running launcher still holds; here the launcher stays 4 s after handing over, as a slow exit
// under load would, and the update must land all the same instead of failing on the launcher's
// own file. Were Launcher.exe taken for held instead (a scanner reading it as well, say), the file
// calls alone would wait up to 15 s for it and land the update too; so the update must not have
// waited on Launcher.exe at all: it lets the launcher go first.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply/sample_install.h"
#include "frame/config.h"

namespace {

TEST(LauncherHandOver, aLauncherSlowToExitDoesNotFailTheUpdate) {
    SampleInstall install;
    ASSERT_TRUE(install.installPrograms());
    ASSERT_TRUE(SampleInstall::writeInstalledPayload(install.app(), L"1.0.0"));
    ASSERT_TRUE(install.writeConfig(L"1.0.0"));
    ASSERT_TRUE(install.writePackage(L"1.1.0", install.packagePath(L"1.1.0")));
    ASSERT_TRUE(install.writeState(install.pendingUpdate(L"1.0.0", L"1.1.0")));

    EnvironmentScope linger(L"TARNIX_TEST_LAUNCHER_LINGER_MS", L"4000");
    TreeRun run = install.run(L"Launcher.exe");

    ASSERT_TRUE(run.finished);
    const std::vector<std::string> log = install.log();
    EXPECT_EQ(countWithPrefix(log, "FAILURE "), 0u) << joinedLog(log);
    for (const std::string& line : linesWithPrefix(log, "File held by another program: ")) {
        EXPECT_EQ(line.find("Launcher.exe"), std::string::npos) << joinedLog(log);
    }
    EXPECT_EQ(countWithPrefix(log, "The launcher that started the update still runs after "), 0u) << joinedLog(log);
    EXPECT_TRUE(logHas(log, "Fixed-directory update completed; d3dcompiler_47.dll remained untouched."))
        << joinedLog(log);
    EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion, L"1.1.0");
    EXPECT_EQ(readFileBytes(install.path(L"Launcher.exe")),
              SampleInstall::bootstrapFiles(L"1.1.0")[L"resources\\update-bootstrap\\Launcher.exe"]);
    EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
}

}  // namespace
