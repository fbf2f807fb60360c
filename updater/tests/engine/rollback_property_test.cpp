/*
 * Builds random old and new trees for a fixed set of seeds, interrupts replacePayload once or
 * twice, then restores and compares the result with the old tree. The attempts of one seed share a
 * scene, so a second attempt meets the partly updated app and the backups left by the first. Those
 * backups must still hold the old content, or the restore would bring back files of the new
 * version.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/rollback_snapshot.h"
#include "replacement_support.h"

namespace {

// Random small trees of old and new files; the update fails at a random step of a random file
// (one or two interrupted attempts); the restore must give back exactly the old files, leaving
// only files the update added.
TEST(RollbackProperty, RestoreAfterAFailureAtAnyPointGivesBackTheOldTree) {
    const wchar_t* folders[] = {L"", L"a", L"a\\b", L"res", L"res\\deep\\er"};
    const wchar_t* names[] = {L"x.bin", L"y.txt", L"z.dat", L"Tarnix AI.exe", L"新 文件.txt"};
    const ReplacementStep steps[] = {ReplacementStep::createParent, ReplacementStep::backup, ReplacementStep::copy,
                                     ReplacementStep::activate};
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto randomFiles = [&](char tag) {
            std::map<std::wstring, std::string> files;
            // Up to seven draws are made, but a repeated path overwrites the earlier one, so the
            // tree can be smaller.
            int count = std::uniform_int_distribution<int>(0, 7)(random);
            for (int i = 0; i < count; ++i) {
                std::wstring folder = folders[random() % std::size(folders)];
                std::wstring name = names[random() % std::size(names)];
                std::wstring relative = joinPath(folder, name);
                // The payload helpers supply the top-level executable themselves; the same name in
                // a subfolder is allowed as an ordinary file.
                if (relative != L"Tarnix AI.exe") {
                    std::string content = std::to_string(random() % 1000);
                    // The tag keeps old and new content apart even when the numbers agree: 42
                    // becomes "o42" or "n42".
                    content.insert(content.begin(), tag);
                    files[relative] = content;
                }
            }
            return files;
        };
        UpdateScene scene;
        ASSERT_TRUE(writePayload(scene.install.app(), oldPayload(randomFiles('o'))));
        ASSERT_TRUE(writePayload(scene.staging, newPayload(randomFiles('n'))));
        const auto before = readTree(scene.install.app());
        const auto staged = readTree(scene.staging);
        std::vector<std::wstring> stagedFiles;
        for (const auto& [relative, content] : staged) {
            stagedFiles.push_back(relative);
        }

        int attempts = 1 + static_cast<int>(random() % 2);
        for (int attempt = 0; attempt < attempts; ++attempt) {
            // Every attempt works on a fresh extraction, as the apply does.
            removeTree(scene.staging);
            ASSERT_TRUE(writeTree(scene.staging, staged));
            const std::wstring victim = stagedFiles[random() % stagedFiles.size()];
            FaultPlan plan;
            plan.failDestination = scene.install.app(victim);
            // The backup step comes only for a file that exists and has no backup yet.
            bool backedUp = fileExists(joinPath(scene.snapshot, victim));
            bool exists = fileExists(scene.install.app(victim));
            // Without a backup step, index 1 must be avoided, or the planned fault would never
            // fire. The draws 0, 1 and 2 become 2, 3 and 0, which are copy, activate and
            // createParent.
            plan.failStep = exists && !backedUp ? steps[random() % 4] : steps[(random() % 3 + 2) % 4];
            FaultScope faults(plan);
            EXPECT_FALSE(replacePayload(scene.state, scene.staging, scene.install.app()))
                << toUtf8(victim) << " step " << static_cast<int>(plan.failStep);
            // Each attempt adds exactly one failure line, so the count is 1 after the first and 2
            // after the second.
            EXPECT_EQ(scene.install.failureLines().size(), static_cast<size_t>(attempt + 1));
        }

        ASSERT_EQ(restoreRollbackSnapshot(scene.state), RestoreResult::restored);
        const auto after = treeWithoutSiblings(scene.install.app());
        for (const auto& [relative, content] : before) {
            ASSERT_EQ(after.count(relative), 1u) << toUtf8(relative);
            EXPECT_EQ(after.at(relative), content) << toUtf8(relative);
        }
        for (const auto& [relative, content] : after) {
            if (!before.count(relative)) {
                // An added file may stay after the restore, but only with its full staged content.
                EXPECT_TRUE(staged.count(relative) && staged.at(relative) == content) << toUtf8(relative);
            }
        }
        expectNothingLeftToPutBack(scene);
    }
}

}  // namespace
