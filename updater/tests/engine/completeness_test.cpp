#include <gtest/gtest.h>

#include <functional>

#include "engine/payload_completeness.h"
#include "engine_test_support.h"

namespace {

// The change receives both the directory and the state, so a row can damage a file or move the
// expectation away from intact files.
struct Case {
    const char* name;
    std::function<void(const std::wstring& directory, UpdateState& state)> change;
    bool installedComplete;
    bool stagedComplete;
};

TEST(PayloadCompleteness, JudgesEachRowOfThePayloadLayout) {
    auto write = [](const std::wstring& path, const std::string& bytes) { ASSERT_TRUE(writeFileBytes(path, bytes)); };
    // The file must go first, because CreateDirectoryW fails while the name is taken. These rows
    // catch a check that is satisfied by the mere existence of the name.
    auto replaceByFolder = [](const std::wstring& path) {
        ASSERT_TRUE(DeleteFileW(path.c_str()));
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    };
    const Case cases[] = {
        {"complete", [](auto&, auto&) {}, true, true},
        {"target 1.2.3 matches file version 1.2.3.0", [](auto&, UpdateState& s) { s.targetVersion = L"1.2.3.0"; },
         true, true},
        {"target 1.2.3.1 does not", [](auto&, UpdateState& s) { s.targetVersion = L"1.2.3.1"; }, false, false},
        {"invalid target", [](auto&, UpdateState& s) { s.targetVersion = L"1.2"; }, false, false},
        {"icudtl.dat exactly 1 MiB", [&](auto& d, auto&) { write(joinPath(d, L"icudtl.dat"), std::string(1048576, 'i')); },
         false, false},
        {"icudtl.dat missing", [](auto& d, auto&) { DeleteFileW(joinPath(d, L"icudtl.dat").c_str()); }, false, false},
        {"icudtl.dat is a folder", [&](auto& d, auto&) { replaceByFolder(joinPath(d, L"icudtl.dat")); }, false, false},
        {"empty executable", [&](auto&, UpdateState& s) { write(s.appPath, ""); }, false, false},
        {"executable missing", [](auto&, UpdateState& s) { s.appPath = joinPath(parentPath(s.appPath), L"Other.exe"); },
         false, false},
        {"executable without version", [&](auto&, UpdateState& s) { ASSERT_TRUE(CopyFileW(testAppExePath, s.appPath.c_str(), FALSE)); },
         false, false},
        {"empty app.asar", [&](auto& d, auto&) { write(joinPath(d, L"resources\\app.asar"), ""); }, false, false},
        {"app.asar is a folder", [&](auto& d, auto&) { replaceByFolder(joinPath(d, L"resources\\app.asar")); }, false,
         false},
        {"runtime DLL missing", [](auto& d, auto&) { DeleteFileW(joinPath(d, L"d3dcompiler_47.dll").c_str()); }, false,
         true},
        {"runtime DLL differs", [&](auto& d, auto&) { write(joinPath(d, L"d3dcompiler_47.dll"), "other runtime"); },
         false, true},
        {"runtime DLL is a folder", [&](auto& d, auto&) { replaceByFolder(joinPath(d, L"d3dcompiler_47.dll")); }, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each row keeps one row's damage from reaching the next.
        TempDirectory temp;
        std::wstring directory = joinPath(temp.path, L"payload");
        PayloadContents contents;
        contents.version = {1, 2, 3, 0};
        contents.withRuntimeDll = true;
        ASSERT_TRUE(writePayload(directory, contents));
        UpdateState state;
        state.targetVersion = L"1.2.3";
        // No install directory is set, so the payload has to be found through the executable's
        // path. That is why the "executable missing" row keeps the parent folder and changes only
        // the name.
        state.appPath = joinPath(directory, contents.executableName);
        // The change runs last so that it can override the target version and the path set just
        // above.
        c.change(directory, state);
        EXPECT_EQ(isPayloadComplete(state), c.installedComplete);
        EXPECT_EQ(isStagedPayloadComplete(state), c.stagedComplete);
    }
}

TEST(PayloadCompleteness, IcuDataOneByteOverOneMibPasses) {
    TempDirectory temp;
    PayloadContents contents;
    contents.version = {3, 0, 0, 0};
    // One byte more than the failing row of the table, 1048576 + 1, is the smallest size that
    // passes.
    contents.icuDataBytes = 1048577;
    contents.withRuntimeDll = true;
    ASSERT_TRUE(writePayload(temp.path, contents));
    UpdateState state;
    state.targetVersion = L"3.0.0";
    state.appPath = joinPath(temp.path, contents.executableName);
    EXPECT_TRUE(isPayloadComplete(state));
}

}  // namespace
