// The real Updater.exe on packages whose entries 7-Zip would rename or drop: the update is given
// up with the entry named, "app" stays 1.0.0 byte for byte and nothing lands outside the
// installation; a package of unusual but legitimate names is installed exactly.
#include <windows.h>

#include <gtest/gtest.h>

#include "apply/sample_install.h"
#include "frame/config.h"

namespace {

// Compared as a whole message by logHas, so the version in it must match what SetUp installs.
const char rolledBackLine[] = "Update failed safely; rolled back to local version 1.0.0.";

// One installation serves every case of a test: a given-up update must leave "app" equal to
// appBefore, which makes it the valid starting point of the next case.
struct PackageEntriesProcessTest : testing::Test {
    SampleInstall install;
    std::map<std::wstring, std::string> appBefore;

    void SetUp() override {
        ASSERT_TRUE(install.installPrograms());
        ASSERT_TRUE(SampleInstall::writeInstalledPayload(install.app(), L"1.0.0"));
        ASSERT_TRUE(install.writeConfig(L"1.0.0"));
        appBefore = readTree(install.app());
    }

    // Called before each run, because an update that has ended leaves no state file. Without the
    // relaunch, the run's job does not also have to wait for the application.
    bool writePendingUpdate() const {
        UpdateState pending = install.pendingUpdate(L"1.0.0", L"1.1.0");
        pending.relaunchAfterUpdate = false;
        return install.writeState(pending);
    }

    // Everything in the test's folder outside the installation (the package among it).
    std::map<std::wstring, std::string> outside() const {
        std::map<std::wstring, std::string> tree = readTree(install.temp.path);
        // The trailing backslash limits the match to the installation directory itself, so a
        // sibling whose name merely begins the same way stays in the result.
        std::erase_if(tree, [](const auto& entry) { return entry.first.rfind(L"Tarnix AI\\", 0) == 0; });
        return tree;
    }
};

TEST_F(PackageEntriesProcessTest, packagesWithAnEntryThatCannotLandUnderItsNameAreGivenUp) {
    struct Case {
        const char* label;
        ZipEntry extra;
        // Matched as a prefix, so it may end before the rest of the line.
        std::string detail;  // how the log's failure line names the entry and the rule
    };
    // The first entry shows what is at stake: from .tarnix-update-staging-1.1.0 inside the
    // installation, two steps up lead to the test's folder, where evil.txt would show up in
    // outside(). The link is marked by its Unix mode, 0120777, in the upper 16 bits of the
    // attributes: the type is symbolic link, the permissions are 777.
    const Case cases[] = {
        {"parent steps", {"../../evil.txt", "x"}, "entry=..\\..\\evil.txt; rule=parent component (..); "},
        {"device", {"resources/CON", "x"}, "entry=resources\\CON; rule=reserved device name; "},
        {"case fold", {"RESOURCES/app.asar", "x"},
         "entry=RESOURCES\\app.asar; rule=folds onto another entry under case-insensitive comparison (resources)"},
        {"symbolic link", {"resources/link.asar", "../../evil.txt", zipMadeOnUnix, 0120777u << 16},
         "entry=resources\\link.asar; rule=link; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::map<std::wstring, std::string> packaged;
        {
            TempDirectory source;
            ASSERT_TRUE(writePayload(source.path, SampleInstall::packageContents(L"1.1.0")));
            packaged = readTree(source.path);
        }
        std::vector<ZipEntry> entries = zipEntriesOf(packaged);
        // Added to the archive's entry list and not to the source folder, since Windows cannot
        // hold a normal file named CON, or RESOURCES beside resources.
        entries.push_back(c.extra);
        ASSERT_TRUE(writeStoredZip(install.packagePath(L"1.1.0"), entries));
        ASSERT_TRUE(writePendingUpdate());
        // Drops the previous case's log so that exactly one failure line can be expected. In the
        // first case there is none to delete, hence the unchecked result.
        DeleteFileW(install.path(L"updater.log").c_str());
        // Taken after the package is written, because the package itself lies outside the
        // installation.
        const auto outsideBefore = outside();

        TreeRun run = install.run(L"Updater.exe", L"--apply");
        ASSERT_TRUE(run.finished);
        // A given-up update also exits with 0, so the outcome has to be read from the log and the
        // disk.
        EXPECT_EQ(run.exitCode, 0u);
        std::vector<std::string> log = install.log();
        std::vector<std::string> failures = linesWithPrefix(log, "FAILURE ");
        ASSERT_EQ(failures.size(), 1u) << joinedLog(log);
        EXPECT_EQ(failures[0].rfind("FAILURE code=E_STAGING_PATH summary=更新包包含无法处理的文件路径 detail=" + c.detail, 0),
                  0u)
            << failures[0];
        EXPECT_TRUE(logHas(log, rolledBackLine)) << joinedLog(log);
        EXPECT_TRUE(readTree(install.app()) == appBefore) << "app is 1.0.0 byte for byte";
        EXPECT_TRUE(outside() == outsideBefore) << "nothing written outside the installation";
        EXPECT_FALSE(fileExists(install.path(L"pending-update.json"))) << "not retried";
        EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-staging-1.1.0")));
        EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-rollback")));
        EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion, L"1.0.0");
    }
}

TEST_F(PackageEntriesProcessTest, legitimateNamesAreInstalledExactly) {
    // 250 letters and ".json" make 255, the longest name NTFS allows for one component. The two
    // spellings of café look alike but differ in code points (U+00E9 against e and U+0301), so
    // both files must exist side by side; normalizing names would merge them.
    const std::map<std::wstring, std::string> names = {
        {L"..config", "dots first"},
        {L"resources\\a..b", "dots inside"},
        {L"resources\\" + std::wstring(250, L'x') + L".json", "255 characters"},
        {L"locales\\中文.pak", "Chinese"},
        {L"locales\\\U0001F600.pak", "emoji"},
        {L"locales\\caf\u00E9.pak", "precomposed"},
        {L"locales\\cafe\u0301.pak", "decomposed"},
    };
    PayloadContents contents = SampleInstall::packageContents(L"1.1.0");
    contents.extraFiles.insert(names.begin(), names.end());
    TempDirectory source;
    ASSERT_TRUE(writePayload(source.path, contents));
    ASSERT_TRUE(buildPackage(source.path, install.packagePath(L"1.1.0")));
    ASSERT_TRUE(writePendingUpdate());

    TreeRun run = install.run(L"Updater.exe", L"--apply");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    std::vector<std::string> log = install.log();
    EXPECT_EQ(countWithPrefix(log, "FAILURE "), 0u) << joinedLog(log);
    std::map<std::wstring, std::string> expected = readTree(source.path);
    // The runtime DLL is expected with the bytes of the 1.0.0 installation: the update carries the
    // installed copy over.
    expected[L"d3dcompiler_47.dll"] = appBefore.at(L"d3dcompiler_47.dll");
    EXPECT_TRUE(readTree(install.app()) == expected);
    // The tree comparison only tells that something differs; this names the file, and opens each
    // one by its exact path.
    for (const auto& [relative, content] : names) {
        EXPECT_EQ(readFileBytes(install.app(relative)), content) << toUtf8(relative);
    }
    EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion, L"1.1.0");
}

}  // namespace
