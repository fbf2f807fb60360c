// The new content reaches the application directory as a hard link of the staged file on one
// volume (no second copy, no free space needed), also over a stale ".tarnix-next" sibling that
// an interrupted run left, and the restore puts the old files back the same way.
#include <gtest/gtest.h>

#include "engine/replacement_support.h"
#include "engine/rollback_snapshot.h"

namespace {

TEST(NewContentLink, StagedFilesAreLinkedIntoPlaceOverStaleSiblings) {
    UpdateScene scene;
    ASSERT_TRUE(writePayload(scene.install.app(), oldPayload({{L"locales\\en.pak", "old en"}})));
    ASSERT_TRUE(writePayload(scene.staging, newPayload({{L"locales\\en.pak", "new en"}})));
    const auto before = readTree(scene.install.app());
    // Leftovers of an interrupted run: a stale sibling, and one whose file is read-only.
    ASSERT_TRUE(writeFileBytes(scene.install.app(L"locales\\en.pak.tarnix-next"), "stale"));
    ASSERT_TRUE(writeFileBytes(scene.install.app(L"resources\\app.asar.tarnix-next"), "stale asar"));
    ASSERT_TRUE(SetFileAttributesW(scene.install.app(L"resources\\app.asar.tarnix-next").c_str(),
                                   FILE_ATTRIBUTE_READONLY));

    ASSERT_TRUE(replacePayload(scene.state, scene.staging, scene.install.app())) << toUtf8(lastFailure().detail);
    for (const wchar_t* relative : {L"locales\\en.pak", L"resources\\app.asar", L"icudtl.dat", L"Tarnix AI.exe"}) {
        auto staged = fileIdentity(joinPath(scene.staging, relative));
        auto installed = fileIdentity(scene.install.app(relative));
        ASSERT_TRUE(staged && installed) << toUtf8(relative);
        EXPECT_EQ(installed->index, staged->index) << toUtf8(relative);
        EXPECT_FALSE(fileExists(scene.install.app(relative) + L".tarnix-next")) << toUtf8(relative);
    }
    EXPECT_EQ(readFileBytes(scene.install.app(L"locales\\en.pak")), "new en");
    EXPECT_EQ(readFileBytes(scene.install.app(L"resources\\app.asar")), "new asar");

    // The staged tree goes away; the installed files keep their content.
    removeTree(scene.staging);
    EXPECT_EQ(readFileBytes(scene.install.app(L"locales\\en.pak")), "new en");

    ASSERT_TRUE(restoreRollbackSnapshot(scene.state));
    EXPECT_EQ(treeWithoutSiblings(scene.install.app()), before);
    EXPECT_TRUE(readTree(scene.install.app()) == before) << "a restore leaves no sibling behind";
}

}  // namespace
