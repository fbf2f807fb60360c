// The road back with the real programs under Wine: an update that fails late (Launcher.exe held
// by another program while the bootstrap programs are put in place) and whose rollback is cut
// short; then the next runs. While any file of the update is not back, nothing may call "app" a
// version: not the driver, not the launcher, and the snapshot that holds the old files stays.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply/sample_install.h"
#include "crash/crash_sweep.h"
#include "fixtures/feed/feed_fixture.h"
#include "frame/config.h"

namespace {

const char notFinishedLine[] = "The rollback could not be finished; its snapshot is kept for the next start.";
const char rolledBackLine[] = "Update failed safely; rolled back to local version 1.0.0.";

// Files beside the executable in both versions, each with its version's own content.
std::map<std::wstring, std::string> extraFiles(const std::wstring& version) {
    std::map<std::wstring, std::string> files;
    for (const wchar_t* name : {L"ffmpeg.dll", L"libEGL.dll", L"locales\\en-US.pak", L"locales\\zh-CN.pak",
                                L"resources.pak", L"v8_context_snapshot.bin"}) {
        files[name] = toUtf8(std::wstring(name) + L" " + version);
    }
    return files;
}

struct RoadBackTest : testing::Test {
    // The held files stay held for as long as they matter: the calls need not wait 15 s for each.
    const EnvironmentScope shortWaits{L"TARNIX_TEST_HELD_FILE_BUDGET_MS", L"1000"};
    SampleInstall install;
    std::map<std::wstring, std::string> installed;

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(prepare(install)); }

    // 1.0.0 and a pending update to 1.1.0 whose package changes every file and adds the
    // bootstrap programs; online recovery has no feed to reach.
    void prepare(SampleInstall& target) {
        ASSERT_TRUE(target.installPrograms());
        PayloadContents old;
        old.version = versionParts(L"1.0.0");
        old.appAsar = "asar 1.0.0";
        old.withRuntimeDll = true;
        old.extraFiles = extraFiles(L"1.0.0");
        ASSERT_TRUE(writePayload(target.app(), old));
        installed = readTree(target.app());
        const std::wstring feedDown =
            L"https://127.0.0.1:" + std::to_wstring(closedLoopbackPort()) + L"/release/latest";
        ASSERT_TRUE(writeFileBytes(target.path(L"updater.cfg"),
                                   "{\"currentVersion\": \"1.0.0\", \"updateFeedUrl\": \"" + toUtf8(feedDown) + "\"}"));
        TempDirectory source;
        PayloadContents next = SampleInstall::packageContents(L"1.1.0");
        for (const auto& [name, content] : extraFiles(L"1.1.0")) {
            next.extraFiles[name] = content;
        }
        ASSERT_TRUE(writePayload(source.path, next));
        ASSERT_TRUE(buildPackage(source.path, target.packagePath(L"1.1.0")));
        ASSERT_TRUE(target.writeState(target.pendingUpdate(L"1.0.0", L"1.1.0")));
    }

    // Updater.exe --apply with Launcher.exe held as a scanner would hold it, cut before its k-th
    // operation (0: not cut); with trace, its operations are returned.
    std::vector<std::string> failLate(const SampleInstall& target, unsigned k, bool trace = false) const {
        UniqueHandle held(CreateFileW(target.path(L"Launcher.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(held.valid());
        const std::wstring traceFile = joinPath(target.temp.path, L"trace.txt");
        EnvironmentScope at(L"TARNIX_TEST_CRASH_AT",
                            k > 0 ? std::optional<std::wstring>(std::to_wstring(k)) : std::nullopt);
        EnvironmentScope tracing(L"TARNIX_TEST_CRASH_TRACE",
                                 trace ? std::optional<std::wstring>(traceFile) : std::nullopt);
        EnvironmentScope record(L"TARNIX_TEST_CRASH_RECORD", joinPath(target.temp.path, L"cut.txt"));
        TreeRun run = target.run(L"Updater.exe", L"--apply");
        EXPECT_TRUE(run.finished);
        std::vector<std::string> operations;
        for (const std::string& line : readLines(traceFile)) {
            operations.push_back(describeCut(line, target.root));
        }
        return operations;
    }

    bool journalThere() const {
        return fileExists(install.path(L".tarnix-update-rollback\\rollback-in-progress.json"));
    }
};

// Where the failure path's rollback moves each file back, in order (the executable last).
std::vector<std::pair<unsigned, std::wstring>> restoreMoves(const std::vector<std::string>& trace) {
    std::vector<std::pair<unsigned, std::wstring>> moves;
    bool journal = false;
    const std::string prefix = "before move <install>\\app\\";
    for (size_t i = 0; i < trace.size(); ++i) {
        journal = journal ||
                  trace[i].rfind("before rename <install>\\.tarnix-update-rollback\\rollback-in-progress.json", 0) == 0;
        if (journal && trace[i].rfind(prefix, 0) == 0) {
            const std::string rest = trace[i].substr(prefix.size());
            moves.emplace_back(static_cast<unsigned>(i + 1), widen(rest.substr(0, rest.find(" in "))));
        }
    }
    return moves;
}

// The rollback cut before the first file, a middle one and the executable goes back; the driver
// then meets that very file held by another program. It must neither commit a version nor
// delete the snapshot, and the launcher must not start the mixed "app". Once the file is free,
// the next start finishes the rollback: 1.0.0 whole, named by updater.cfg.
TEST_F(RoadBackTest, aStoppedRollbackIsNeverCommittedAndIsFinishedLater) {
    // Run whole, the road fails late and rolls back; its trace says where each file goes back.
    const std::vector<std::pair<unsigned, std::wstring>> moves = restoreMoves(failLate(install, 0, true));
    ASSERT_TRUE(logHas(install.log(), rolledBackLine)) << joinedLog(install.log());
    ASSERT_GE(moves.size(), 5u) << "the traced rollback moved too few files back";
    ASSERT_EQ(moves.back().second, L"Tarnix AI.exe");
    struct Stop {
        const char* where;
        std::pair<unsigned, std::wstring> move;
    };
    const Stop stops[] = {
        {"first file", moves.front()}, {"middle file", moves[moves.size() / 2]}, {"executable", moves.back()}};
    for (const Stop& stop : stops) {
        SCOPED_TRACE(std::string(stop.where) + " " + toUtf8(stop.move.second));
        SampleInstall target;
        ASSERT_NO_FATAL_FAILURE(prepare(target));
        failLate(target, stop.move.first);
        ASSERT_TRUE(fileExists(joinPath(target.temp.path, L"cut.txt"))) << "the rollback was not cut";
        ASSERT_TRUE(fileExists(target.path(L".tarnix-update-rollback\\rollback-in-progress.json")));
        const std::map<std::wstring, std::string> mixed = readTree(target.app());
        const std::optional<std::string> config = readFileBytes(target.path(L"updater.cfg"));
        const std::map<std::wstring, std::string> snapshot = readTree(target.path(L".tarnix-update-rollback"));
        const size_t logBefore = target.log().size();

        {
            UniqueHandle held(CreateFileW(target.app(stop.move.second).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held.valid());
            // The driver itself, then the launcher, which hands the rollback over to it again.
            for (const bool driver : {true, false}) {
                SCOPED_TRACE(driver ? "Updater.exe --apply" : "Launcher.exe");
                TreeRun run = driver ? target.run(L"Updater.exe", L"--apply") : target.run(L"Launcher.exe");
                ASSERT_TRUE(run.finished);
                EXPECT_EQ(run.exitCode, driver ? 1u : 0u);
                EXPECT_EQ(readFileBytes(target.path(L"updater.cfg")), config) << "a version was committed";
                EXPECT_TRUE(fileExists(target.path(L"pending-update.json")));
                EXPECT_EQ(readTree(target.path(L".tarnix-update-rollback")), snapshot);
                EXPECT_EQ(readTree(target.app()), mixed);
                EXPECT_TRUE(readTestAppStarts(target.app()).empty()) << "the mixed application was started";
            }
        }
        std::vector<std::string> log = target.log();
        const std::vector<std::string> later(log.begin() + logBefore, log.end());
        EXPECT_EQ(countWithPrefix(later, notFinishedLine), 2u) << joinedLog(later);
        EXPECT_EQ(countWithPrefix(later, "FAILURE code=E_PAYLOAD_ACTIVATE "), 2u) << joinedLog(later);
        EXPECT_EQ(countWithPrefix(later, "FAILURE code=E_UPDATE_AND_RECOVERY_FAILED "), 2u) << joinedLog(later);
        EXPECT_FALSE(logHas(later, rolledBackLine));
        EXPECT_EQ(countWithPrefix(later, "Existing target version activated"), 0u);

        TreeRun launcher = target.run(L"Launcher.exe");
        ASSERT_TRUE(launcher.finished);
        EXPECT_EQ(launcher.exitCode, 0u) << joinedLog(target.log());
        std::map<std::wstring, std::string> after = versionFilesOf(target.app());
        for (const auto& [relative, content] : installed) {
            EXPECT_EQ(after[relative], content) << toUtf8(relative);
        }
        for (const auto& [relative, content] : after) {
            EXPECT_TRUE(installed.count(relative) || relative.rfind(L"resources\\update-bootstrap\\", 0) == 0)
                << "neither 1.0.0 nor added by the update: " << toUtf8(relative);
        }
        EXPECT_EQ(parseConfig(readTextFile(target.path(L"updater.cfg"))).currentVersion, L"1.0.0");
        EXPECT_FALSE(directoryExists(target.path(L".tarnix-update-rollback")));
        EXPECT_FALSE(fileExists(target.path(L"pending-update.json")));
        EXPECT_TRUE(logHas(target.log(), rolledBackLine)) << joinedLog(target.log());
        EXPECT_EQ(readTestAppStarts(target.app()).size(), 1u);
    }
}

// While a rollback is cut short the application downloads the next update: the next start first
// finishes the rollback (1.0.0 comes back whole and current), then applies the new update over it.
TEST_F(RoadBackTest, aNewUpdateWaitsForTheRollbackOfTheLastOne) {
    std::vector<std::pair<unsigned, std::wstring>> moves;
    {
        SampleInstall traced;
        ASSERT_NO_FATAL_FAILURE(prepare(traced));
        moves = restoreMoves(failLate(traced, 0, true));
    }
    ASSERT_GE(moves.size(), 3u);
    failLate(install, moves[moves.size() / 2].first);
    ASSERT_TRUE(journalThere());
    ASSERT_TRUE(install.writePackage(L"1.2.0", install.packagePath(L"1.2.0")));
    ASSERT_TRUE(install.writeState(install.pendingUpdate(L"1.0.0", L"1.2.0")));

    TreeRun launcher = install.run(L"Launcher.exe");
    ASSERT_TRUE(launcher.finished);
    const std::vector<std::string> log = install.log();
    EXPECT_TRUE(logHas(log, "Finishing the rollback of the update to 1.1.0 that an earlier run began."))
        << joinedLog(log);
    EXPECT_TRUE(logHas(log, "Fixed-directory update completed; d3dcompiler_47.dll remained untouched."))
        << joinedLog(log);
    EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion, L"1.2.0");
    std::map<std::wstring, std::string> expected = installed;
    for (const auto& [relative, content] : readTree(install.app())) {
        if (relative.rfind(L"testapp-", 0) != 0 && !installed.count(relative)) {
            expected[relative] = content;  // added by either update
        }
    }
    TempDirectory package;
    ASSERT_TRUE(writePayload(package.path, SampleInstall::packageContents(L"1.2.0")));
    for (const auto& [relative, content] : readTree(package.path)) {
        expected[relative] = content;
    }
    // Every file 1.2.0 does not bring is the 1.0.0 one again, not 1.1.0's.
    EXPECT_EQ(versionFilesOf(install.app()), expected);
    EXPECT_FALSE(journalThere());
    EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
}

}  // namespace
