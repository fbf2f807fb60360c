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

// A copy of the new updater cut short once became Updater.exe at the next launcher start.
const char stagedUpdaterCopy[] = "before copy <install>\\Updater.next.exe";

std::map<std::wstring, std::string> overlaid(std::map<std::wstring, std::string> base,
                                             const std::map<std::wstring, std::string>& top) {
    for (const auto& [relative, content] : top) {
        base[relative] = content;
    }
    return base;
}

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

// A 1.0.0 installation with a downloaded 1.1.0 package and its pending update, laid into a fresh
// installation for every point.
struct PendingApply {
    std::map<std::wstring, std::string> installed;
    std::map<std::wstring, std::string> packaged;
    std::string package;

    void build() {
        TempDirectory work;
        const std::wstring app = joinPath(work.path, L"app");
        ASSERT_TRUE(SampleInstall::writeInstalledPayload(app, L"1.0.0"));
        installed = readTree(app);
        ASSERT_EQ(installed.count(crashRuntimeDll), 1u);
        // Packed from a tree kept here: the expected tree then needs no second run of 7za, which
        // once came back without the package's files.
        const std::wstring source = joinPath(work.path, L"package");
        ASSERT_TRUE(writePayload(source, SampleInstall::packageContents(L"1.1.0")));
        packaged = readTree(source);
        const std::wstring archive = joinPath(work.path, L"package.7z");
        ASSERT_TRUE(buildPackage(source, archive));
        package = readFileBytes(archive).value_or(std::string());
        ASSERT_FALSE(package.empty());
        ASSERT_EQ(packaged[L"resources\\app.asar"], "asar 1.1.0");
        ASSERT_EQ(packaged.count(L"resources\\update-bootstrap\\Updater.exe"), 1u);
    }

    bool prepare(SampleInstall& install) const {
        return install.installPrograms() && writeTree(install.app(), installed) && install.writeConfig(L"1.0.0") &&
               writeFileBytes(install.packagePath(L"1.1.0"), package) &&
               install.writeState(install.pendingUpdate(L"1.0.0", L"1.1.0"));
    }

    CrashRoad road(const std::string& name) const {
        CrashRoad road;
        road.name = name;
        road.prepare = [this](SampleInstall& install) { return prepare(install); };
        road.outcomes = {{L"1.0.0", installed}, {L"1.1.0", overlaid(installed, packaged)}};
        road.alwaysCut = {stagedUpdaterCopy};
        return road;
    }

    // The same update failing late, after its last application file, for a cause that lasts the
    // first run only; swept over its failure path and rollback, and cut inside the restore. 1.0.0
    // may keep the files the update added beside it. Run whole, it must fail with failure's code
    // and roll back; a cut run may end at 1.1.0, since the next start has no fault.
    CrashRoad lateFailure(const std::string& name, std::function<std::shared_ptr<void>(const SampleInstall&)> fault,
                          const FailureCode& failure, const std::string& sweepAfter,
                          const std::string& sweepFrom) const {
        CrashRoad late = road(name);
        std::map<std::wstring, std::string> withAdded = installed;
        for (const auto& [relative, content] : packaged) {
            withAdded.emplace(relative, content);
        }
        late.outcomes.push_back({L"1.0.0", withAdded});
        late.firstRunFault = std::move(fault);
        late.sweepAfter = sweepAfter;
        late.sweepFrom = sweepFrom;
        late.alwaysCut.clear();
        late.rollsBack = true;
        late.wholeRunVersion = L"1.0.0";
        late.wholeRunLogs = {"FAILURE code=" + toUtf8(failure.code) + " ",
                             "Update failed safely; rolled back to local version 1.0.0."};
        late.cutInsideAfter = "before rename <install>\\.tarnix-update-rollback\\rollback-in-progress.json in ";
        late.cutInsideUntil = "before move <install>\\.tarnix-update-rollback-finished in ";
        return late;
    }
};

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
        [](const SampleInstall& install) -> std::shared_ptr<void> {
            struct Blocker {
                std::wstring path;
                ~Blocker() { RemoveDirectoryW(path.c_str()); }
            };
            const std::wstring blocker = install.path(L"updater.cfg.tmp");
            return CreateDirectoryW(blocker.c_str(), nullptr) ? std::make_shared<Blocker>(blocker) : nullptr;
        },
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
        [](const SampleInstall&) -> std::shared_ptr<void> {
            return std::make_shared<EnvironmentScope>(L"TARNIX_TEST_REFUSE_STATE", L"installed");
        },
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
