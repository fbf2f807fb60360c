// Update histories of one installation through the real Launcher.exe and Updater.exe: seeded
// random sequences of updates, failed updates, crashes, damage and plain starts, each checked
// against the model of history.h, and the history that once downgraded an installation.
//
// ctest runs a few short histories; scripts/history-sweep runs hundreds. A failure prints the
// seed and the events; TARNIX_HISTORY_SEED=<seed> replays that one history.
#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>

#include "history/history.h"

namespace {

// The short form: histories of this many events, from these seeds.
constexpr unsigned shortFormEvents = 10;
constexpr unsigned shortFormSeeds[] = {1, 2, 3, 4};

unsigned environmentNumber(const wchar_t* name, unsigned fallback) {
    wchar_t value[16] = {};
    DWORD length = GetEnvironmentVariableW(name, value, 16);
    if (length == 0 || length >= 16) {
        return fallback;
    }
    return static_cast<unsigned>(std::wcstoul(value, nullptr, 10));
}

std::string totalsLine(const HistoryTotals& totals) {
    return "histories " + std::to_string(totals.histories) + ", events " + std::to_string(totals.events) +
           ", launcher runs " + std::to_string(totals.launcherRuns) + ", crashes " + std::to_string(totals.crashes) +
           ", violations " + std::to_string(totals.violations);
}

struct HistoryTest : testing::Test {
    std::optional<FeedServer> server = runningFeedServer();
    std::unique_ptr<PublishedFeed> feed;
    HistoryMaterial material;
    HistoryTotals totals;

    void SetUp() override {
        ASSERT_TRUE(server) << "the feed.start test has not started the feed server";
        feed = std::make_unique<PublishedFeed>(*server);
        ASSERT_TRUE(material.prepare());
    }

    // Plays the events on a fresh installation; the first violation ends the history.
    std::string playHistory(const std::vector<HistoryEvent>& events, const std::string& name) {
        ++totals.histories;
        HistoryRun run(material, *feed, totals);
        std::string problem = run.prepare();
        for (size_t i = 0; problem.empty() && i < events.size(); ++i) {
            problem = run.play(events[i]);
        }
        if (problem.empty()) {
            return std::string();
        }
        // The updater's own account of the last starts, for a violation that does not replay.
        const std::vector<std::string> log = run.install.log();
        std::string tail;
        for (size_t i = log.size() > 40 ? log.size() - 40 : 0; i < log.size(); ++i) {
            tail += "      " + log[i] + "\n";
        }
        return name + ": violation after event " + std::to_string(run.transcript.size()) + ": " + problem + "\n" +
               run.transcriptText() + "    updater.log, last lines:\n" + tail;
    }
};

// The road of one update, 1.0.0 -> 1.1.0, as "before <operation> <path> in <program>" lines.
std::vector<std::string> traceOfAnUpdate(HistoryMaterial& material, const PublishedFeed& feed) {
    HistoryTotals unused;
    HistoryRun run(material, feed, unused);
    std::vector<std::string> trace;
    const std::wstring next = L"1.1.0";
    if (!run.prepare().empty() || !writeFileBytes(run.install.packagePath(next), material.package(next)) ||
        !run.writePending(next, run.install.packagePath(next))) {
        return trace;
    }
    const std::wstring traceFile = joinPath(run.install.temp.path, L"trace.txt");
    {
        EnvironmentScope tracing(L"TARNIX_TEST_CRASH_TRACE", traceFile);
        run.install.run(L"Launcher.exe");
    }
    for (const std::string& line : readLines(traceFile)) {
        trace.push_back(describeCut(line, run.install.root));
    }
    return trace;
}

// An update to 1.1.0 cut anywhere after its last application file was replaced and before its
// rollback snapshot was removed, finished by the next start, then an update to 1.2.0 whose
// package a cleaner removed: the failed update once put the 1.0.0 files of the stale snapshot
// back and reported a safe rollback.
TEST_F(HistoryTest, anUpdateCutLateThenALaterFailedUpdateNeverDowngrades) {
    const std::vector<std::string> trace = traceOfAnUpdate(material, *feed);
    size_t mainExecutable = 0;
    size_t snapshotRemoval = 0;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].rfind("before move <install>\\app\\Tarnix AI.exe ", 0) == 0) {
            mainExecutable = i + 1;
        }
        // The snapshot leaves its name by its removal or, once the update is committed, by the
        // rename to its finished name.
        if (mainExecutable > 0 && snapshotRemoval == 0 &&
            (trace[i].rfind("before remove <install>\\.tarnix-update-rollback ", 0) == 0 ||
             trace[i].rfind("before move <install>\\.tarnix-update-rollback-finished ", 0) == 0)) {
            snapshotRemoval = i + 1;
        }
    }
    ASSERT_GT(mainExecutable, 0u) << "no move of the main executable in the trace";
    ASSERT_GT(snapshotRemoval, mainExecutable + 4) << "no snapshot removal after it";

    // Five cuts spread over that stretch, its first and last operation among them.
    std::set<unsigned> cuts;
    for (unsigned i = 0; i < 5; ++i) {
        cuts.insert(static_cast<unsigned>(mainExecutable + 1 + (snapshotRemoval - mainExecutable - 1) * i / 4));
    }
    std::string failures;
    for (unsigned k : cuts) {
        const bool tearable = trace[k - 1].rfind("before copy ", 0) == 0 || trace[k - 1].rfind("before write ", 0) == 0;
        for (bool torn : {false, true}) {
            if (torn && !tearable) {
                continue;
            }
            HistoryEvent cutUpdate{HistoryEventKind::updateNext, k, torn};
            HistoryEvent missingPackage{HistoryEventKind::updateMissing};
            HistoryRun run(material, *feed, totals);
            std::string problem = run.prepare();
            if (problem.empty()) {
                problem = run.play(cutUpdate);
            }
            if (problem.empty() && run.version != L"1.1.0") {
                problem = "the cut update did not end at 1.1.0";
            }
            const size_t logBefore = run.install.log().size();
            if (problem.empty()) {
                problem = run.play(missingPackage);
            }
            const std::vector<std::string> log = run.install.log();
            const std::vector<std::string> later(log.begin() + std::min(logBefore, log.size()), log.end());
            if (problem.empty() && countWithPrefix(later, "FAILURE code=E_INSTALLER_MISSING ") != 1) {
                problem = "the second update did not fail for its missing package:\n" + joinedLog(later);
            }
            if (problem.empty() && !logHas(later, "Update failed safely; rolled back to local version 1.1.0.")) {
                problem = "the failure path did not report 1.1.0:\n" + joinedLog(later);
            }
            if (!problem.empty()) {
                failures += "cut at " + trace[k - 1] + (torn ? " (torn)" : "") + ": " + problem + "\n" +
                            run.transcriptText();
            }
        }
    }
    EXPECT_EQ(failures, "");
}

// Each short history on its own, so that one slow run cannot take the others' time.
struct ShortHistoryTest : HistoryTest, testing::WithParamInterface<unsigned> {};

TEST_P(ShortHistoryTest, keepsTheModel) {
    const unsigned seed = GetParam();
    std::string failure = playHistory(randomHistory(seed, shortFormEvents), "seed " + std::to_string(seed));
    std::cout << totalsLine(totals) << std::endl;
    EXPECT_EQ(failure, "");
}

INSTANTIATE_TEST_SUITE_P(Seeds, ShortHistoryTest, testing::ValuesIn(shortFormSeeds));

// The long form (scripts/history-sweep): TARNIX_HISTORY_COUNT histories of TARNIX_HISTORY_EVENTS
// events from TARNIX_HISTORY_FIRST_SEED on, or the one history of TARNIX_HISTORY_SEED.
TEST_F(HistoryTest, longForm) {
    std::vector<unsigned> seeds;
    if (unsigned replay = environmentNumber(L"TARNIX_HISTORY_SEED", 0)) {
        seeds = {replay};
    } else if (unsigned count = environmentNumber(L"TARNIX_HISTORY_COUNT", 0)) {
        const unsigned first = environmentNumber(L"TARNIX_HISTORY_FIRST_SEED", 1000);
        for (unsigned i = 0; i < count; ++i) {
            seeds.push_back(first + i);
        }
    } else {
        GTEST_SKIP() << "the long form runs from scripts/history-sweep";
    }
    const unsigned events = environmentNumber(L"TARNIX_HISTORY_EVENTS", shortFormEvents);
    std::string failures;
    for (unsigned seed : seeds) {
        std::string failure = playHistory(randomHistory(seed, events), "seed " + std::to_string(seed));
        if (!failure.empty()) {
            std::cout << failure << std::flush;
            failures += failure;
        }
        if (totals.histories % 10 == 0) {
            std::cout << totalsLine(totals) << std::endl;
        }
    }
    std::cout << "history totals: " << totalsLine(totals) << std::endl;
    EXPECT_EQ(failures, "");
    EXPECT_GT(totals.crashes, 0u) << "no history was cut anywhere";
}

}  // namespace
