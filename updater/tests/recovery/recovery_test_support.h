#pragma once
// In-process recovery tests: a throw-away install directory with its own log (LOCALAPPDATA
// pointed into the test directory), the running test feed, and the failures a call recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/feed/feed_fixture.h"
#include "frame/failure.h"
#include "frame/paths.h"
#include "frame/text.h"
#include "support/support.h"

struct RecoveryTest : testing::Test {
    TempDirectory temp;
    std::wstring installRoot = joinPath(temp.path, L"Tarnix AI");
    std::wstring localAppData = joinPath(temp.path, L"LocalAppData");
    EnvironmentScope localAppDataScope{L"LOCALAPPDATA", localAppData};
    std::optional<InstallDirectoryScope> layout;
    FeedServer server;

    void SetUp() override {
        std::optional<FeedServer> running = runningFeedServer();
        ASSERT_TRUE(running) << "the feed.start test has not started the feed server";
        server = *running;
        ASSERT_TRUE(CreateDirectoryW(installRoot.c_str(), nullptr));
        layout.emplace(installRoot);
    }

    std::wstring recoveryDirectory() const { return joinPath(localAppData, L"tarnix-updater\\recovery"); }

    // FAILURE lines this test's calls logged, without the stamp.
    std::vector<std::string> failureLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : readLogMessages(joinPath(installRoot, L"updater.log"))) {
            if (line.rfind("FAILURE ", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    std::vector<std::string> logMessages() const { return readLogMessages(joinPath(installRoot, L"updater.log")); }

    // Exactly one failure was recorded, with this code and detail.
    void expectOnlyFailure(const std::wstring& code, const std::wstring& detail) const {
        FailureReport failure = lastFailure();
        EXPECT_EQ(failure.code, code);
        EXPECT_EQ(failure.detail, detail);
        EXPECT_EQ(failureLines().size(), 1u) << testing::PrintToString(failureLines());
    }
};

inline bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
