// Which runnable version exists locally, and which old version directories are removed.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply/sample_install.h"
#include "engine/version_directories.h"
#include "frame/handle.h"
#include "frame/layout.h"

namespace {

struct VersionDirectoriesTest : testing::Test {
    SampleInstall install;
    InstallDirectoryScope layout{install.root};

    // A version directory (or "app") whose payload is complete unless a file is named to leave out.
    void writeVersion(const std::wstring& directory, const std::wstring& version, const std::wstring& without = L"",
                      const std::wstring& executableName = L"Tarnix AI.exe") const {
        PayloadContents contents;
        contents.executableName = executableName;
        contents.version = versionParts(version);
        contents.withRuntimeDll = true;
        ASSERT_TRUE(writePayload(install.path(directory), contents));
        if (!without.empty()) {
            ASSERT_TRUE(DeleteFileW(install.path(directory + L"\\" + without).c_str()));
        }
    }
};

}  // namespace

TEST_F(VersionDirectoriesTest, newestCompleteVersionComesFromAppThenTheConfiguredDirectoryThenTheScan) {
    struct Directory {
        std::wstring name;
        std::wstring version;
        std::wstring without;  // a file left out, making the payload incomplete
    };
    struct Case {
        const char* name;
        std::vector<Directory> directories;
        std::wstring configured;
        std::wstring expectedVersion;  // empty: nothing found
        std::wstring expectedDirectory;
    };
    const std::vector<Case> cases = {
        {"app wins over older version directories",
         {{L"app", L"2.0.0", L""}, {L"1.9.0", L"1.9.0", L""}, {L"1.8.0", L"1.8.0", L""}}, L"1.9.0", L"2.0.0", L"app"},
        {"four-part file version keeps its fourth part", {{L"app", L"2.0.0.7", L""}}, L"", L"2.0.0.7", L"app"},
        {"incomplete app falls to the configured directory before a newer scanned one",
         {{L"app", L"2.0.0", L"icudtl.dat"}, {L"1.9.0", L"1.9.0", L""}, {L"1.9.5", L"1.9.5", L""}}, L"1.9.0",
         L"1.9.0", L"1.9.0"},
        {"incomplete configured directory falls to the scan",
         {{L"2.0.1", L"2.0.1", L"resources\\app.asar"}, {L"2.0.0", L"2.0.0", L""}, {L"1.9.9", L"1.9.9", L""}},
         L"2.0.1", L"2.0.0", L"2.0.0"},
        {"numeric, not text, order", {{L"1.9.0", L"1.9.0", L""}, {L"1.10.0", L"1.10.0", L""}}, L"", L"1.10.0",
         L"1.10.0"},
        {"a directory whose executable has another version is not that version",
         {{L"3.0.0", L"2.0.0", L""}, {L"1.0.0", L"1.0.0", L""}}, L"", L"1.0.0", L"1.0.0"},
        {"a directory without the runtime DLL is not runnable", {{L"1.0.0", L"1.0.0", L"d3dcompiler_47.dll"}}, L"",
         L"", L""},
        {"nothing installed", {}, L"", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleInstall each;
        InstallDirectoryScope eachLayout(each.root);
        for (const Directory& d : c.directories) {
            PayloadContents contents;
            contents.version = versionParts(d.version);
            contents.withRuntimeDll = true;
            ASSERT_TRUE(writePayload(each.path(d.name), contents));
            if (!d.without.empty()) {
                ASSERT_TRUE(DeleteFileW(each.path(d.name + L"\\" + d.without).c_str()));
            }
        }
        if (!c.configured.empty()) {
            ASSERT_TRUE(each.writeConfig(c.configured));
        }

        LocalVersion found = findNewestCompleteVersion();

        EXPECT_EQ(found.found, !c.expectedVersion.empty());
        EXPECT_EQ(found.version, c.expectedVersion);
        EXPECT_EQ(found.appPath, c.expectedVersion.empty() ? L"" : each.path(c.expectedDirectory + L"\\Tarnix AI.exe"));
    }
}

TEST_F(VersionDirectoriesTest, theConfiguredExecutableNameIsTheOneLookedFor) {
    writeVersion(L"app", L"2.0.0");
    writeVersion(L"1.0.0", L"1.0.0", L"", L"Other.exe");
    ASSERT_TRUE(writeFileBytes(install.path(L"updater.cfg"), "{\"appExecutableName\": \"Other.exe\"}"));

    LocalVersion found = findNewestCompleteVersion();

    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.version, L"1.0.0");
    EXPECT_EQ(found.appPath, install.path(L"1.0.0\\Other.exe"));
}

TEST_F(VersionDirectoriesTest, cleanupKeepsTheNewestCompleteOldDirectory) {
    writeVersion(L"app", L"1.3.0");
    writeVersion(L"1.0.0", L"1.0.0");
    writeVersion(L"1.1.0", L"1.1.0");
    writeVersion(L"1.2.0", L"1.2.0");
    writeVersion(L"0.9.0", L"0.9.0", L"icudtl.dat");
    writeVersion(L"backup", L"0.8.0");

    cleanupOldVersionDirectories(install.appExe());

    EXPECT_TRUE(directoryExists(install.app()));
    EXPECT_TRUE(directoryExists(install.path(L"1.2.0")));
    EXPECT_FALSE(directoryExists(install.path(L"1.1.0")));
    EXPECT_FALSE(directoryExists(install.path(L"1.0.0")));
    EXPECT_TRUE(directoryExists(install.path(L"0.9.0")));
    EXPECT_TRUE(directoryExists(install.path(L"backup")));
    EXPECT_TRUE(install.log().empty());
}

TEST_F(VersionDirectoriesTest, cleanupNeverRemovesTheActiveDirectoryEvenWhenItIsAVersionDirectory) {
    writeVersion(L"1.0.0", L"1.0.0");
    writeVersion(L"1.1.0", L"1.1.0");
    writeVersion(L"1.2.0", L"1.2.0");

    cleanupOldVersionDirectories(install.path(L"1.0.0\\TARNIX AI.EXE"));

    EXPECT_TRUE(directoryExists(install.path(L"1.0.0")));
    EXPECT_TRUE(directoryExists(install.path(L"1.2.0")));
    EXPECT_FALSE(directoryExists(install.path(L"1.1.0")));
}

TEST_F(VersionDirectoriesTest, aDirectoryThatCannotBeRemovedIsDeferredAndTheOthersGo) {
    writeVersion(L"app", L"1.3.0");
    writeVersion(L"1.0.0", L"1.0.0");
    writeVersion(L"1.1.0", L"1.1.0");
    writeVersion(L"1.2.0", L"1.2.0");
    UniqueHandle held(CreateFileW(install.path(L"1.1.0\\resources\\app.asar").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.valid());

    cleanupOldVersionDirectories(install.appExe());

    EXPECT_TRUE(directoryExists(install.path(L"1.2.0")));
    EXPECT_FALSE(directoryExists(install.path(L"1.0.0")));
    EXPECT_TRUE(directoryExists(install.path(L"1.1.0")));
    // The held file is waited for a while (it might be held only for a moment), logged once.
    std::vector<std::string> log = install.log();
    ASSERT_EQ(log.size(), 2u);
    const std::string waited =
        "File held by another program: delete " + toUtf8(install.path(L"1.1.0\\resources\\app.asar")) + " failed after ";
    EXPECT_EQ(log[0].substr(0, waited.size()), waited);
    EXPECT_EQ(log[1], toUtf8(L"Old version cleanup deferred: " + install.path(L"1.1.0")));
}
