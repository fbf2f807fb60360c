#include <gtest/gtest.h>

#include "engine/fixed_app_layout.h"
#include "engine_test_support.h"
#include "frame/file_calls.h"
#include "frame/handle.h"

namespace {

constexpr wchar_t exeName[] = L"Tarnix AI.exe";

// An open handle on a directory without delete sharing keeps it from being renamed.
UniqueHandle holdDirectory(const std::wstring& directory) {
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. Read and write sharing
    // stay on, so the directory can still be listed and only delete access, which a rename needs,
    // is refused. The hold lasts as long as the returned handle, so callers keep it in a named
    // variable.
    return UniqueHandle(CreateFileW(directory.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

PayloadContents legacyPayload(bool withRuntimeDll = true) {
    PayloadContents contents;
    contents.version = {1, 0, 0, 0};
    contents.withRuntimeDll = withRuntimeDll;
    return contents;
}

TEST(FixedAppLayout, FixedDirectoryWithVerifiedDllRedirectsAppPathWithoutWriting) {
    TestInstall install;
    ASSERT_TRUE(writePayload(install.app(), legacyPayload()));
    // A real 1.0.0 directory is needed here, so that the last check can show it was left in place
    // rather than renamed.
    ASSERT_TRUE(writePayload(install.path(L"1.0.0"), legacyPayload()));
    UpdateState state = install.state();
    state.sourceAppPath = install.path(L"1.0.0\\Tarnix AI.exe");
    state.appPath = install.path(L"1.0.0\\Tarnix AI.exe");

    EXPECT_TRUE(ensureFixedAppLayout(state));
    EXPECT_EQ(state.appPath, install.app(exeName));
    EXPECT_EQ(state.sourceAppPath, install.path(L"1.0.0\\Tarnix AI.exe"));
    EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
    EXPECT_TRUE(install.failureLines().empty());
    EXPECT_TRUE(directoryExists(install.path(L"1.0.0")));
}

TEST(FixedAppLayout, FixedDirectoryWithForeignDllIsRefused) {
    TestInstall install;
    ASSERT_TRUE(writePayload(install.app(), legacyPayload(false)));
    // Any bytes other than the verified DLL will do. The last check reads them back to show that
    // the refusal does not overwrite the file.
    ASSERT_TRUE(writeFileBytes(install.app(L"d3dcompiler_47.dll"), "another runtime"));
    UpdateState state = install.state();
    const UpdateState before = state;

    EXPECT_FALSE(ensureFixedAppLayout(state));
    expectSingleFailure(install, L"E_RUNTIME_DLL_MISMATCH", L"现有 d3dcompiler_47.dll 与锁定的 Electron 运行时不一致",
                        L"path=" + install.app(L"d3dcompiler_47.dll") + L"; electron=39.8.4");
    EXPECT_EQ(state.appPath, before.appPath);
    EXPECT_EQ(readFileBytes(install.app(L"d3dcompiler_47.dll")), "another runtime");
}

TEST(FixedAppLayout, NoDllAndNoRunningVersionIsMissing) {
    TestInstall install;
    UpdateState state = install.state();
    // With no source path there is no version to migrate, so the result is the missing DLL code.
    // With a source path set, an "app" without the DLL ends in the migration code instead, as the
    // last case of the refusal table shows.
    state.sourceAppPath.clear();

    EXPECT_FALSE(ensureFixedAppLayout(state));
    expectSingleFailure(install, L"E_RUNTIME_DLL_MISSING", L"固定应用目录中缺少 d3dcompiler_47.dll",
                        L"path=" + install.app(L"d3dcompiler_47.dll"));
}

TEST(FixedAppLayout, LegacyVersionDirectoryBecomesAppAndStateIsRewritten) {
    TestInstall install;
    const std::wstring legacy = install.path(L"1.0.0");
    ASSERT_TRUE(writePayload(legacy, legacyPayload()));
    // Read before the call, because the legacy directory is gone afterwards. Comparing this map
    // with "app" shows that the whole tree arrived, not just the executable.
    const auto legacyTree = readTree(legacy);
    UpdateState state = install.state();
    state.sourceAppPath = joinPath(legacy, exeName);
    // This starts at a 2.0.0 path that is not on disk, so both paths differ from the expected
    // result and both rewrites are visible.
    state.appPath = install.path(L"2.0.0\\Tarnix AI.exe");

    EXPECT_TRUE(ensureFixedAppLayout(state));
    EXPECT_EQ(state.sourceAppPath, install.app(exeName));
    EXPECT_EQ(state.appPath, install.app(exeName));
    EXPECT_FALSE(directoryExists(legacy));
    EXPECT_EQ(readTree(install.app()), legacyTree);
    // The file is read back separately from the in-memory state, because a later process would
    // have only the file to go by. A state changed in memory alone would pass the checks above and
    // fail here.
    std::optional<UpdateState> written = install.stateOnDisk();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->sourceAppPath, install.app(exeName));
    EXPECT_EQ(written->appPath, install.app(exeName));
    EXPECT_GT(written->updatedAt, 0);
    EXPECT_EQ(install.logMessages(),
              std::vector<std::string>{"Migrated the active payload to the fixed app directory before updating."});
}

// Each row breaks one condition and leaves the others intact. All rows end in the same code,
// summary and detail, so the report does not say which condition failed and the traced case name
// is what tells the rows apart.
TEST(FixedAppLayout, MigrationIsRefusedUnlessEveryConditionHolds) {
    struct Case {
        const char* name;
        const wchar_t* legacyRelative;  // where the running version lives
        // False omits the DLL. The foreign DLL row passes true and then overwrites the verified
        // file with legacyDllContent.
        bool legacyDll;
        const char* legacyDllContent;  // nullptr: the verified fixture
        bool appExists;
    };
    const Case cases[] = {
        {"legacy DLL differs", L"1.0.0", true, "foreign runtime", false},
        {"legacy DLL missing", L"1.0.0", false, nullptr, false},
        {"legacy directory not directly in the install directory", L"versions\\1.0.0", true, nullptr, false},
        {"app exists without a DLL", L"1.0.0", true, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new install for each row keeps failure records and directories from one case out of
        // the next.
        TestInstall install;
        const std::wstring legacy = install.path(c.legacyRelative);
        ASSERT_TRUE(writePayload(legacy, legacyPayload(c.legacyDll)));
        if (c.legacyDllContent != nullptr) {
            ASSERT_TRUE(writeFileBytes(joinPath(legacy, L"d3dcompiler_47.dll"), c.legacyDllContent));
        }
        if (c.appExists) {
            // An empty directory is enough to occupy the destination. It has no DLL, so it cannot
            // be accepted as a finished fixed layout either.
            ASSERT_TRUE(CreateDirectoryW(install.app().c_str(), nullptr));
        }
        UpdateState state = install.state();
        state.sourceAppPath = joinPath(legacy, exeName);

        EXPECT_FALSE(ensureFixedAppLayout(state));
        expectSingleFailure(install, L"E_RUNTIME_LAYOUT_MIGRATION", L"无法将旧版本目录迁移到固定应用目录",
                            L"source=" + legacy + L"; destination=" + install.app());
        // A refusal must leave the running version usable: its directory, the path in the state
        // and the absence of a pending update are all as before.
        EXPECT_TRUE(directoryExists(legacy));
        EXPECT_EQ(state.sourceAppPath, joinPath(legacy, exeName));
        EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
    }
}

TEST(FixedAppLayout, FailedRenameReportsTheSwitchWithItsOsError) {
    TestInstall install;
    const std::wstring legacy = install.path(L"1.0.0");
    ASSERT_TRUE(writePayload(legacy, legacyPayload()));
    UpdateState state = install.state();
    state.sourceAppPath = joinPath(legacy, exeName);
    UniqueHandle held = holdDirectory(legacy);
    ASSERT_TRUE(held.valid());
    // The held folder is waited for; not for the whole bound here.
    const HeldFileBudget shortWait(1000);

    EXPECT_FALSE(ensureFixedAppLayout(state));
    FailureReport report = lastFailure();
    EXPECT_EQ(report.code, L"E_RUNTIME_LAYOUT_MIGRATION");
    EXPECT_EQ(report.summary, L"旧版本目录无法切换为固定应用目录");
    const std::wstring prefix = L"source=" + legacy + L"; destination=" + install.app() + L"; Win32=";
    EXPECT_EQ(report.detail.substr(0, prefix.size()), prefix);
    EXPECT_EQ(install.failureLines().size(), 1u);
    EXPECT_TRUE(directoryExists(legacy));
    EXPECT_FALSE(directoryExists(install.app()));
    EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
}

// The three stages share one install and depend on their order. The first creates "app", which the
// second starts from and the third finds taken.
TEST(LaunchMigration, MovesALegacyDirectoryOnlyWhenAppIsFree) {
    TestInstall install;
    const std::wstring legacy = install.path(L"1.4.0");
    ASSERT_TRUE(writePayload(legacy, legacyPayload(false)));  // the launch never checks the DLL

    LaunchChoice choice = adoptLegacyDirectoryForLaunch(L"1.4.0", joinPath(legacy, exeName));
    EXPECT_EQ(choice.version, L"1.4.0");
    EXPECT_EQ(choice.appPath, install.app(exeName));
    EXPECT_TRUE(fileExists(install.app(exeName)));
    EXPECT_FALSE(directoryExists(legacy));
    EXPECT_EQ(install.logMessages(), std::vector<std::string>{"Migrated legacy version directory " + toUtf8(legacy) +
                                                              " to fixed app path."});

    // Already in "app": nothing happens.
    LaunchChoice again = adoptLegacyDirectoryForLaunch(L"1.4.0", install.app(L"TARNIX AI.EXE"));
    // The file name differs in case from exeName, yet the path counts as already fixed and comes
    // back with the caller's spelling.
    EXPECT_EQ(again.appPath, install.app(L"TARNIX AI.EXE"));

    // "app" is taken: the legacy copy is started where it is.
    const std::wstring other = install.path(L"1.3.0");
    ASSERT_TRUE(writePayload(other, legacyPayload(false)));
    LaunchChoice kept = adoptLegacyDirectoryForLaunch(L"1.3.0", joinPath(other, exeName));
    EXPECT_EQ(kept.appPath, joinPath(other, exeName));
    EXPECT_TRUE(directoryExists(other));
    EXPECT_TRUE(install.failureLines().empty());
}

TEST(LaunchMigration, NestedDirectoryIsLeftAndFailedRenameIsDeferred) {
    TestInstall install;
    const std::wstring nested = install.path(L"versions\\1.0.0");
    ASSERT_TRUE(writePayload(nested, legacyPayload(false)));
    LaunchChoice nestedChoice = adoptLegacyDirectoryForLaunch(L"1.0.0", joinPath(nested, exeName));
    EXPECT_EQ(nestedChoice.appPath, joinPath(nested, exeName));
    EXPECT_FALSE(directoryExists(install.app()));

    const std::wstring legacy = install.path(L"1.0.0");
    ASSERT_TRUE(writePayload(legacy, legacyPayload(false)));
    UniqueHandle held = holdDirectory(legacy);
    ASSERT_TRUE(held.valid());
    // As in launcher mode, the held folder is waited for briefly.
    const HeldFileBudget launcherWait(2000);
    LaunchChoice deferred = adoptLegacyDirectoryForLaunch(L"1.0.0", joinPath(legacy, exeName));
    EXPECT_EQ(deferred.version, L"1.0.0");
    EXPECT_EQ(deferred.appPath, joinPath(legacy, exeName));
    // The rename is tried for a while first (the folder might be held only for a moment), and
    // that wait is logged once.
    std::vector<std::string> messages = install.logMessages();
    ASSERT_EQ(messages.size(), 2u);
    const std::string waited = "File held by another program: move " + toUtf8(install.app()) + " failed after ";
    EXPECT_EQ(messages[0].substr(0, waited.size()), waited);
    const std::string prefix = "Fixed-directory migration deferred: source=" + toUtf8(legacy) +
                               " destination=" + toUtf8(install.app()) + "; Win32=";
    EXPECT_EQ(messages[1].substr(0, prefix.size()), prefix);
    EXPECT_TRUE(install.failureLines().empty());
}

}  // namespace
