// Crash-point sweeps of the roads that change an installation: the launcher handing a
// downloaded 1.1.0 package over to Updater.exe --apply on a 1.0.0 installation (as it lands, with
// Updater.exe to be made again first, and failing late in three ways, then rolled back), and
// online recovery of an installation with nothing runnable from the HTTPS test feed. Every cut
// must leave an installation that the next launcher start brings to a whole version.
//
// ctest runs every few points (the short form); scripts/crash-sweep runs every point.
#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "crash/crash_sweep.h"
#include "fixtures/feed/feed_fixture.h"
#include "fixtures/installer/installer_fixture.h"
#include "frame/failure_codes.h"

namespace {

// Short form: a quarter of the points, spread over the whole road.
constexpr unsigned shortFormEvery = 4;
// Each road has far more disk-changing operations than this; fewer means the seam is not cutting.
constexpr unsigned fewestOperationsOfARoad = 30;

// Publishes a release whose installer would fail if run (exit 99, installs nothing), so only the
// unpacking strategy can restore it; false if the feed refused a file.
bool publishUnpackOnlyRelease(PublishedFeed& feed, const std::wstring& version) {
    const std::wstring installerName = L"Tarnix AI Setup " + version + L".exe";
    const std::string installer = releaseInstallerBytes(version, InstallerBehaviour{99, false});
    return !installer.empty() && feed.publish(installerName, installer) &&
           feed.publish(L"latest.yml", releaseManifest(toUtf8(version), toUtf8(installerName), sha512Base64(installer)));
}

bool writeConfigAt100WithFeed(SampleInstall& install, const PublishedFeed& feed) {
    return writeFileBytes(install.path(L"updater.cfg"), "{\r\n  \"currentVersion\": \"1.0.0\",\r\n"
                                                        "  \"updateFeedUrl\": \"" + toUtf8(feed.url) +
                                                            "\"\r\n}\r\n");
}

void expectEveryPointRecovered(const CrashRoad& road, unsigned every) {
    CrashSweepReport report = sweepCrashPoints(road, every);
    const std::string description = describeSweep(road, report);
    std::cout << description << std::flush;
    EXPECT_GT(report.tried, 0u) << description;
    EXPECT_EQ(report.recovered, report.tried) << description;
    EXPECT_GT(report.operations, fewestOperationsOfARoad) << description;
    EXPECT_GT(report.completedAt, report.operations) << description;
    EXPECT_EQ(report.completedProblem, "") << description;
    // A point whose run took another way twice was not cut there: that part of the road went
    // unswept. (Runs that only looked finished early, a harness that read one id of a job's
    // process list, once made this happen by chance; it is no longer a matter of chance.)
    EXPECT_TRUE(report.notCut.empty()) << description;
    EXPECT_EQ(report.uncutStretch, "") << description;
}

TEST(CrashSweep, launcherHandingOverAnApplyRecoversFromEveryCut) {
    PendingApply pending;
    ASSERT_NO_FATAL_FAILURE(pending.build());
    expectEveryPointRecovered(pending.road("launcher -> Updater.exe --apply, 1.0.0 -> 1.1.0"),
                              sweepStrideFromEnvironment(shortFormEvery));
}

// Updater.exe is missing: the launcher makes it again from Launcher.exe before handing over. After
// that the road is the one above, so the short form cuts only the recreation.
TEST(CrashSweep, launcherRecreatingUpdaterExeRecoversFromEveryCut) {
    PendingApply pending;
    ASSERT_NO_FATAL_FAILURE(pending.build());
    CrashRoad road = pending.road("launcher recreating Updater.exe -> --apply, 1.0.0 -> 1.1.0");
    road.prepare = [&](SampleInstall& install) {
        return pending.prepare(install) && DeleteFileW(install.path(L"Updater.exe").c_str());
    };
    road.alwaysCut = {"before copy <install>\\Updater.exe"};
    const unsigned every = sweepStrideFromEnvironment(0);
    expectEveryPointRecovered(road, every == 0 ? 1000 : every);
}

// Launcher.exe held by another program (a scanner) while the bootstrap programs are put in
// place: after the file calls' retries the update fails with every application file replaced.
TEST(CrashSweep, anUpdateFailingOnAHeldLauncherRollsBackFromEveryCut) {
    // The launcher stays held to the end: how long the calls wait for it is not what is swept.
    const EnvironmentScope shortWaits(L"TARNIX_TEST_HELD_FILE_BUDGET_MS", L"1000");
    PendingApply pending;
    ASSERT_NO_FATAL_FAILURE(pending.build());
    CrashRoad road = pending.lateFailure(
        "launcher -> --apply, 1.0.0 -> 1.1.0, Launcher.exe held: rollback",
        [](const SampleInstall& install) -> std::shared_ptr<void> {
            auto held =
                std::make_shared<UniqueHandle>(CreateFileW(install.path(L"Launcher.exe").c_str(), GENERIC_READ,
                                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
            return held->valid() ? held : nullptr;
        },
        failures::bootstrapActivate, "", "before move <install>\\Launcher.exe in Updater.exe");
    expectEveryPointRecovered(road, sweepStrideFromEnvironment(shortFormEvery));
}

// updater.cfg cannot be written (a folder is where its new text goes), the last step of the apply.
TEST(CrashSweep, anUpdateFailingOnAnUnwritableConfigurationRollsBackFromEveryCut) {
    PendingApply pending;
    ASSERT_NO_FATAL_FAILURE(pending.build());
    CrashRoad road = pending.lateFailure(
        "launcher -> --apply, 1.0.0 -> 1.1.0, updater.cfg unwritable: rollback",
        unwritableConfiguration,
        failures::configWrite, "", "before write <install>\\updater.cfg.tmp in Updater.exe");
    expectEveryPointRecovered(road, sweepStrideFromEnvironment(shortFormEvery));
}

// The "installed" state cannot be recorded after updater.cfg already names 1.1.0: the update is
// not finished, and the rollback must bring updater.cfg back to 1.0.0 as well.
TEST(CrashSweep, anUpdateThatCannotRecordItsEndRollsBackFromEveryCut) {
    PendingApply pending;
    ASSERT_NO_FATAL_FAILURE(pending.build());
    CrashRoad road = pending.lateFailure(
        "launcher -> --apply, 1.0.0 -> 1.1.0, \"installed\" unwritable: rollback",
        installedStateRefused,
        failures::stateWrite, "before rename <install>\\updater.cfg in Updater.exe",
        "before write <install>\\pending-update.json.tmp");
    expectEveryPointRecovered(road, sweepStrideFromEnvironment(shortFormEvery));
}

// app.asar lost from an installation at 1.0.0 that failed updates left files of 1.1.0 in (as they
// may): online recovery brings the release it had back. Its executable is at the target's
// version before anything is replaced, so it cannot tell how far a cut recovery got: every file
// of the release must be in place at the end, not only the essential ones.
TEST(CrashSweep, onlineRecoveryOfTheReleaseItHadRecoversFromEveryCut) {
    std::optional<FeedServer> server = runningFeedServer();
    ASSERT_TRUE(server) << "the feed.start test has not started the feed server";
    PublishedFeed feed(*server);
    ASSERT_TRUE(publishUnpackOnlyRelease(feed, L"1.0.0"));
    std::map<std::wstring, std::string> release;
    std::map<std::wstring, std::string> damaged;
    {
        TempDirectory payload;
        ASSERT_TRUE(writeReleasePayload(payload.path, L"1.0.0"));
        release = readTree(payload.path);
        TempDirectory installed;
        ASSERT_TRUE(SampleInstall::writeInstalledPayload(installed.path, L"1.0.0"));
        damaged = readTree(installed.path);
    }
    damaged.erase(L"resources\\app.asar");
    unsigned leftBehind = 0;
    for (const auto& [relative, content] : release) {
        if (relative.rfind(L"resources\\update-bootstrap\\", 0) == 0) {
            damaged[relative] = "left by a failed update to 1.1.0: " + toUtf8(relative);
            ++leftBehind;
        }
    }
    ASSERT_GT(leftBehind, 0u) << "the release carries no bootstrap files to tell the versions apart by";

    CrashRoad road;
    road.name = "launcher -> online recovery from the feed, app.asar lost at 1.0.0 -> 1.0.0";
    road.prepare = [&](SampleInstall& install) {
        return install.installPrograms() && writeTree(install.app(), damaged) &&
               writeConfigAt100WithFeed(install, feed);
    };
    road.outcomes = {{L"1.0.0", overlaid(damaged, release)}};
    road.alwaysCut = {stagedUpdaterCopy};
    expectEveryPointRecovered(road, sweepStrideFromEnvironment(shortFormEvery));
}

TEST(CrashSweep, onlineRecoveryFromTheFeedRecoversFromEveryCut) {
    std::optional<FeedServer> server = runningFeedServer();
    ASSERT_TRUE(server) << "the feed.start test has not started the feed server";
    PublishedFeed feed(*server);
    ASSERT_TRUE(publishUnpackOnlyRelease(feed, L"2.1.0"));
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
               writeConfigAt100WithFeed(install, feed);
    };
    road.outcomes = {{L"2.1.0", release}};
    road.alwaysCut = {stagedUpdaterCopy};
    expectEveryPointRecovered(road, sweepStrideFromEnvironment(shortFormEvery));
}

}  // namespace
