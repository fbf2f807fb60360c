// Disk-full sweeps: the road of the crash sweep run with the volume filling up at its k-th write
// (each write of the update, of the failure road and the restore after it, each bootstrap copy,
// the journal, the configuration and the state), and staying full for the rest of the run and for
// one more start; then room comes back and the installation goes on. After every point "app"
// holds one whole version that updater.cfg names, no partial file is left in the installation,
// every start runs the application, and the update is done once there is room.
//
// ctest runs every few points (the short form); scripts/crash-sweep --disk-full runs every point.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "crash/crash_sweep.h"
#include "frame/failure_codes.h"

namespace {

constexpr unsigned shortFormEvery = 3;
// The road writes more often than this; fewer means the seam is not counting.
constexpr unsigned fewestWritesOfARoad = 8;

// A partial file, or room the road took, under any of the names the road gives them.
bool isPartialName(const std::wstring& relative) {
    auto endsWith = [&relative](const std::wstring& suffix) {
        return relative.size() > suffix.size() &&
               pathsEqualIgnoringCase(relative.substr(relative.size() - suffix.size()), suffix);
    };
    const std::wstring name = relative.substr(relative.find_last_of(L'\\') + 1);
    return endsWith(L".tmp") || endsWith(L".next") || endsWith(L".tarnix-next") ||
           pathsEqualIgnoringCase(name, L".tarnix-update-room") ||
           relative.rfind(L".tarnix-update-staging-", 0) == 0;
}

std::string partialFilesIn(const SampleInstall& install) {
    std::string found;
    for (const auto& [relative, content] : readTree(install.root)) {
        if (isPartialName(relative)) {
            found += " " + toUtf8(relative) + " (" + std::to_string(content.size()) + " bytes)";
        }
    }
    return found.empty() ? std::string() : "partial files left:" + found;
}

// "app" holds one of the outcomes, whole, and updater.cfg names it; outcome receives it.
std::string checkWholeNamedVersion(const std::vector<AllowedOutcome>& outcomes, const SampleInstall& install,
                                   std::string& outcome) {
    const std::map<std::wstring, std::string> files = versionFilesOf(install.app());
    for (const AllowedOutcome& allowed : outcomes) {
        if (files == allowed.tree) {
            outcome = toUtf8(allowed.version);
            const std::wstring named = parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion;
            return named == allowed.version ? std::string()
                                            : "updater.cfg names " + toUtf8(named) + " while \"app\" holds " + outcome;
        }
    }
    return "\"app\" is no whole version (" + std::to_string(files.size()) + " files)";
}

bool logShowsDiskFull(const SampleInstall& install) {
    for (const std::string& line : install.log()) {
        if (line.rfind("FAILURE ", 0) == 0 && line.find("cause=disk full") != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct DiskFullRoad {
    std::string name;
    std::function<bool(SampleInstall&)> prepare;
    std::vector<AllowedOutcome> outcomes;  // what "app" may hold at any time, and at the end
    std::wstring updatedVersion;           // what an update kept pending ends at once there is room
    // A fault for the first run of each point only, as in the crash sweep; nullptr: none.
    std::function<std::shared_ptr<void>(const SampleInstall&)> firstRunFault;
    // Where the sweep starts: at the write after the first one of the road run whole whose
    // description starts so. Empty: at the first write.
    std::string sweepAfter;
};

struct DiskFullPoint {
    unsigned k = 0;
    std::string write;    // the write that found the volume full
    std::string problem;  // empty: all well
    std::string outcome;
};

struct DiskFullReport {
    std::vector<std::string> writes;  // the road's writes, run whole
    unsigned firstK = 1;
    std::vector<DiskFullPoint> points;
    std::string completedProblem;  // what was wrong with the run that no full disk reached
    unsigned wrong() const {
        return static_cast<unsigned>(
            std::count_if(points.begin(), points.end(), [](const DiskFullPoint& p) { return !p.problem.empty(); }));
    }
};

struct LauncherRun {
    bool finished = false;
    std::string problem;
};

LauncherRun runLauncher(const SampleInstall& install) {
    TreeRun run = install.run(L"Launcher.exe");
    LauncherRun result;
    result.finished = run.finished;
    if (!run.finished) {
        result.problem = run.stalled ? "Launcher.exe or a program it started hung" : "Launcher.exe ran too long";
    }
    return result;
}

// One point: the first run with the volume full from write k on (no cut when k is 0), a start
// while it is still full, then the installation going on with room. nullopt when no write k came.
std::optional<DiskFullPoint> runDiskFullPoint(const DiskFullRoad& road, unsigned k, std::string& completedProblem,
                                              std::vector<std::string>* trace = nullptr) {
    SampleInstall install;
    if (!road.prepare(install)) {
        completedProblem = "the installation could not be prepared";
        return std::nullopt;
    }
    const std::wstring record = joinPath(install.temp.path, L"disk-full.txt");
    const std::wstring traceFile = joinPath(install.temp.path, L"disk-full-trace.txt");
    LauncherRun first;
    {
        std::shared_ptr<void> fault = road.firstRunFault ? road.firstRunFault(install) : nullptr;
        if (road.firstRunFault && !fault) {
            completedProblem = "the first run's fault could not be made";
            return std::nullopt;
        }
        EnvironmentScope full(L"TARNIX_TEST_DISK_FULL_AT",
                              k > 0 ? std::optional<std::wstring>(std::to_wstring(k)) : std::nullopt);
        EnvironmentScope struck(L"TARNIX_TEST_DISK_FULL_RECORD", record);
        EnvironmentScope tracing(L"TARNIX_TEST_DISK_FULL_TRACE",
                                 trace != nullptr ? std::optional<std::wstring>(traceFile) : std::nullopt);
        first = runLauncher(install);
    }
    if (trace != nullptr) {
        for (const std::string& line : readLines(traceFile)) {
            trace->push_back(describeCut(line, install.root).substr(std::string("before ").size()));
        }
    }
    std::optional<std::string> write = readFileBytes(record);
    if (!write) {
        std::string outcome;
        completedProblem = !first.finished ? first.problem : checkWholeNamedVersion(road.outcomes, install, outcome);
        if (completedProblem.empty() && fileExists(install.path(L"pending-update.json"))) {
            completedProblem = "a pending update is left after the road ran whole";
        }
        return std::nullopt;
    }
    DiskFullPoint point;
    point.k = k;
    point.write = describeCut(*write, install.root).substr(std::string("before ").size());
    auto fail = [&point](const std::string& when, const std::string& problem) {
        if (point.problem.empty() && !problem.empty()) {
            point.problem = when + ": " + problem;
        }
    };
    fail("the full run", first.problem);
    // What a full disk leaves, while it is still full.
    auto checkWhileFull = [&](const char* when) {
        std::string outcome;
        fail(when, partialFilesIn(install));
        fail(when, checkWholeNamedVersion(road.outcomes, install, outcome));
    };
    checkWhileFull("after the full run");
    const bool failedForRoom = logShowsDiskFull(install);
    if (failedForRoom) {
        if (!fileExists(install.path(L"pending-update.json"))) {
            fail("after the full run", "a disk-full failure dropped the pending update");
        }
        if (!fileExists(install.packagePath(L"1.1.0"))) {
            fail("after the full run", "the downloaded package is gone");
        }
    }
    // Never locked out: a start while the disk is still full runs the application.
    const size_t startsBefore = readTestAppStarts(install.app()).size();
    {
        EnvironmentScope full(L"TARNIX_TEST_DISK_FULL_AT", L"full");
        fail("the start while full", runLauncher(install).problem);
    }
    std::vector<TestAppStart> starts = readTestAppStarts(install.app());
    if (starts.size() <= startsBefore || starts.back().commandLine != quoteArgument(install.appExe())) {
        fail("the start while full", "the application was not started");
    }
    checkWhileFull("after the start while full");
    // Room again: the update is done by the next starts, without a new download.
    const bool stillPending = fileExists(install.path(L"pending-update.json"));
    const size_t startsWithRoom = readTestAppStarts(install.app()).size();
    fail("with room", goOn(install));
    fail("with room", partialFilesIn(install));
    CrashRoad finished;
    finished.outcomes = road.outcomes;
    if (stillPending) {
        std::erase_if(finished.outcomes, [&](const AllowedOutcome& o) { return o.version != road.updatedVersion; });
    }
    fail("with room", checkRecovered(finished, install, lastWriteTime(install.app(crashRuntimeDll)), startsWithRoom,
                                     point.outcome));
    if (point.outcome.empty()) {
        point.outcome = "?";
    }
    return point;
}

// Points k = firstK, firstK + every, ... until a run meets no write k.
DiskFullReport sweepDiskFull(const DiskFullRoad& road, unsigned every, unsigned maxK = 400) {
    DiskFullReport report;
    std::string unused;
    if (runDiskFullPoint(road, 0, report.completedProblem, &report.writes)) {
        report.completedProblem = "the run without a full disk found one";
        return report;
    }
    if (!road.sweepAfter.empty()) {
        auto after = std::find_if(report.writes.begin(), report.writes.end(),
                                  [&](const std::string& w) { return w.rfind(road.sweepAfter, 0) == 0; });
        if (after == report.writes.end()) {
            report.completedProblem += "; the road run whole has no write \"" + road.sweepAfter + "\"";
            return report;
        }
        report.firstK = static_cast<unsigned>(after - report.writes.begin()) + 2;
    }
    for (unsigned k = report.firstK; k <= maxK; k += every) {
        std::string completion;
        std::optional<DiskFullPoint> point = runDiskFullPoint(road, k, completion);
        if (!point) {
            if (k <= report.writes.size()) {
                DiskFullPoint missed;
                missed.k = k;
                missed.write = "nothing";
                missed.problem = "the run ended before its write " + std::to_string(k) +
                                 (completion.empty() ? std::string() : ": " + completion);
                report.points.push_back(missed);
                continue;
            }
            break;
        }
        report.points.push_back(*point);
    }
    return report;
}

std::string describeDiskFullSweep(const DiskFullRoad& road, const DiskFullReport& report) {
    std::string text;
    for (const DiskFullPoint& point : report.points) {
        text += "  k=" + std::to_string(point.k) + " full at " + point.write + " -> " +
                (point.problem.empty() ? "ended at " + point.outcome : "WRONG: " + point.problem) + "\n";
    }
    text += road.name + ": " + std::to_string(report.writes.size()) + " writes, swept from k=" +
            std::to_string(report.firstK) + "; disk-full points " + std::to_string(report.points.size()) + ", " +
            std::to_string(report.wrong()) + " wrong" +
            (report.completedProblem.empty() ? "" : "; the road run whole: " + report.completedProblem) + "\n";
    return text;
}

void expectEveryPointWaitsForRoom(const DiskFullRoad& road, unsigned every) {
    DiskFullReport report = sweepDiskFull(road, every);
    const std::string description = describeDiskFullSweep(road, report);
    std::cout << description << std::flush;
    EXPECT_EQ(report.completedProblem, "") << description;
    EXPECT_GT(report.writes.size(), fewestWritesOfARoad) << description;
    EXPECT_GT(report.points.size(), 0u) << description;
    EXPECT_EQ(report.wrong(), 0u) << description;
}

// The crash sweep's pending update, as a road of this sweep: "app" may hold 1.0.0 (with the files a
// rolled back update added) or 1.1.0, and an update kept pending must end at 1.1.0.
DiskFullRoad diskFullRoad(const PendingApply& pending, const std::string& name) {
    DiskFullRoad road;
    road.name = name;
    road.prepare = [&pending](SampleInstall& install) { return pending.prepare(install); };
    std::map<std::wstring, std::string> withAdded = pending.installed;
    for (const auto& [relative, content] : pending.packaged) {
        withAdded.emplace(relative, content);
    }
    road.outcomes = {{L"1.0.0", pending.installed},
                     {L"1.0.0", withAdded},
                     {L"1.1.0", overlaid(pending.installed, pending.packaged)}};
    road.updatedVersion = L"1.1.0";
    return road;
}

TEST(DiskFullSweep, aFullDiskAnywhereOnTheUpdateWaitsForRoom) {
    PendingApply pending;
    ASSERT_NO_FATAL_FAILURE(pending.build());
    expectEveryPointWaitsForRoom(diskFullRoad(pending, "launcher -> --apply, 1.0.0 -> 1.1.0, disk full"),
                                 sweepStrideFromEnvironment(shortFormEvery));
}

// A road of the pending update swept from the write after sweepAfter: with a fault in its first
// run (nullptr: none), with hard links refused or not.
void sweepPendingUpdate(const std::string& name, std::shared_ptr<void> (*fault)(const SampleInstall&),
                        const std::string& sweepAfter, bool hardLinksRefused) {
    PendingApply pending;
    ASSERT_NO_FATAL_FAILURE(pending.build());
    const EnvironmentScope links(L"TARNIX_TEST_REFUSE_HARD_LINKS",
                                 hardLinksRefused ? std::optional<std::wstring>(L"1") : std::nullopt);
    DiskFullRoad road = diskFullRoad(pending, name);
    if (fault != nullptr) {
        road.firstRunFault = fault;
    }
    road.sweepAfter = sweepAfter;
    expectEveryPointWaitsForRoom(road, sweepStrideFromEnvironment(shortFormEvery));
}

const char afterTheMarker[] = "write <install>\\.tarnix-update-rollback\\target-version.txt.tmp";

// Where the volume refuses hard links, every backup is a copy: the disk fills up while files of
// "app" are being replaced, and the restore must find the room for its journal.
TEST(DiskFullSweep, aFullDiskWhileBackupsAreCopiedRollsBackAndWaitsForRoom) {
    sweepPendingUpdate("launcher -> --apply, 1.0.0 -> 1.1.0, no hard links, disk full", nullptr, afterTheMarker, true);
}

// The update fails late for another cause (a folder where updater.cfg's new text goes, in the
// first run only) and is rolled back: the disk fills up on its failure road, in the restore and
// its journal, the configuration and the state it writes. Before its failure the road is the
// update's own, swept above.
TEST(DiskFullSweep, aFullDiskOnTheFailureRoadAndTheRestoreLeavesTheOldVersion) {
    sweepPendingUpdate("launcher -> --apply, 1.0.0 -> 1.1.0, updater.cfg unwritable, disk full",
                       unwritableConfiguration, afterTheMarker, false);
}

// The update fails after updater.cfg already names 1.1.0 ("installed" cannot be recorded, in the
// first run only) and is rolled back: the disk fills up on the road back, which writes the state,
// the journal and updater.cfg twice.
TEST(DiskFullSweep, aFullDiskOnTheRoadBackFromANamedVersionLeavesTheOldVersion) {
    sweepPendingUpdate("launcher -> --apply, 1.0.0 -> 1.1.0, \"installed\" unwritable, disk full",
                       installedStateRefused, "write <install>\\updater.cfg.tmp", false);
}

// Updater.exe is missing: the launcher's copy of it is the road's first write.
TEST(DiskFullSweep, aFullDiskWhileTheLauncherMakesUpdaterExeAgainStillStartsTheApplication) {
    PendingApply pending;
    ASSERT_NO_FATAL_FAILURE(pending.build());
    DiskFullRoad road = diskFullRoad(pending, "launcher recreating Updater.exe, 1.0.0 -> 1.1.0, disk full");
    road.prepare = [prepare = road.prepare](SampleInstall& install) {
        return prepare(install) && DeleteFileW(install.path(L"Updater.exe").c_str());
    };
    std::string completion;
    std::optional<DiskFullPoint> point = runDiskFullPoint(road, 1, completion);
    ASSERT_TRUE(point) << completion;
    std::cout << "  k=1 full at " << point->write << " -> "
              << (point->problem.empty() ? "ended at " + point->outcome : "WRONG: " + point->problem) << "\n";
    EXPECT_EQ(point->write.rfind("copy <install>\\Updater.exe.next in Launcher.exe", 0), 0u) << point->write;
    EXPECT_EQ(point->problem, "");
}

}  // namespace
