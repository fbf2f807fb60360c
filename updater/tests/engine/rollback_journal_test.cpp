// The rollback's journal: on disk before the first file goes back, gone only once every backup
// is back; a rollback stopped anywhere is finished from it by a later run, and until then "app"
// counts as no version at all. A snapshot whose marker or journal cannot be read is never thrown
// away.
#include <gtest/gtest.h>

#include "engine/fixed_directory_apply.h"
#include "engine/payload_completeness.h"
#include "engine/rollback_snapshot.h"
#include "engine/version_directories.h"
#include "frame/config.h"
#include "frame/handle.h"
#include "replacement_support.h"

namespace {

const wchar_t journalName[] = L"rollback-in-progress.json";

// 1.0.0 with several files in "app", 2.0.0 put in its place; the snapshot holds the old files.
std::map<std::wstring, std::string> updated(UpdateScene& scene) {
    std::map<std::wstring, std::string> oldExtra;
    std::map<std::wstring, std::string> newExtra;
    for (const wchar_t* name : {L"a.pak", L"locales\\b.pak", L"locales\\c.pak", L"z.dll"}) {
        oldExtra[name] = "old " + toUtf8(name);
        newExtra[name] = "new " + toUtf8(name);
    }
    EXPECT_TRUE(writePayload(scene.install.app(), oldPayload(oldExtra)));
    EXPECT_TRUE(writePayload(scene.staging, newPayload(newExtra)));
    const std::map<std::wstring, std::string> before = readTree(scene.install.app());
    EXPECT_TRUE(replacePayload(scene.state, scene.staging, scene.install.app()));
    // As a late failure leaves it: the configuration already names the new version.
    EXPECT_TRUE(writeFileBytes(scene.install.path(L"updater.cfg"), "{\"currentVersion\": \"2.0.0\"}"));
    return before;
}

TEST(RollbackJournal, isOnDiskBeforeTheFirstFileGoesBack) {
    UpdateScene scene;
    const auto before = updated(scene);
    scene.state.relaunchAfterUpdate = true;
    std::optional<RollbackJournal> seen;
    FaultPlan plan;
    plan.onStep = [&](const std::wstring&, ReplacementStep step) {
        if (step == ReplacementStep::copy && !seen) {
            seen = parseRollbackJournal(readTextFile(joinPath(scene.snapshot, journalName)));
        }
    };
    {
        FaultScope faults(plan);
        EXPECT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::restored);
    }
    ASSERT_TRUE(seen) << "no readable journal when the first file went back";
    EXPECT_EQ(seen->targetVersion, L"2.0.0");
    EXPECT_EQ(seen->sourceVersion, L"1.0.0");
    EXPECT_EQ(seen->appExecutableName, L"Tarnix AI.exe");
    EXPECT_TRUE(seen->relaunchAfterUpdate);
    EXPECT_EQ(treeWithoutSiblings(scene.install.app()), before);
    EXPECT_FALSE(rollbackPending(scene.install.directory()));
}

// Stopped at the first file, a middle one and the executable (the last): "app" mixes versions,
// nothing may call it a version, and the next run puts back exactly what is left.
TEST(RollbackJournal, aStoppedRollbackIsFinishedByTheNextRun) {
    struct Stop {
        const char* where;
        size_t index;  // of the files put back, in order; the last is the executable
    };
    for (const Stop& stop : {Stop{"first file", 0}, Stop{"middle file", 3}, Stop{"executable", 6}}) {
        SCOPED_TRACE(stop.where);
        UpdateScene scene;
        const auto before = updated(scene);
        FaultPlan failing;
        failing.failIndex = stop.index;
        {
            FaultScope faults(failing);
            EXPECT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::blocked);
        }
        EXPECT_EQ(lastFailure().code, L"E_PAYLOAD_ACTIVATE");
        EXPECT_TRUE(rollbackPending(scene.install.directory()));
        // The essential files may look complete for either version; while the journal is there
        // "app" is none.
        EXPECT_FALSE(findNewestCompleteVersion().found) << toUtf8(findNewestCompleteVersion().version);
        const std::wstring stoppedAt = activatedFiles(failing).back();
        if (stop.index == 6) {
            EXPECT_EQ(stoppedAt, scene.install.app(L"Tarnix AI.exe"));
        }

        RollbackJournal journal;
        EXPECT_EQ(resumePendingRollback(journal), RestoreResult::restored);
        EXPECT_EQ(journal.targetVersion, L"2.0.0");
        EXPECT_EQ(treeWithoutSiblings(scene.install.app()), before);
        expectNothingLeftToPutBack(scene);
        EXPECT_FALSE(rollbackPending(scene.install.directory()));
        LocalVersion local = findNewestCompleteVersion();
        EXPECT_TRUE(local.found);
        EXPECT_EQ(local.version, L"1.0.0");
    }
}

// An update (or online recovery) never begins over a rollback under way: it is finished first,
// the version it restored becomes current, and only then is the new snapshot made.
TEST(RollbackJournal, aNewUpdateFinishesThePendingRollbackFirst) {
    UpdateScene scene;
    const auto before = updated(scene);
    FaultPlan failing;
    failing.failIndex = 2;
    {
        FaultScope faults(failing);
        ASSERT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::blocked);
    }
    UpdateState other = scene.install.state(L"1.0.0", L"3.0.0");
    // Preparing another update's snapshot would throw the old files away: refused.
    EXPECT_FALSE(prepareRollbackSnapshot(other, scene.snapshot));
    EXPECT_EQ(lastFailure().code, L"E_ROLLBACK_RESTORE");
    EXPECT_TRUE(rollbackPending(scene.install.directory()));
    // A finished update's leftovers are removed, never a rollback under way.
    removeUpdateLeftovers(other);
    EXPECT_TRUE(rollbackPending(scene.install.directory()));

    EXPECT_TRUE(finishPendingRollback());
    EXPECT_EQ(treeWithoutSiblings(scene.install.app()), before);
    EXPECT_FALSE(directoryExists(scene.snapshot));
    EXPECT_EQ(readConfig().currentVersion, L"1.0.0");
    EXPECT_TRUE(prepareRollbackSnapshot(other, scene.snapshot));
}

// Whose backups a snapshot holds cannot be told when its marker cannot be read: neither the
// restore nor the next update's preparation may take it for another update's and delete it.
TEST(RollbackJournal, aSnapshotWhoseMarkerCannotBeReadIsKept) {
    struct Unreadable {
        const char* how;
        bool asFolder;  // else held open without read sharing
    };
    for (const Unreadable& c : {Unreadable{"a folder in its place", true}, Unreadable{"held without sharing", false}}) {
        SCOPED_TRACE(c.how);
        UpdateScene scene;
        updated(scene);
        const auto app = readTree(scene.install.app());
        const std::wstring marker = joinPath(scene.snapshot, L"target-version.txt");
        UniqueHandle held;
        if (c.asFolder) {
            ASSERT_TRUE(DeleteFileW(marker.c_str()));
            ASSERT_TRUE(CreateDirectoryW(marker.c_str(), nullptr));
        } else {
            held.reset(CreateFileW(marker.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held.valid());
        }
        const auto snapshot = readTree(scene.snapshot);

        EXPECT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::blocked);
        FailureReport report = lastFailure();
        EXPECT_EQ(report.code, L"E_ROLLBACK_RESTORE");
        EXPECT_EQ(report.summary, L"无法完成更新回滚，已保留回滚文件");
        EXPECT_EQ(report.detail.rfind(L"marker=" + marker + L"; Win32=", 0), 0u) << toUtf8(report.detail);
        EXPECT_FALSE(prepareRollbackSnapshot(scene.install.state(L"1.0.0", L"3.0.0"), scene.snapshot));
        EXPECT_EQ(lastFailure().code, L"E_ROLLBACK_CLEAN");
        EXPECT_EQ(readTree(scene.snapshot), snapshot);
        EXPECT_EQ(readTree(scene.install.app()), app);
        EXPECT_EQ(scene.install.failureLines().size(), 2u);
    }
}

// A journal that cannot be read or makes no sense stops everything that would touch "app".
TEST(RollbackJournal, aJournalThatCannotBeReadKeepsEverything) {
    struct Bad {
        const char* how;
        std::optional<std::string> text;  // nullopt: a folder in its place
    };
    const Bad cases[] = {{"a folder", std::nullopt},
                         {"no executable", std::string("{\"rollbackOf\": \"2.0.0\", \"restoreVersion\": \"1.0.0\", "
                                                       "\"relaunchAfterUpdate\": true}")},
                         {"a path for the executable",
                          std::string("{\"rollbackOf\": \"2.0.0\", \"restoreVersion\": \"1.0.0\", "
                                      "\"appExecutableName\": \"..\\\\x.exe\", \"relaunchAfterUpdate\": true}")},
                         {"garbage", std::string("\x01\x02 not a journal")}};
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.how);
        UpdateScene scene;
        updated(scene);
        const std::wstring journal = joinPath(scene.snapshot, journalName);
        ASSERT_TRUE(c.text ? writeFileBytes(journal, *c.text) : CreateDirectoryW(journal.c_str(), nullptr) != 0);
        const auto app = readTree(scene.install.app());
        const auto snapshot = readTree(scene.snapshot);

        RollbackJournal read;
        EXPECT_EQ(resumePendingRollback(read), RestoreResult::blocked);
        EXPECT_EQ(lastFailure().code, L"E_ROLLBACK_RESTORE");
        EXPECT_EQ(lastFailure().detail.rfind(L"journal=" + journal, 0), 0u) << toUtf8(lastFailure().detail);
        EXPECT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::blocked);
        EXPECT_FALSE(finishPendingRollback());
        EXPECT_TRUE(rollbackPending(scene.install.directory()));
        EXPECT_FALSE(findNewestCompleteVersion().found);
        EXPECT_EQ(readTree(scene.install.app()), app);
        EXPECT_EQ(readTree(scene.snapshot), snapshot);
    }
}

TEST(RollbackJournal, roundTripsThroughItsText) {
    const RollbackJournal journal{L"2.0.0", L"", L"塔尼克斯 AI.exe", false};
    std::optional<RollbackJournal> read = parseRollbackJournal(formatRollbackJournal(journal));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->targetVersion, journal.targetVersion);
    EXPECT_EQ(read->sourceVersion, journal.sourceVersion);
    EXPECT_EQ(read->appExecutableName, journal.appExecutableName);
    EXPECT_FALSE(read->relaunchAfterUpdate);
}

// After a silent reinstall has rewritten "app", the rollback's old files would only mix versions.
TEST(RollbackJournal, aReinstallDiscardsThePendingRollback) {
    UpdateScene scene;
    updated(scene);
    FaultPlan failing;
    failing.failIndex = 1;
    {
        FaultScope faults(failing);
        ASSERT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::blocked);
    }
    EXPECT_TRUE(discardRollbackAfterReinstall(scene.install.directory()));
    EXPECT_FALSE(directoryExists(scene.snapshot));
    EXPECT_FALSE(discardRollbackAfterReinstall(scene.install.directory()));
}

}  // namespace
