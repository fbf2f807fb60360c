#include <gtest/gtest.h>

#include "engine/payload_completeness.h"
#include "engine/rollback_snapshot.h"
#include "frame/handle.h"
#include "replacement_support.h"

namespace {

std::map<std::wstring, std::string> setUp(UpdateScene& scene, std::map<std::wstring, std::string> oldExtra = {},
                                          std::map<std::wstring, std::string> newExtra = {}) {
    EXPECT_TRUE(writePayload(scene.install.app(), oldPayload(std::move(oldExtra))));
    EXPECT_TRUE(writePayload(scene.staging, newPayload(std::move(newExtra))));
    return readTree(scene.install.app());
}

TEST(RollbackSnapshot, MarkerDecidesWhetherASnapshotIsKept) {
    struct Case {
        const char* marker;  // nullptr: no marker file
        bool kept;
    };
    const Case cases[] = {
        {"2.0.0", true},      {"2.0.0\n", true},    {"\"2.0.0\"", true},   {"'2.0.0'\r\n", true},
        {" \t2.0.0 \n", true}, {"1.5.0", false},     {"", false},           {"2.0.0.0", false},
        {"\"2.0.0'", false},  {"2.0.0\n1", false},  {"2.0.0-beta", false}, {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker ? c.marker : "(no marker)");
        UpdateScene scene;
        ASSERT_TRUE(writeFileBytes(joinPath(scene.snapshot, L"resources\\app.asar"), "backup"));
        if (c.marker) {
            ASSERT_TRUE(writeFileBytes(joinPath(scene.snapshot, L"target-version.txt"), c.marker));
        }
        EXPECT_TRUE(prepareRollbackSnapshot(scene.state, scene.snapshot));
        std::map<std::wstring, std::string> expected = {{L"target-version.txt", "2.0.0"}};
        if (c.kept) {
            expected[L"resources\\app.asar"] = "backup";
        }
        EXPECT_EQ(readTree(scene.snapshot), expected);
        EXPECT_TRUE(scene.install.failureLines().empty());
    }
}

TEST(RollbackSnapshot, StaleSnapshotThatCannotBeRemovedFails) {
    UpdateScene scene;
    ASSERT_TRUE(writeFileBytes(joinPath(scene.snapshot, L"target-version.txt"), "1.5.0"));
    const std::wstring busy = joinPath(scene.snapshot, L"busy.bin");
    ASSERT_TRUE(writeFileBytes(busy, "busy"));
    UniqueHandle held(CreateFileW(busy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());

    EXPECT_FALSE(prepareRollbackSnapshot(scene.state, scene.snapshot));
    FailureReport report = lastFailure();
    EXPECT_EQ(report.code, L"E_ROLLBACK_CLEAN");
    EXPECT_EQ(report.summary, L"无法清理上一次更新的回滚目录");
    EXPECT_EQ(report.detail.rfind(L"directory=" + scene.snapshot + L"; Win32=", 0), 0u) << toUtf8(report.detail);
    EXPECT_EQ(scene.install.failureLines().size(), 1u);
}

TEST(RollbackSnapshot, MarkerThatCannotBeWrittenFails) {
    UpdateScene scene;
    const std::wstring marker = joinPath(scene.snapshot, L"target-version.txt");
    ASSERT_TRUE(writeFileBytes(marker, "2.0.0"));
    UniqueHandle held(CreateFileW(marker.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());

    EXPECT_FALSE(prepareRollbackSnapshot(scene.state, scene.snapshot));
    // With the OS error of the marker's replacement (a held file: denied while it is open).
    expectSingleFailure(scene.install, L"E_ROLLBACK_PREPARE", L"无法创建更新回滚目录",
                        L"directory=" + scene.snapshot + L"; " + osErrorText(ERROR_ACCESS_DENIED));
}

TEST(RollbackSnapshot, RestoreWithoutSnapshotReturnsAtOnce) {
    UpdateScene scene;
    ASSERT_TRUE(writePayload(scene.install.app(), oldPayload()));
    EXPECT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::nothingToRestore);
    EXPECT_TRUE(scene.install.logMessages().empty());
    EXPECT_FALSE(directoryExists(scene.snapshot));
}

TEST(RollbackSnapshot, InterruptedSecondAttemptKeepsTheFirstSnapshot) {
    UpdateScene scene;
    const auto before = setUp(scene, {{L"locales\\en.pak", "old en"}, {L"locales\\de.pak", "old de"}},
                              {{L"locales\\en.pak", "new en"}, {L"locales\\de.pak", "new de"}, {L"added.txt", "+"}});
    // Every attempt works on a fresh extraction, as the apply does.
    const auto staged = readTree(scene.staging);
    {
        FaultPlan first;
        first.failIndex = 2;  // the third file fails to move; two are new already
        FaultScope faults(first);
        ASSERT_FALSE(replacePayload(scene.state, scene.staging, scene.install.app()));
    }
    removeTree(scene.staging);
    ASSERT_TRUE(writeTree(scene.staging, staged));
    {
        FaultPlan second;
        second.failIndex = 4;  // the retry gets further, then stops again
        FaultScope faults(second);
        ASSERT_FALSE(replacePayload(scene.state, scene.staging, scene.install.app()));
        // Files replaced by the first attempt are not backed up again.
        size_t backups = std::count_if(second.steps.begin(), second.steps.end(),
                                       [](const auto& step) { return step.second == ReplacementStep::backup; });
        EXPECT_LE(backups, 3u);
    }
    // Every file that existed before has its pre-update content in the snapshot; a file the
    // first attempt added is backed up by the second with the content it was given.
    std::map<std::wstring, std::string> snapshot = readTree(scene.snapshot);
    snapshot.erase(L"target-version.txt");
    for (const auto& [relative, content] : snapshot) {
        EXPECT_EQ(content, before.count(relative) ? before.at(relative) : staged.at(relative)) << toUtf8(relative);
    }
    for (const auto& [relative, content] : staged) {
        if (before.count(relative) && treeWithoutSiblings(scene.install.app()).at(relative) != before.at(relative)) {
            EXPECT_EQ(snapshot.count(relative), 1u) << toUtf8(relative);
        }
    }

    EXPECT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::restored);
    std::map<std::wstring, std::string> restored = treeWithoutSiblings(scene.install.app());
    restored.erase(L"added.txt");  // files an update adds stay
    EXPECT_EQ(restored, before);
    expectNothingLeftToPutBack(scene);
    EXPECT_EQ(scene.install.logMessages().back(), "Restored the fixed application payload from the rollback snapshot.");
}

// A snapshot is put back only by the update it belongs to: one left by an earlier update holds
// an older version's files, and restoring it would downgrade the application.
TEST(RollbackSnapshot, RestoreDiscardsASnapshotOfAnotherUpdate) {
    struct Case {
        const char* marker;  // nullptr: no marker file
        bool restored;
    };
    const Case cases[] = {{"1.5.0", false}, {"", false}, {nullptr, false}, {"2.0.0.0", false}, {"'2.0.0'\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker ? c.marker : "(no marker)");
        UpdateScene scene;
        const auto before = setUp(scene);
        ASSERT_TRUE(replacePayload(scene.state, scene.staging, scene.install.app()));
        const auto updated = treeWithoutSiblings(scene.install.app());
        const std::wstring marker = joinPath(scene.snapshot, L"target-version.txt");
        ASSERT_TRUE(c.marker ? writeFileBytes(marker, c.marker) : DeleteFileW(marker.c_str()) != 0);

        EXPECT_EQ(restoreRollbackSnapshot(scene.state),
                  c.restored ? RestoreResult::restored : RestoreResult::nothingToRestore);
        EXPECT_EQ(treeWithoutSiblings(scene.install.app()), c.restored ? before : updated);
        if (c.restored) {
            expectNothingLeftToPutBack(scene);
        } else {
            EXPECT_FALSE(directoryExists(scene.snapshot));
        }
        EXPECT_TRUE(scene.install.failureLines().empty());
        if (!c.restored) {
            EXPECT_EQ(scene.install.logMessages().back(),
                      "Discarded a rollback snapshot that belongs to another update (target-version.txt: \"" +
                          std::string(c.marker ? c.marker : "") + "\"; this update: 2.0.0).");
        }
    }
}

// The executable that makes a version runnable goes back last, as the replacement wrote it last:
// a restore that stops part-way leaves the new executable with the files not yet put back.
TEST(RollbackSnapshot, RestorePutsTheMainExecutableBackLast) {
    UpdateScene scene;
    std::map<std::wstring, std::string> extra;
    for (const wchar_t* name : {L"a.pak", L"b.pak", L"locales\\c.pak", L"locales\\d.pak", L"z.dll", L"y.dat"}) {
        extra[name] = "old " + toUtf8(name);
    }
    std::map<std::wstring, std::string> newer = extra;
    for (auto& [name, content] : newer) {
        content = "new " + toUtf8(name);
    }
    setUp(scene, extra, newer);
    ASSERT_TRUE(replacePayload(scene.state, scene.staging, scene.install.app()));
    const std::string newExecutable = *readFileBytes(scene.install.app(L"Tarnix AI.exe"));

    FaultPlan recorded;
    {
        FaultScope faults(recorded);
        EXPECT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::restored);
    }
    std::vector<std::wstring> activated = activatedFiles(recorded);
    ASSERT_FALSE(activated.empty());
    EXPECT_EQ(activated.back(), scene.install.app(L"Tarnix AI.exe"));

    // The same restore stopped at its second-to-last file: the executable is still the new one.
    UpdateScene stopped;
    setUp(stopped, extra, newer);
    ASSERT_TRUE(replacePayload(stopped.state, stopped.staging, stopped.install.app()));
    FaultPlan failing;
    failing.failIndex = activated.size() - 2;
    {
        FaultScope faults(failing);
        EXPECT_EQ(restoreRollbackSnapshot(stopped.state), RestoreResult::blocked);
    }
    EXPECT_EQ(readFileBytes(stopped.install.app(L"Tarnix AI.exe")), newExecutable);
    EXPECT_TRUE(rollbackPending(stopped.install.directory()));
}

TEST(RollbackSnapshot, RestoreBringsBackANestedFileNamedLikeTheMarker) {
    UpdateScene scene;
    const auto before = setUp(scene, {{L"resources\\target-version.txt", "old nested"}},
                              {{L"resources\\target-version.txt", "new nested"}});
    ASSERT_TRUE(replacePayload(scene.state, scene.staging, scene.install.app()));
    // What a cut between the marker's new text and its rename leaves is the marker's, too.
    ASSERT_TRUE(writeFileBytes(joinPath(scene.snapshot, L"target-version.txt.tmp"), "2.0"));
    EXPECT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::restored);
    EXPECT_EQ(treeWithoutSiblings(scene.install.app()), before);
}

// Backups that are copies (another volume, no hard links): a file that still holds its
// backup's bytes is left alone, one that only shares its size and time is put back.
TEST(RollbackSnapshot, RestoreComparesCopiedBackupsByContent) {
    UpdateScene scene;
    const auto before = setUp(scene, {{L"twin.bin", "same bytes"}, {L"lookalike.bin", "old bytes"}});
    ASSERT_TRUE(writeFileBytes(joinPath(scene.snapshot, L"target-version.txt"), "2.0.0"));
    for (const wchar_t* name : {L"twin.bin", L"lookalike.bin"}) {
        ASSERT_TRUE(CopyFileW(scene.install.app(name).c_str(), joinPath(scene.snapshot, name).c_str(), FALSE));
    }
    // The update rewrote lookalike.bin with other bytes of the same length and the same time.
    FILETIME written{};
    {
        UniqueHandle file(CreateFileW(scene.install.app(L"lookalike.bin").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file.valid() && GetFileTime(file.get(), nullptr, nullptr, &written));
    }
    ASSERT_TRUE(writeFileBytes(scene.install.app(L"lookalike.bin"), "new bytes"));
    {
        UniqueHandle file(CreateFileW(scene.install.app(L"lookalike.bin").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file.valid() && SetFileTime(file.get(), nullptr, nullptr, &written));
    }
    // twin.bin was never replaced and is held open without delete sharing: putting it back
    // would fail and stop the restore.
    UniqueHandle held(CreateFileW(scene.install.app(L"twin.bin").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());

    EXPECT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::restored);
    EXPECT_EQ(treeWithoutSiblings(scene.install.app()), before);
}

// Every backup goes back whatever version the update came from; whether "app" is then runnable
// is the failure path's test, which finds no complete version there.
TEST(RollbackSnapshot, RestoreOfAnIncompleteSourcePutsEveryFileBack) {
    UpdateScene scene;
    const auto before = setUp(scene);
    ASSERT_TRUE(replacePayload(scene.state, scene.staging, scene.install.app()));
    UpdateState otherSource = scene.state;
    otherSource.sourceVersion = L"1.5.0";
    EXPECT_EQ(restoreRollbackSnapshot(otherSource), RestoreResult::restored);
    EXPECT_EQ(treeWithoutSiblings(scene.install.app()), before);
    expectNothingLeftToPutBack(scene);
    EXPECT_TRUE(scene.install.failureLines().empty());
    UpdateState claimed = otherSource;
    claimed.targetVersion = otherSource.sourceVersion;
    EXPECT_FALSE(isPayloadComplete(claimed));
}

TEST(RollbackSnapshot, RestoreNeverWritesTheRuntimeDllOrOutsideTheApp) {
    UpdateScene scene;
    const auto before = setUp(scene);
    ASSERT_TRUE(replacePayload(scene.state, scene.staging, scene.install.app()));
    ASSERT_TRUE(writeFileBytes(joinPath(scene.snapshot, L"d3dcompiler_47.dll"), "never restored"));
    EXPECT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::restored);
    EXPECT_EQ(treeWithoutSiblings(scene.install.app()), before);
}

}  // namespace
