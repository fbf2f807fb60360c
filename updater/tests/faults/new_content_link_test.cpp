// The new content reaches the application directory without being written again on one volume:
// each staged file is renamed into its ".tarnix-next" sibling and then over the destination,
// also over a stale sibling that an interrupted run left, so the staging tree keeps only its
// folders; the restore puts the old files back through hard links and keeps the snapshot whole
// until it is done.
#include <gtest/gtest.h>

#include "engine/replacement_support.h"
#include "engine/rollback_snapshot.h"

namespace {

TEST(NewContentLink, StagedFilesAreRenamedIntoPlaceOverStaleSiblings) {
    UpdateScene scene;
    ASSERT_TRUE(writePayload(scene.install.app(), oldPayload({{L"locales\\en.pak", "old en"}})));
    ASSERT_TRUE(writePayload(scene.staging, newPayload({{L"locales\\en.pak", "new en"}})));
    const auto before = readTree(scene.install.app());
    // Leftovers of an interrupted run: a stale sibling, and one whose file is read-only.
    ASSERT_TRUE(writeFileBytes(scene.install.app(L"locales\\en.pak.tarnix-next"), "stale"));
    ASSERT_TRUE(writeFileBytes(scene.install.app(L"resources\\app.asar.tarnix-next"), "stale asar"));
    ASSERT_TRUE(SetFileAttributesW(scene.install.app(L"resources\\app.asar.tarnix-next").c_str(),
                                   FILE_ATTRIBUTE_READONLY));
    const wchar_t* replaced[] = {L"locales\\en.pak", L"resources\\app.asar", L"icudtl.dat", L"Tarnix AI.exe"};
    std::map<std::wstring, std::uint64_t> stagedIndex;
    for (const wchar_t* relative : replaced) {
        auto staged = fileIdentity(joinPath(scene.staging, relative));
        ASSERT_TRUE(staged) << toUtf8(relative);
        stagedIndex[relative] = staged->index;
    }

    ASSERT_TRUE(replacePayload(scene.state, scene.staging, scene.install.app())) << toUtf8(lastFailure().detail);
    for (const wchar_t* relative : replaced) {
        auto installed = fileIdentity(scene.install.app(relative));
        ASSERT_TRUE(installed) << toUtf8(relative);
        EXPECT_EQ(installed->index, stagedIndex[relative]) << toUtf8(relative);
        EXPECT_FALSE(fileExists(scene.install.app(relative) + L".tarnix-next")) << toUtf8(relative);
    }
    EXPECT_EQ(readFileBytes(scene.install.app(L"locales\\en.pak")), "new en");
    EXPECT_EQ(readFileBytes(scene.install.app(L"resources\\app.asar")), "new asar");
    EXPECT_TRUE(readTree(scene.staging).empty()) << "only folders stay in the staging tree";

    // The restore links the backups back: a restore cut short could start again from a whole
    // snapshot.
    ASSERT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::restored);
    EXPECT_EQ(treeWithoutSiblings(scene.install.app()), before);
    EXPECT_TRUE(readTree(scene.install.app()) == before) << "a restore leaves no sibling behind";
}

TEST(NewContentLink, AStagedTreeWithALinkKeepsEveryStagedFile) {
    UpdateScene scene;
    ASSERT_TRUE(writePayload(scene.install.app(), oldPayload()));
    ASSERT_TRUE(writePayload(scene.staging, newPayload({{L"data\\real.bin", "real"}})));
    // A link inside the staged tree that leads to another staged file stands for that file;
    // renaming the file away first would leave the link leading nowhere.
    const std::wstring link = joinPath(scene.staging, L"data\\alias.bin");
    ASSERT_TRUE(makeHostSymlink(link, joinPath(scene.staging, L"data\\real.bin")));
    const auto staged = readTree(scene.staging);

    ASSERT_TRUE(replacePayload(scene.state, scene.staging, scene.install.app())) << toUtf8(lastFailure().detail);
    EXPECT_EQ(readFileBytes(scene.install.app(L"data\\real.bin")), "real");
    EXPECT_FALSE(fileExists(scene.install.app(L"data\\alias.bin")));
    EXPECT_EQ(readFileBytes(scene.install.app(L"resources\\app.asar")), "new asar");
    EXPECT_EQ(readTree(scene.staging), staged);
}

}  // namespace
