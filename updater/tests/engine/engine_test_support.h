#pragma once
// A throw-away installation for in-process engine tests: the layout points at it, the log has a
// single copy inside it, and the failures recorded during the test can be read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/testapp/package_fixture.h"
#include "frame/failure.h"
#include "frame/paths.h"
#include "frame/state.h"
#include "frame/text.h"
#include "support/support.h"

struct TestInstall {
    TempDirectory temp;
    EnvironmentScope singleLog{L"LOCALAPPDATA", std::nullopt};
    InstallDirectoryScope layout{temp.path};

    const std::wstring& directory() const { return temp.path; }
    std::wstring path(const std::wstring& relative) const { return joinPath(temp.path, relative); }
    std::wstring app(const std::wstring& relative = std::wstring()) const {
        return relative.empty() ? path(L"app") : joinPath(path(L"app"), relative);
    }

    // A pending update from sourceVersion to targetVersion of the application in "app".
    UpdateState state(const std::wstring& sourceVersion = L"1.0.0", const std::wstring& targetVersion = L"2.0.0") const {
        UpdateState state;
        state.status = L"extracting";
        state.sourceVersion = sourceVersion;
        state.targetVersion = targetVersion;
        state.installerPath = path(L"downloads\\Tarnix AI Setup.7z");
        state.sourceAppPath = app(L"Tarnix AI.exe");
        state.appPath = app(L"Tarnix AI.exe");
        state.installDirectory = temp.path;
        return state;
    }

    std::vector<std::string> logMessages() const { return readLogMessages(path(L"updater.log")); }

    std::vector<std::string> failureLines() const {
        std::vector<std::string> failures;
        for (const std::string& message : logMessages()) {
            if (message.rfind("FAILURE ", 0) == 0) {
                failures.push_back(message);
            }
        }
        return failures;
    }

    std::optional<UpdateState> stateOnDisk() const {
        std::optional<std::string> bytes = readFileBytes(path(L"pending-update.json"));
        return bytes ? parseUpdateState(widen(*bytes)) : std::nullopt;
    }
};

// Exactly one failure was recorded, and it is this one.
inline void expectSingleFailure(const TestInstall& install, const std::wstring& code, const std::wstring& summary,
                                const std::wstring& detail) {
    std::vector<std::string> failures = install.failureLines();
    EXPECT_EQ(failures.size(), 1u) << (failures.empty() ? std::string("no failure") : failures.back());
    FailureReport report = lastFailure();
    EXPECT_EQ(report.code, code);
    EXPECT_EQ(report.summary, summary);
    EXPECT_EQ(report.detail, detail);
}
