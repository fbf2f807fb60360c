// The real Launcher.exe and Updater.exe under Wine with the file calls as strict as Windows
// (TARNIX_TEST_STRICT_FILES=1, which every updater test sets): read-only files a package brings,
// paths longer than Windows' ordinary limit, a file another program holds for a moment or for
// good, and names beyond ASCII.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "apply/sample_install.h"
#include "frame/config.h"
#include "frame/environment.h"
#include "frame/file_calls.h"
#include "frame/file_system.h"

namespace {

const char completedLine[] = "Fixed-directory update completed; d3dcompiler_47.dll remained untouched.";

// Every file of "app" that carries the read-only attribute.
std::vector<std::wstring> readOnlyFilesIn(const std::wstring& directory) {
    std::vector<std::wstring> readOnly;
    for (const auto& [relative, content] : readTree(directory)) {
        DWORD attributes = GetFileAttributesW(extendedPath(joinPath(directory, relative)).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            readOnly.push_back(relative);
        }
    }
    return readOnly;
}

// A relative path in "app" as deep as an Electron application's unpacked modules get, long
// enough that, below the test's install directory, the whole path passes length characters.
std::wstring deepRelativePath(const SampleInstall& install, size_t length, const std::wstring& fileName) {
    std::wstring relative = L"resources\\app.asar.unpacked\\node_modules";
    const std::wstring level = L"\\@scope-with-a-long-name\\package-with-a-rather-long-name\\node_modules";
    while (install.app().size() + relative.size() + fileName.size() + 1 < length) {
        relative += level;
    }
    return relative + L"\\" + fileName;
}

struct WindowsSemanticsTest : testing::Test {
    SampleInstall install;

    void SetUp() override {
        ASSERT_EQ(usableEnvironmentValue(L"TARNIX_TEST_STRICT_FILES"), L"1")
            << "these tests mean the strict file calls; run them through ctest";
    }

    // "app" at version with the runtime DLL, updater.cfg naming it.
    void installVersion(const std::wstring& version, const std::map<std::wstring, std::string>& extra = {}) {
        ASSERT_TRUE(install.installPrograms());
        PayloadContents contents = payloadOf(version, extra, false);
        contents.withRuntimeDll = true;
        ASSERT_TRUE(writePayload(install.app(), contents));
        ASSERT_TRUE(install.writeConfig(version));
    }

    // A package of version whose files marked read-only are so in the archive too.
    void writePackage(const std::wstring& version, const std::map<std::wstring, std::string>& extra,
                      const std::vector<std::wstring>& readOnly = {}, bool withBootstrap = true) const {
        TempDirectory source;
        ASSERT_TRUE(writePayload(source.path, payloadOf(version, extra, withBootstrap)));
        for (const std::wstring& relative : readOnly) {
            ASSERT_TRUE(SetFileAttributesW(extendedPath(joinPath(source.path, relative)).c_str(),
                                           FILE_ATTRIBUTE_READONLY));
        }
        ASSERT_TRUE(buildPackage(source.path, install.packagePath(version)));
        for (const std::wstring& relative : readOnly) {
            SetFileAttributesW(extendedPath(joinPath(source.path, relative)).c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }

    void writePending(const std::wstring& from, const std::wstring& to) const {
        UpdateState pending = install.pendingUpdate(from, to);
        pending.relaunchAfterUpdate = false;
        ASSERT_TRUE(install.writeState(pending));
    }

    // A file of app held while the update replaces it: for half a second, or for good; budgetMs,
    // when given, shortens the budget of the run's waits for held files below one call's bound.
    void updateWithAFileHeld(bool forGood, DWORD budgetMs = 0);

    std::wstring configuredVersion() const {
        return parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion;
    }

    // The launcher hands the pending update over and the update completes.
    void expectUpdated(const std::wstring& version) const {
        TreeRun run = install.run(L"Launcher.exe");
        ASSERT_TRUE(run.finished);
        std::vector<std::string> log = install.log();
        EXPECT_TRUE(logHas(log, completedLine)) << joinedLog(log);
        EXPECT_EQ(configuredVersion(), version) << joinedLog(log);
        EXPECT_EQ(formatVersion(readExecutableVersion(install.appExe())), version);
        EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
        EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-rollback")));
        EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-staging-" + version)));
    }
};

}  // namespace

// 7-Zip gives a file the read-only attribute its archive entry has. Windows then refuses to
// replace it, so every later update would fail at that file and roll back.
TEST_F(WindowsSemanticsTest, readOnlyFilesOfAPackageNeitherStayReadOnlyNorStopTheNextUpdate) {
    const std::map<std::wstring, std::string> locked = {{L"LICENSE", "license"},
                                                       {L"locales\\zh-CN.pak", "zh"},
                                                       {L"resources\\app.asar.unpacked\\native.node", "native"}};
    ASSERT_NO_FATAL_FAILURE(installVersion(L"1.0.0", {{L"LICENSE", "old license"}}));
    // An older installation left a read-only file behind as well.
    ASSERT_TRUE(SetFileAttributesW(install.app(L"LICENSE").c_str(), FILE_ATTRIBUTE_READONLY));
    std::vector<std::wstring> readOnly;
    for (const auto& [relative, content] : locked) {
        readOnly.push_back(relative);
    }
    ASSERT_NO_FATAL_FAILURE(writePackage(L"1.1.0", locked, readOnly));
    ASSERT_NO_FATAL_FAILURE(writePending(L"1.0.0", L"1.1.0"));
    ASSERT_NO_FATAL_FAILURE(expectUpdated(L"1.1.0"));
    EXPECT_EQ(readOnlyFilesIn(install.app()), std::vector<std::wstring>{});

    std::map<std::wstring, std::string> next = locked;
    for (auto& [relative, content] : next) {
        content += " 1.2.0";
    }
    ASSERT_NO_FATAL_FAILURE(writePackage(L"1.2.0", next, readOnly));
    ASSERT_NO_FATAL_FAILURE(writePending(L"1.1.0", L"1.2.0"));
    ASSERT_NO_FATAL_FAILURE(expectUpdated(L"1.2.0"));
    EXPECT_EQ(readFileBytes(install.app(L"locales\\zh-CN.pak")), "zh 1.2.0");
    EXPECT_EQ(readOnlyFilesIn(install.app()), std::vector<std::wstring>{});
    EXPECT_EQ(countWithPrefix(install.log(), "FAILURE "), 0u) << joinedLog(install.log());
}

// An application file deeper than Windows' ordinary 260 characters: updated, put back by the
// rollback of a failed update, and removed with an old version directory.
TEST_F(WindowsSemanticsTest, pathsOverThreeHundredCharactersUpdateRollBackAndAreCleanedUp) {
    const std::wstring deep = deepRelativePath(install, 310, L"index.js");
    ASSERT_GT(install.app(deep).size(), 300u);
    ASSERT_NO_FATAL_FAILURE(installVersion(L"1.0.0", {{deep, "deep 1.0.0"}}));
    // Two complete old version directories with the deep file: the cleanup after the update
    // keeps the newer one and removes the older.
    for (const wchar_t* old : {L"0.8.0", L"0.9.0"}) {
        PayloadContents contents = payloadOf(old, {{deep, "deep old"}}, false);
        contents.withRuntimeDll = true;
        ASSERT_TRUE(writePayload(install.path(old), contents));
    }
    ASSERT_NO_FATAL_FAILURE(writePackage(L"1.1.0", {{deep, "deep 1.1.0"}}));
    UpdateState pending = install.pendingUpdate(L"1.0.0", L"1.1.0");
    ASSERT_TRUE(install.writeState(pending));  // relaunched: the cleanup runs
    ASSERT_NO_FATAL_FAILURE(expectUpdated(L"1.1.0"));
    EXPECT_EQ(readFileBytes(install.app(deep)), "deep 1.1.0");
    EXPECT_FALSE(directoryExists(install.path(L"0.8.0")));
    EXPECT_TRUE(directoryExists(install.path(L"0.9.0")));

    // 1.2.0 without its bootstrap components fails after every file was replaced (none are left
    // in "app" either): the rollback puts the deep file back with the rest.
    ASSERT_EQ(removeRecursively(install.app(L"resources\\update-bootstrap")), 0u);
    const std::map<std::wstring, std::string> installed = readTree(install.app());
    ASSERT_NO_FATAL_FAILURE(writePackage(L"1.2.0", {{deep, "deep 1.2.0"}}, {}, false));
    ASSERT_NO_FATAL_FAILURE(writePending(L"1.1.0", L"1.2.0"));
    TreeRun run = install.run(L"Launcher.exe");
    ASSERT_TRUE(run.finished);
    std::vector<std::string> log = install.log();
    EXPECT_EQ(countWithPrefix(log, "FAILURE code=E_BOOTSTRAP_MISSING "), 1u) << joinedLog(log);
    EXPECT_TRUE(logHas(log, "Update failed safely; rolled back to local version 1.1.0.")) << joinedLog(log);
    std::map<std::wstring, std::string> after = readTree(install.app());
    std::erase_if(after, [](const auto& entry) { return entry.first.rfind(L"testapp-", 0) == 0; });
    std::map<std::wstring, std::string> expected = installed;
    std::erase_if(expected, [](const auto& entry) { return entry.first.rfind(L"testapp-", 0) == 0; });
    EXPECT_TRUE(after == expected) << "app is not 1.1.0 again";
    EXPECT_EQ(readFileBytes(install.app(deep)), "deep 1.1.0");
    EXPECT_EQ(configuredVersion(), L"1.1.0");
    EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-rollback")));
    EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-staging-1.2.0")));
}

// A scanner opens a freshly written file of "app" for a moment without delete sharing: the
// replacement waits for it and the update succeeds; held for good, the update fails with the
// file's code after the bounded wait and the installation is as it was.
void WindowsSemanticsTest::updateWithAFileHeld(bool forGood, DWORD budgetMs) {
    const EnvironmentScope budget(L"TARNIX_TEST_HELD_FILE_BUDGET_MS",
                                  budgetMs > 0 ? std::optional<std::wstring>(std::to_wstring(budgetMs)) : std::nullopt);
    const std::wstring held = L"locales\\en-US.pak";
    ASSERT_NO_FATAL_FAILURE(installVersion(L"1.0.0", {{held, "en 1.0.0"}}));
    ASSERT_NO_FATAL_FAILURE(writePackage(L"1.1.0", {{held, "en 1.1.0"}}));
    ASSERT_NO_FATAL_FAILURE(writePending(L"1.0.0", L"1.1.0"));
    const std::map<std::wstring, std::string> before = readTree(install.app());

    UniqueHandle holder(CreateFileW(install.app(held).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.valid());
    std::atomic<bool> done{false};
    std::thread scanner;
    if (!forGood) {
        // Released half a second after the replacement began.
        scanner = std::thread([&] {
            while (!done) {
                std::optional<UpdateState> state = install.stateOnDisk();
                if (state && state->status == L"activating") {
                    Sleep(500);
                    holder.reset();
                    return;
                }
                Sleep(10);
            }
        });
    }
    const ULONGLONG started = GetTickCount64();
    TreeRun run = install.run(L"Launcher.exe");
    const ULONGLONG tookMs = GetTickCount64() - started;
    done = true;
    if (scanner.joinable()) {
        scanner.join();
    }
    holder.reset();
    ASSERT_TRUE(run.finished);

    std::vector<std::string> log = install.log();
    const std::string waited = "File held by another program: move " + toUtf8(install.app(held)) + " ";
    // The watch above reads pending-update.json, which may make a state write wait as well.
    ASSERT_EQ(std::count_if(log.begin(), log.end(),
                            [&](const std::string& l) {
                                return l.rfind("File held by another program: ", 0) == 0 &&
                                       l.find("pending-update.json") == std::string::npos;
                            }),
              1) << joinedLog(log);
    ASSERT_EQ(countWithPrefix(log, waited), 1u) << joinedLog(log);
    const std::string line =
        *std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(waited, 0) == 0; });
    if (!forGood) {
        EXPECT_NE(line.find(" succeeded after "), std::string::npos) << line;
        EXPECT_TRUE(logHas(log, completedLine)) << joinedLog(log);
        EXPECT_EQ(readFileBytes(install.app(held)), "en 1.1.0");
        EXPECT_EQ(configuredVersion(), L"1.1.0");
        return;
    }
    EXPECT_NE(line.find(" failed after "), std::string::npos) << line;
    size_t at = line.find(" retries in ");
    ASSERT_NE(at, std::string::npos) << line;
    const unsigned long waitedMs = std::stoul(line.substr(at + 12));
    const DWORD boundMs = budgetMs > 0 ? budgetMs : heldFileWaitMs;
    EXPECT_GE(waitedMs, boundMs) << line;
    EXPECT_LT(waitedMs, boundMs + 1000) << line;
    // Only a budget smaller than one call's bound runs out with it.
    EXPECT_EQ(line.find("; the waits for held files of this run are spent.") != std::string::npos, budgetMs > 0)
        << line;
    EXPECT_EQ(countWithPrefix(log, "FAILURE code=E_PAYLOAD_ACTIVATE "), 1u) << joinedLog(log);
    EXPECT_TRUE(logHas(log, "Update failed safely; rolled back to local version 1.0.0.")) << joinedLog(log);
    std::map<std::wstring, std::string> after = readTree(install.app());
    std::erase_if(after, [](const auto& entry) { return entry.first.rfind(L"testapp-", 0) == 0; });
    EXPECT_TRUE(after == before) << "app is not 1.0.0 byte for byte";
    EXPECT_EQ(configuredVersion(), L"1.0.0");
    EXPECT_LT(tookMs, 60000u);
}

TEST_F(WindowsSemanticsTest, aFileHeldForAMomentIsWaitedFor) {
    updateWithAFileHeld(false);
}

TEST_F(WindowsSemanticsTest, aFileHeldForGoodFailsWithItsCodeWithinTheBound) {
    updateWithAFileHeld(true);
}

// The waits of one apply share a budget: once it is spent, a held file fails at once.
TEST_F(WindowsSemanticsTest, aFileHeldForGoodFailsWhenTheRunsBudgetOfWaitsIsSpent) {
    updateWithAFileHeld(true, 3000);
}

// The install directory and the files of the payload named beyond ASCII.
TEST_F(WindowsSemanticsTest, nonAsciiInstallDirectoryAndFileNamesUpdate) {
    install.root = joinPath(install.temp.path, L"塔尼克斯 AI — Ünïcødé");
    const std::map<std::wstring, std::string> named = {{L"locales\\中文（简体）.pak", "zh"},
                                                      {L"resources\\app.asar.unpacked\\модуль\\файл.js", "ru"},
                                                      {L"resources\\emoji-😀.dat", "emoji"}};
    ASSERT_NO_FATAL_FAILURE(installVersion(L"1.0.0", named));
    std::map<std::wstring, std::string> next = named;
    for (auto& [relative, content] : next) {
        content += " 1.1.0";
    }
    ASSERT_NO_FATAL_FAILURE(writePackage(L"1.1.0", next));
    ASSERT_NO_FATAL_FAILURE(writePending(L"1.0.0", L"1.1.0"));
    ASSERT_NO_FATAL_FAILURE(expectUpdated(L"1.1.0"));
    for (const auto& [relative, content] : next) {
        EXPECT_EQ(readFileBytes(install.app(relative)), content) << toUtf8(relative);
    }
}
