/*
 * Runs replacePayload on real directory trees and checks what it leaves in the app folder, the
 * rollback snapshot and the failure log. An UpdateScene supplies the paths and the update state,
 * and setUp fills the app and staging trees before the call. A FaultPlan records the steps taken
 * for each destination, and can make one fail or run a callback while its FaultScope is alive. The
 * order under test is the runtime DLL check, then parent folder, backup, copy to a ".tarnix-next"
 * sibling and move into place for each file, with the executable last and a second DLL check at
 * the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/payload_completeness.h"
#include "engine/rollback_snapshot.h"
#include "frame/handle.h"
#include "replacement_support.h"

namespace {

constexpr wchar_t exeName[] = L"Tarnix AI.exe";

// App 1.0.0 with its runtime DLL, staging 2.0.0; returns the app tree before the update.
std::map<std::wstring, std::string> setUp(UpdateScene& scene, std::map<std::wstring, std::string> oldExtra = {},
                                          std::map<std::wstring, std::string> newExtra = {}) {
    // EXPECT is used here because a fatal ASSERT needs a function returning void, and this one
    // returns the tree. A failed write therefore marks the test as failed but lets it run on.
    EXPECT_TRUE(writePayload(scene.install.app(), oldPayload(std::move(oldExtra))));
    EXPECT_TRUE(writePayload(scene.staging, newPayload(std::move(newExtra))));
    return readTree(scene.install.app());
}

// Old tree with the staged tree laid over it.
std::map<std::wstring, std::string> overlaid(std::map<std::wstring, std::string> base,
                                             const std::map<std::wstring, std::string>& top) {
    // Files found only in the base stay, and the staged content wins where both have a name. With
    // base {en.pak: old, old-only.txt: stays} and top {en.pak: new}, the result is {en.pak: new,
    // old-only.txt: stays}.
    for (const auto& [relative, content] : top) {
        base[relative] = content;
    }
    return base;
}

// Works on a copy of the state, so pointing appPath at the replaced executable for the
// completeness check leaves the state used by replacePayload as it was.
UpdateState targetState(const UpdateScene& scene) {
    UpdateState target = scene.state;
    target.appPath = scene.install.app(exeName);
    return target;
}

TEST(PayloadReplacement, ReplacesEveryFileWithTheOldContentInTheSnapshot) {
    UpdateScene scene;
    // The extras cover the three relations a path can have: en.pak is in both trees, old-only.txt
    // only in the old one, and the last only in the new one. That last name also puts a space,
    // quotes and non-ASCII characters through the path handling.
    const auto before = setUp(scene, {{L"locales\\en.pak", "old en"}, {L"resources\\old-only.txt", "stays"}},
                              {{L"locales\\en.pak", "new en"}, {L"new folder\\新 'file'.txt", "added"}});
    const auto staged = readTree(scene.staging);
    const auto dllBefore = fileIdentity(scene.install.app(L"d3dcompiler_47.dll"));
    // With no failure set, the plan only records steps. It is declared before the scope so that it
    // outlives it, since locals are destroyed in reverse order.
    FaultPlan plan;
    FaultScope faults(plan);

    ASSERT_TRUE(replacePayload(scene.state, scene.staging, scene.install.app())) << toUtf8(lastFailure().detail);
    EXPECT_TRUE(scene.install.failureLines().empty());
    EXPECT_EQ(readTree(scene.install.app()), overlaid(before, staged));
    EXPECT_TRUE(isPayloadComplete(targetState(scene)));

    // Every replaced file has its old content in the snapshot; added files have none.
    std::map<std::wstring, std::string> expectedSnapshot = {{L"target-version.txt", "2.0.0"}};
    for (const auto& [relative, content] : staged) {
        // A file that the update adds has nothing to back up, so an entry for it in the snapshot
        // would be an error. Here that is the file in "new folder".
        if (before.count(relative)) {
            expectedSnapshot[relative] = before.at(relative);
        }
    }
    EXPECT_EQ(readTree(scene.snapshot), expectedSnapshot);
    EXPECT_EQ(expectedSnapshot.size(), 5u);  // marker, executable, icudtl.dat, app.asar, en.pak

    // The runtime DLL is never written: same file, same bytes.
    const auto dllAfter = fileIdentity(scene.install.app(L"d3dcompiler_47.dll"));
    // Both identities are optional values, so they must be checked before the arrows below
    // dereference them.
    ASSERT_TRUE(dllBefore && dllAfter);
    EXPECT_EQ(dllAfter->index, dllBefore->index);
    for (const auto& [destination, step] : plan.steps) {
        EXPECT_EQ(toUtf8(destination).find("d3dcompiler_47.dll"), std::string::npos);
    }

    // The top-level executable is the last file to change.
    std::vector<std::wstring> activated = activatedFiles(plan);
    // The count is checked first because back() on an empty vector is undefined. Five files are
    // staged here, three from the payload and two extras, and each must be activated once.
    ASSERT_EQ(activated.size(), staged.size());
    EXPECT_EQ(activated.back(), scene.install.app(exeName));
}

TEST(PayloadReplacement, OnlyTheTopLevelExecutableIsMovedToTheEnd) {
    UpdateScene scene;
    // The helper shares the executable's file name but not its relative path, and zzz.txt would
    // come after the executable in an alphabetical walk. Together they show that the ordering rule
    // compares the whole relative path.
    setUp(scene, {}, {{L"tools\\Tarnix AI.exe", "helper"}, {L"zzz.txt", "z"}});
    FaultPlan plan;
    FaultScope faults(plan);
    ASSERT_TRUE(replacePayload(scene.state, scene.staging, scene.install.app()));
    std::vector<std::wstring> activated = activatedFiles(plan);
    ASSERT_EQ(activated.size(), 5u);
    EXPECT_EQ(activated.back(), scene.install.app(exeName));
    // The same name in a subfolder keeps its place in the walk.
    size_t helper = std::find(activated.begin(), activated.end(), scene.install.app(L"tools\\Tarnix AI.exe")) -
                    activated.begin();
    // This also catches a helper that was never activated: find would then return the end, giving
    // index 5, which is not below 4.
    EXPECT_LT(helper, activated.size() - 1);
}

TEST(PayloadReplacement, HardLinksTheBackupsWhereTheVolumeAllows) {
    UpdateScene scene;
    setUp(scene);
    const auto oldIdentity = fileIdentity(scene.install.app(L"icudtl.dat"));
    ASSERT_TRUE(oldIdentity);

    ASSERT_TRUE(replacePayload(scene.state, scene.staging, scene.install.app()));
    const auto backup = fileIdentity(joinPath(scene.snapshot, L"icudtl.dat"));
    const auto current = fileIdentity(scene.install.app(L"icudtl.dat"));
    ASSERT_TRUE(backup && current);
    // Equal indexes mean that the snapshot name and the old app name refer to one file on disk.
    // This holds up only because new content arrives by moving another file over the app name;
    // writing into the old file in place would change the backup as well.
    EXPECT_EQ(backup->index, oldIdentity->index);  // the old file itself, not a copy
    EXPECT_NE(current->index, oldIdentity->index);
}

TEST(PayloadReplacement, CopiesTheBackupsAcrossVolumes) {
    // The host's tmpfs is another volume than the Wine prefix, and hard links cannot cross.
    const std::wstring otherVolume = L"Z:\\dev\\shm";
    if (!directoryExists(otherVolume)) {
        GTEST_SKIP() << "no second volume at /dev/shm";
    }
    UpdateScene scene;
    // The process id keeps test processes running at the same time out of each other's folder,
    // since this path lies outside the scene.
    const std::wstring app = joinPath(otherVolume, L"tarnix-engine-" + std::to_wstring(GetCurrentProcessId()));
    // The destructor also runs when a failed ASSERT returns early, so the tree does not stay
    // behind on the other volume.
    struct Cleanup {
        std::wstring path;
        ~Cleanup() { removeTree(path); }
    } cleanup{app};
    ASSERT_TRUE(writePayload(app, oldPayload()));
    ASSERT_TRUE(writePayload(scene.staging, newPayload()));
    const auto before = readTree(app);
    const auto oldIdentity = fileIdentity(joinPath(app, L"icudtl.dat"));

    ASSERT_TRUE(replacePayload(scene.state, scene.staging, app)) << toUtf8(lastFailure().detail);
    const auto backup = fileIdentity(joinPath(scene.snapshot, L"icudtl.dat"));
    ASSERT_TRUE(oldIdentity && backup);
    // A link count of one shows that the backup is a file of its own, not a second name for
    // another file. The content checks below then prove that the copy is complete.
    EXPECT_EQ(backup->links, 1u);
    EXPECT_EQ(readFileBytes(joinPath(scene.snapshot, L"icudtl.dat")), before.at(L"icudtl.dat"));
    EXPECT_EQ(readFileBytes(joinPath(scene.snapshot, exeName)), before.at(exeName));
}

TEST(PayloadReplacement, RuntimeDllGuardsStopBeforeAnythingIsTouched) {
    struct Case {
        const char* name;
        // Returning void is what allows ASSERT inside these lambdas. A failed ASSERT there leaves
        // only the lambda, and the loop goes on with the failure recorded.
        std::function<void(UpdateScene&)> arrange;
        const wchar_t* code;
        const wchar_t* summary;
        bool stagingDetail;
    };
    // The first two cases break the DLL in the app folder, the third puts one into staging. That
    // one is spelled D3DCompiler_47.dll, so the exclusion check has to ignore case, as Windows
    // file names do.
    const Case cases[] = {
        {"app DLL differs",
         [](UpdateScene& s) { ASSERT_TRUE(writeFileBytes(s.install.app(L"d3dcompiler_47.dll"), "foreign")); },
         L"E_RUNTIME_DLL_MISMATCH", L"更新前的 d3dcompiler_47.dll 校验失败，已停止覆盖应用文件", false},
        {"app DLL missing", [](UpdateScene& s) { ASSERT_TRUE(DeleteFileW(s.install.app(L"d3dcompiler_47.dll").c_str())); },
         L"E_RUNTIME_DLL_MISMATCH", L"更新前的 d3dcompiler_47.dll 校验失败，已停止覆盖应用文件", false},
        {"staged top-level DLL",
         [](UpdateScene& s) { ASSERT_TRUE(copyFileTo(testRuntimeDllPath, joinPath(s.staging, L"D3DCompiler_47.dll"))); },
         L"E_RUNTIME_DLL_EXCLUSION", L"解压组件未按预期排除 d3dcompiler_47.dll", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateScene scene;
        setUp(scene);
        c.arrange(scene);
        // Read after arrange, so the foreign or missing DLL is part of the baseline and any
        // further difference comes from replacePayload.
        const auto before = readTree(scene.install.app());

        EXPECT_FALSE(replacePayload(scene.state, scene.staging, scene.install.app()));
        expectSingleFailure(scene.install, c.code, c.summary,
                            c.stagingDetail ? L"stagingDirectory=" + scene.staging
                                            : L"path=" + scene.install.app(L"d3dcompiler_47.dll"));
        EXPECT_EQ(readTree(scene.install.app()), before);
        // The guards have to run before the snapshot is prepared, otherwise a refused update would
        // leave an empty snapshot folder behind.
        EXPECT_FALSE(directoryExists(scene.snapshot));
    }
}

TEST(PayloadReplacement, DllChangedDuringTheUpdateFailsThePostCheck) {
    UpdateScene scene;
    setUp(scene);
    FaultPlan plan;
    // The first DLL check has already passed when a file is activated, so this change has to be
    // found by the check after the replacement. The write repeats with the same bytes for each
    // activated file.
    plan.onStep = [&](const std::wstring&, ReplacementStep step) {
        if (step == ReplacementStep::activate) {
            writeFileBytes(scene.install.app(L"d3dcompiler_47.dll"), "tampered");
        }
    };
    FaultScope faults(plan);
    EXPECT_FALSE(replacePayload(scene.state, scene.staging, scene.install.app()));
    expectSingleFailure(scene.install, L"E_RUNTIME_DLL_POSTCHECK", L"更新后 d3dcompiler_47.dll 的内容发生变化",
                        L"path=" + scene.install.app(L"d3dcompiler_47.dll"));
}

TEST(PayloadReplacement, StagedLinkLeadingOutsideStopsAndTouchesNothingAfterIt) {
    UpdateScene scene;
    const auto before = setUp(scene, {}, {{L"a.txt", "a"}, {L"b.txt", "b"}, {L"c.txt", "c"}});
    ASSERT_TRUE(writeFileBytes(scene.install.path(L"outside\\secret.txt"), "secret"));
    const std::wstring link = joinPath(scene.staging, L"m-link.txt");
    ASSERT_TRUE(makeHostSymlink(link, scene.install.path(L"outside\\secret.txt")));
    // Kept in memory because the loop below needs the full list of staged names, whatever the
    // stopped run does to the staging folder.
    const auto staged = readTree(scene.staging);
    FaultPlan plan;
    FaultScope faults(plan);

    EXPECT_FALSE(replacePayload(scene.state, scene.staging, scene.install.app()));
    expectSingleFailure(scene.install, L"E_STAGING_PATH", L"更新包包含无法处理的文件路径", L"source=" + link);
    // Whatever the walk put before the link was replaced; nothing after it was touched.
    const auto after = readTree(scene.install.app());
    std::vector<std::wstring> activated = activatedFiles(plan);
    // Seven entries are staged: three payload files, a.txt, b.txt, c.txt and the link. The link is
    // refused, so at most six could be activated, and the exact number depends on where the walk
    // meets it.
    EXPECT_LT(activated.size(), 7u);
    EXPECT_EQ(after.count(L"m-link.txt"), 0u);
    // The executable is held back until the end, so a stop at any earlier file leaves the old one
    // in place.
    EXPECT_EQ(after.at(exeName), before.at(exeName));
    for (const auto& [relative, content] : staged) {
        const std::wstring destination = scene.install.app(relative);
        bool replaced = std::find(activated.begin(), activated.end(), destination) != activated.end();
        // The test does not assume a walk order; the recorded activations decide which files count
        // as untouched.
        if (!replaced && relative != L"m-link.txt") {
            EXPECT_EQ(after.count(relative) ? after.at(relative) : std::string("<none>"),
                      before.count(relative) ? before.at(relative) : std::string("<none>"))
                << toUtf8(relative);
        }
    }
    EXPECT_EQ(readFileBytes(scene.install.path(L"outside\\secret.txt")), "secret");
}

TEST(PayloadReplacement, DestinationOccupiedByAFolderFailsTheMove) {
    UpdateScene scene;
    // In the old tree "locales\en.pak" is a folder holding inner.txt, while staging has a file of
    // that name, so the final move has a folder as its target.
    setUp(scene, {{L"locales\\en.pak\\inner.txt", "inner"}}, {{L"locales\\en.pak", "new en"}});
    EXPECT_FALSE(replacePayload(scene.state, scene.staging, scene.install.app()));
    FailureReport report = lastFailure();
    EXPECT_EQ(report.code, L"E_PAYLOAD_ACTIVATE");
    EXPECT_EQ(report.summary, L"无法原子替换应用文件");
    // Finding the text at position 0 means that the detail starts with it. The error number after
    // "Win32=" is left open.
    EXPECT_EQ(report.detail.rfind(L"destination=" + scene.install.app(L"locales\\en.pak") + L"; Win32=", 0), 0u)
        << toUtf8(report.detail);
    EXPECT_EQ(scene.install.failureLines().size(), 1u);
    EXPECT_EQ(readFileBytes(scene.install.app(L"locales\\en.pak\\inner.txt")), "inner");
    // The copy to the sibling had finished before the move failed, so the complete new content
    // remains under the temporary name.
    EXPECT_EQ(readFileBytes(scene.install.app(L"locales\\en.pak.tarnix-next")), "new en");
    EXPECT_FALSE(directoryExists(joinPath(scene.snapshot, L"locales\\en.pak")));
    EXPECT_FALSE(fileExists(joinPath(scene.snapshot, L"locales\\en.pak")));
}

TEST(PayloadReplacement, FileInTheWayOfAFolderFailsBeforeTheBackup) {
    UpdateScene scene;
    setUp(scene, {{L"plugins", "a file where a folder is needed"}}, {{L"plugins\\x.dll", "x"}});
    EXPECT_FALSE(replacePayload(scene.state, scene.staging, scene.install.app()));
    FailureReport report = lastFailure();
    // Trouble with the parent folder is reported under the backup code, as both come before any
    // new content is written.
    EXPECT_EQ(report.code, L"E_PAYLOAD_BACKUP");
    EXPECT_EQ(report.summary, L"无法备份即将替换的应用文件");
    EXPECT_EQ(report.detail.rfind(L"destination=" + scene.install.app(L"plugins\\x.dll") + L"; Win32=", 0), 0u)
        << toUtf8(report.detail);
    EXPECT_EQ(scene.install.failureLines().size(), 1u);
    EXPECT_EQ(readFileBytes(scene.install.app(L"plugins")), "a file where a folder is needed");
}

TEST(PayloadReplacement, BackupThatCannotBeWrittenStopsBeforeTheFileChanges) {
    UpdateScene scene;
    setUp(scene, {{L"locales\\en.pak", "old en"}}, {{L"locales\\en.pak", "new en"}});
    // A snapshot of this target version whose "locales" is a file: the backup has nowhere to go.
    ASSERT_TRUE(writeFileBytes(joinPath(scene.snapshot, L"target-version.txt"), "2.0.0"));
    // The marker names the same target version as this update, so the existing snapshot is reused.
    // With another version it would be replaced, and this blocking file would go with it.
    ASSERT_TRUE(writeFileBytes(joinPath(scene.snapshot, L"locales"), "in the way"));

    EXPECT_FALSE(replacePayload(scene.state, scene.staging, scene.install.app()));
    expectSingleFailure(scene.install, L"E_PAYLOAD_BACKUP", L"无法备份即将替换的应用文件",
                        L"destination=" + scene.install.app(L"locales\\en.pak"));
    EXPECT_EQ(readFileBytes(scene.install.app(L"locales\\en.pak")), "old en");
}

TEST(PayloadReplacement, CopyAndMoveFailuresCarryTheirDetails) {
    struct Case {
        ReplacementStep step;
        const wchar_t* code;
        const wchar_t* summary;
    };
    const Case cases[] = {
        {ReplacementStep::copy, L"E_PAYLOAD_COPY", L"无法写入新的应用文件，可能没有权限或被安全软件占用"},
        {ReplacementStep::activate, L"E_PAYLOAD_ACTIVATE", L"无法原子替换应用文件"},
    };
    for (const Case& c : cases) {
        UpdateScene scene;
        setUp(scene);
        const std::wstring destination = scene.install.app(L"resources\\app.asar");
        FaultPlan plan;
        // Only this destination fails, and only at the chosen step; the other files pass through
        // normally.
        plan.failDestination = destination;
        plan.failStep = c.step;
        plan.failError = ERROR_SHARING_VIOLATION;
        FaultScope faults(plan);

        EXPECT_FALSE(replacePayload(scene.state, scene.staging, scene.install.app()));
        // A copy failure names the staged source and the ".tarnix-next" sibling being written,
        // while a move failure names the final path.
        const std::wstring detail =
            c.step == ReplacementStep::copy
                ? L"source=" + joinPath(scene.staging, L"resources\\app.asar") + L"; destination=" + destination +
                      L".tarnix-next; " + osErrorText(ERROR_SHARING_VIOLATION)
                : L"destination=" + destination + L"; " + osErrorText(ERROR_SHARING_VIOLATION);
        expectSingleFailure(scene.install, c.code, c.summary, detail);
        EXPECT_EQ(readFileBytes(destination), "old asar");
        // The backup precedes both the copy and the move, so the old content must be in the
        // snapshot whichever of the two fails.
        EXPECT_EQ(readFileBytes(joinPath(scene.snapshot, L"resources\\app.asar")), "old asar");
    }
}

TEST(PayloadReplacement, LockedDestinationFailsAndEveryFileStaysWhole) {
    UpdateScene scene;
    const auto before = setUp(scene);
    const std::wstring locked = scene.install.app(L"resources\\app.asar");
    // Sharing only reads lets others open the file to read it, but refuses writing, deleting or
    // replacing it while the handle is open.
    UniqueHandle held(CreateFileW(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());
    const auto staged = readTree(scene.staging);

    EXPECT_FALSE(replacePayload(scene.state, scene.staging, scene.install.app()));
    FailureReport report = lastFailure();
    EXPECT_TRUE(report.code == L"E_PAYLOAD_ACTIVATE" || report.code == L"E_PAYLOAD_COPY") << toUtf8(report.code);
    EXPECT_EQ(scene.install.failureLines().size(), 1u);
    EXPECT_EQ(readFileBytes(locked), "old asar");
    for (const auto& [relative, content] : treeWithoutSiblings(scene.install.app())) {
        // A file may be old or new depending on whether its turn came before the stop, but never a
        // mixture. The lookup in before cannot throw here, because this update adds no files.
        EXPECT_TRUE(content == before.at(relative) || (staged.count(relative) && content == staged.at(relative)))
            << toUtf8(relative);
    }
    // The handle has to be closed first, as it would also refuse a replacement of this file during
    // the restore.
    held.reset();
    EXPECT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::restored);
    EXPECT_EQ(treeWithoutSiblings(scene.install.app()), before);
}

TEST(PayloadReplacement, ReadOnlyDestinationEndsWholeEitherWay) {
    // Windows refuses to replace a read-only file; Wine replaces it. Either way no file is
    // half-written and the old content is in the snapshot.
    UpdateScene scene;
    const auto before = setUp(scene);
    const std::wstring readOnly = scene.install.app(L"resources\\app.asar");
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));

    bool replaced = replacePayload(scene.state, scene.staging, scene.install.app());
    if (!replaced) {
        EXPECT_TRUE(lastFailure().code == L"E_PAYLOAD_ACTIVATE" || lastFailure().code == L"E_PAYLOAD_COPY");
        EXPECT_EQ(readFileBytes(readOnly), "old asar");
    } else {
        EXPECT_EQ(readFileBytes(readOnly), "new asar");
    }
    EXPECT_EQ(readFileBytes(joinPath(scene.snapshot, L"resources\\app.asar")), "old asar");
    EXPECT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::restored);
    EXPECT_EQ(treeWithoutSiblings(scene.install.app()), before);
}

TEST(PayloadReplacement, MissingStagingDirectoryCannotBeWalked) {
    UpdateScene scene;
    // The app tree is complete, DLL included, so the runtime DLL guard passes and the missing
    // staging folder is what stops the update.
    ASSERT_TRUE(writePayload(scene.install.app(), oldPayload()));
    EXPECT_FALSE(replacePayload(scene.state, scene.staging, scene.install.app()));
    expectSingleFailure(scene.install, L"E_STAGING_ENUMERATE", L"无法读取已解压的更新文件",
                        L"stagingDirectory=" + scene.staging + L"; " + osErrorText(ERROR_PATH_NOT_FOUND));
}

}  // namespace
