// Crash-point sweeps of the two roads that change an installation: the launcher handing a
// downloaded 1.1.0 package over to Updater.exe --apply on a 1.0.0 installation, and online
// recovery of an installation with nothing runnable from the HTTPS test feed. Every cut must
// leave an installation that the next launcher start brings to a whole version.
//
// ctest runs every few points (the short form); scripts/crash-sweep runs every point.
#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>

#include "crash/crash_sweep.h"
#include "fixtures/feed/feed_fixture.h"
#include "fixtures/installer/installer_fixture.h"

namespace {

// Short form: a quarter of the points, spread over the whole road.
constexpr unsigned shortFormEvery = 4;
// Each road has far more disk-changing operations than this; fewer means the seam is not cutting.
constexpr unsigned fewestOperationsOfARoad = 30;

// A copy of the new updater cut short once became Updater.exe at the next launcher start.
const char stagedUpdaterCopy[] = "before copy <install>\\Updater.next.exe";

std::map<std::wstring, std::string> overlaid(std::map<std::wstring, std::string> base,
                                             const std::map<std::wstring, std::string>& top) {
    for (const auto& [relative, content] : top) {
        base[relative] = content;
    }
    return base;
}

bool writeTree(const std::wstring& directory, const std::map<std::wstring, std::string>& tree) {
    for (const auto& [relative, content] : tree) {
        if (!writeFileBytes(joinPath(directory, relative), content)) {
            return false;
        }
    }
    return true;
}

void expectEveryPointRecovered(const CrashRoad& road, unsigned every) {
    CrashSweepReport report = sweepCrashPoints(road, every);
    const std::string description = describeSweep(road, report);
    std::cout << description << std::flush;
    EXPECT_GT(report.tried, 0u) << description;
    EXPECT_EQ(report.recovered, report.tried) << description;
    EXPECT_GT(report.completedAt, fewestOperationsOfARoad) << description;
    EXPECT_EQ(report.completedProblem, "") << description;
}

TEST(CrashSweep, launcherHandingOverAnApplyRecoversFromEveryCut) {
    // One 1.0.0 payload and one 1.1.0 package, laid into a fresh installation for every point.
    std::map<std::wstring, std::string> installed;
    std::map<std::wstring, std::string> packaged;
    std::string package;
    {
        TempDirectory work;
        const std::wstring app = joinPath(work.path, L"app");
        ASSERT_TRUE(SampleInstall::writeInstalledPayload(app, L"1.0.0"));
        installed = readTree(app);
        SampleInstall builder;
        const std::wstring archive = joinPath(work.path, L"package.7z");
        ASSERT_TRUE(builder.writePackage(L"1.1.0", archive));
        package = readFileBytes(archive).value_or(std::string());
        ASSERT_FALSE(package.empty());
        const std::wstring unpacked = joinPath(work.path, L"unpacked");
        ProcessResult extracted =
            runProcess(test7zaExePath, L"x -y -bso0 -bsp0 " + quoteArgument(L"-o" + unpacked) + L" " +
                                           quoteArgument(archive));
        ASSERT_EQ(extracted.exitCode, 0u);
        packaged = readTree(unpacked);
    }
    ASSERT_EQ(installed.count(crashRuntimeDll), 1u);

    CrashRoad road;
    road.name = "launcher -> Updater.exe --apply, 1.0.0 -> 1.1.0";
    road.prepare = [&](SampleInstall& install) {
        return install.installPrograms() && writeTree(install.app(), installed) && install.writeConfig(L"1.0.0") &&
               writeFileBytes(install.packagePath(L"1.1.0"), package) &&
               install.writeState(install.pendingUpdate(L"1.0.0", L"1.1.0"));
    };
    road.outcomes = {{L"1.0.0", installed}, {L"1.1.0", overlaid(installed, packaged)}};
    road.alwaysCut = {stagedUpdaterCopy};
    expectEveryPointRecovered(road, sweepStrideFromEnvironment(shortFormEvery));
}

TEST(CrashSweep, onlineRecoveryFromTheFeedRecoversFromEveryCut) {
    std::optional<FeedServer> server = runningFeedServer();
    ASSERT_TRUE(server) << "the feed.start test has not started the feed server";
    PublishedFeed feed(*server);
    const std::wstring installerName = L"Tarnix AI Setup 2.1.0.exe";
    // Were the installer run it would fail: only the unpacking strategy can restore the release.
    std::string installer = releaseInstallerBytes(L"2.1.0", InstallerBehaviour{99, false});
    ASSERT_FALSE(installer.empty());
    ASSERT_TRUE(feed.publish(installerName, installer));
    ASSERT_TRUE(feed.publish(L"latest.yml", releaseManifest("2.1.0", toUtf8(installerName), sha512Base64(installer))));
    std::map<std::wstring, std::string> release;
    {
        TempDirectory payload;
        ASSERT_TRUE(writeReleasePayload(payload.path, L"2.1.0"));
        release = readTree(payload.path);
    }
    const std::string runtimeDll = readFileBytes(testRuntimeDllPath).value_or(std::string());
    ASSERT_EQ(release[crashRuntimeDll], runtimeDll);

    CrashRoad road;
    road.name = "launcher -> online recovery from the feed, nothing runnable -> 2.1.0";
    road.prepare = [&](SampleInstall& install) {
        // Only the locked runtime DLL is left in "app".
        return install.installPrograms() && writeFileBytes(install.app(crashRuntimeDll), runtimeDll) &&
               writeFileBytes(install.path(L"updater.cfg"), "{\r\n  \"currentVersion\": \"1.0.0\",\r\n"
                                                            "  \"updateFeedUrl\": \"" + toUtf8(feed.url) +
                                                                "\"\r\n}\r\n");
    };
    road.outcomes = {{L"2.1.0", release}};
    road.alwaysCut = {stagedUpdaterCopy};
    expectEveryPointRecovered(road, sweepStrideFromEnvironment(shortFormEvery));
}

}  // namespace
