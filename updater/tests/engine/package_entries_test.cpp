// Packages whose entries could not land under exactly their own names are refused before anything
// on disk changes; legitimate names land exactly; the staged tree is held against the listing.
#include <gtest/gtest.h>

#include <functional>

#include "engine/package_entries.h"
#include "engine/staging_extraction.h"
#include "engine_test_support.h"
#include "faults/host_mount.h"
#include "frame/file_system.h"
#include "replacement_support.h"

namespace {

constexpr unsigned unixSymlink = 0120777u << 16;
constexpr unsigned unixFifo = 0010644u << 16;
constexpr unsigned unixFile = 0100644u << 16;

PayloadContents targetPayload(std::map<std::wstring, std::string> extra = {}) {
    PayloadContents contents;
    contents.version = {2, 0, 0, 0};
    contents.appAsar = "new asar";
    contents.extraFiles = std::move(extra);
    return contents;
}

std::vector<ZipEntry> payloadEntries(const PayloadContents& contents) {
    TempDirectory source;
    EXPECT_TRUE(writePayload(source.path, contents));
    return zipEntriesOf(readTree(source.path));
}

struct RefusalScene {
    TestInstall install;
    UpdateState state = install.state();
    std::wstring staging = stagingDirectoryFor(state);
    std::map<std::wstring, std::string> installBefore;

    RefusalScene() {
        EXPECT_TRUE(copyFileTo(test7zaExePath, install.path(L"7za.exe")));
        EXPECT_TRUE(writePayload(install.app(), oldPayload()));
        // What an interrupted attempt left: the refusal must not touch it either.
        EXPECT_TRUE(writeFileBytes(joinPath(staging, L"left over\\partial.bin"), "partial"));
        state.installerPath = install.path(L"downloads\\Tarnix AI Setup 2.0.0.7z");
        EXPECT_TRUE(createDirectories(parentPath(state.installerPath)));
    }

    // The install directory as it is before the stage, without the two files the stage writes.
    void snapshotInstall() { installBefore = installedTree(); }
    std::map<std::wstring, std::string> installedTree() const {
        std::map<std::wstring, std::string> tree = readTree(install.directory());
        tree.erase(L"pending-update.json");
        tree.erase(L"updater.log");
        return tree;
    }
};

struct DefectCase {
    const char* label;
    std::vector<ZipEntry> extra;  // added after the payload's own entries
    std::wstring entry;           // the entry the detail names
    std::wstring rule;
};

TEST(PackageEntries, EachDefectRefusesThePackageBeforeAnythingChanges) {
    const std::wstring folds = L"folds onto another entry under case-insensitive comparison (";
    const DefectCase cases[] = {
        {"parent steps", {{"../../evil.txt", "x"}}, L"..\\..\\evil.txt", L"parent component (..)"},
        {"parent steps inside", {{"resources/../../evil.txt", "x"}}, L"resources\\..\\..\\evil.txt",
         L"parent component (..)"},
        {"root", {{"/tmp/evil.txt", "x"}}, L"\\tmp\\evil.txt", L"root, drive or UNC prefix"},
        {"drive", {{"C:\\Windows\\evil.txt", "x"}}, L"C:\\Windows\\evil.txt", L"root, drive or UNC prefix"},
        {"other drive", {{"Z:/evil.txt", "x"}}, L"Z:\\evil.txt", L"root, drive or UNC prefix"},
        {"UNC", {{"//server/share/evil.txt", "x"}}, L"\\\\server\\share\\evil.txt", L"root, drive or UNC prefix"},
        {"extended", {{"\\\\?\\C:\\evil.txt", "x"}}, L"\\\\?\\C:\\evil.txt", L"root, drive or UNC prefix"},
        {"colon", {{"a:b.txt", "x"}}, L"a:b.txt", L"character Windows forbids in names"},
        {"question mark", {{"locales/what?.pak", "x"}}, L"locales\\what?.pak", L"character Windows forbids in names"},
        {"pipe and angles", {{"p|<>.txt", "x"}}, L"p|<>.txt", L"character Windows forbids in names"},
        {"quote and star", {{"q\"*.txt", "x"}}, L"q\"*.txt", L"character Windows forbids in names"},
        {"control character", {{"ctl\x01.txt", "x"}}, L"ctl\x01.txt", L"control character"},
        {"carriage return", {{"cr\rx.txt", "x"}}, L"cr\rx.txt", L"control character"},
        {"backslash inside a name", {{"back\\slash.txt", "x", zipMadeOnUnix, unixFile}}, L"back\uF05Cslash.txt",
         L"backslash inside a name"},
        {"trailing dot", {{"trail.", "x"}}, L"trail.", L"ends with a dot or a blank"},
        {"trailing blank before a trailing dot", {{"trail ", "x"}, {"trail.", "y"}}, L"trail ",
         L"ends with a dot or a blank"},
        {"folder with a trailing dot", {{"dir./x.txt", "x"}}, L"dir.\\x.txt", L"ends with a dot or a blank"},
        {"device", {{"CON", "x"}}, L"CON", L"reserved device name"},
        {"device with an extension", {{"resources/aux.txt", "x"}}, L"resources\\aux.txt", L"reserved device name"},
        {"numbered device, any case", {{"LpT9.tar.gz", "x"}}, L"LpT9.tar.gz", L"reserved device name"},
        {"case fold of a file", {{"resources/APP.ASAR", "x"}}, L"resources\\APP.ASAR", folds + L"resources\\app.asar)"},
        {"case fold of a folder", {{"RESOURCES/extra.txt", "x"}}, L"RESOURCES\\extra.txt", folds + L"resources)"},
        {"case fold beyond ASCII", {{"\xC3\x84.txt", "x"}, {"\xC3\xA4.txt", "y"}}, L"\u00E4.txt",
         folds + L"\u00C4.txt)"},
        {"the same name twice", {{"dup.txt", "x"}, {"dup.txt", "y"}}, L"dup.txt", L"same name as another entry"},
        {"a file used as a folder", {{"x", "x"}, {"x/y.txt", "y"}}, L"x\\y.txt", L"inside an entry that is a file (x)"},
        {"symbolic link", {{"link.txt", "icudtl.dat", zipMadeOnUnix, unixSymlink}}, L"link.txt", L"link"},
        {"reparse point", {{"junction", "", 20, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY}},
         L"junction", L"link"},
        {"pipe", {{"fifo", "", zipMadeOnUnix, unixFifo}}, L"fifo", L"not a plain file or folder (device, pipe or socket)"},
        {"sibling of the file protocol", {{"resources/app.asar.tarnix-next", "x"}},
         L"resources\\app.asar.tarnix-next", L"name the updater uses"},
        {"rollback folder", {{".tarnix-update-rollback/x.txt", "x"}}, L".tarnix-update-rollback\\x.txt",
         L"name the updater uses"},
        {"staging folder", {{"locales/.tarnix-update-staging-2.0.0", "x"}}, L"locales\\.tarnix-update-staging-2.0.0",
         L"name the updater uses"},
        {"rollback journal at the snapshot's top", {{"rollback-in-progress.json", "{}"}}, L"rollback-in-progress.json",
         L"name the updater uses"},
        {"snapshot marker, any case", {{"TARGET-VERSION.TXT", "1.0.0"}}, L"TARGET-VERSION.TXT",
         L"name the updater uses"},
    };
    for (const DefectCase& c : cases) {
        SCOPED_TRACE(c.label);
        RefusalScene scene;
        std::vector<ZipEntry> entries = payloadEntries(targetPayload());
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        ASSERT_TRUE(writeStoredZip(scene.state.installerPath, entries));
        scene.snapshotInstall();

        EXPECT_FALSE(extractToStaging(scene.state).ok);
        expectSingleFailure(scene.install, L"E_STAGING_PATH", L"更新包包含无法处理的文件路径",
                            L"entry=" + c.entry + L"; rule=" + c.rule + L"; installerPath=" + scene.state.installerPath);
        EXPECT_TRUE(scene.installedTree() == scene.installBefore) << "app, staging and the rest unchanged";
        EXPECT_EQ(scene.install.stateOnDisk()->status, L"failed");
        EXPECT_EQ(scene.install.stateOnDisk()->installerPid, 0u);
        EXPECT_FALSE(fileExists(joinPath(parentPath(scene.install.directory()), L"evil.txt")));
        EXPECT_FALSE(fileExists(L"C:\\Windows\\evil.txt"));
        EXPECT_FALSE(fileExists(L"C:\\evil.txt"));
        EXPECT_FALSE(fileExists(L"Z:\\tmp\\evil.txt"));
    }
}

// 7-Zip's own archives: a full path stored with -spf.
TEST(PackageEntries, FullPathStoredBySevenZipIsRefused) {
    RefusalScene scene;
    TempDirectory source;
    ASSERT_TRUE(writePayload(source.path, targetPayload()));
    ASSERT_TRUE(buildPackage(source.path, scene.state.installerPath));
    TempDirectory elsewhere;
    const std::wstring absolute = joinPath(elsewhere.path, L"evil.txt");
    ASSERT_TRUE(writeFileBytes(absolute, "x"));
    ProcessResult added = runProcess(test7zaExePath, L"a -t7z -spf -bso0 -bsp0 " + quoteArgument(scene.state.installerPath) +
                                                         L" " + quoteArgument(absolute),
                                     {}, 120000);
    ASSERT_TRUE(added.started && !added.timedOut);
    ASSERT_EQ(added.exitCode, 0u);
    ASSERT_TRUE(DeleteFileW(absolute.c_str()));
    scene.snapshotInstall();

    EXPECT_FALSE(extractToStaging(scene.state).ok);
    expectSingleFailure(scene.install, L"E_STAGING_PATH", L"更新包包含无法处理的文件路径",
                        L"entry=" + absolute + L"; rule=root, drive or UNC prefix; installerPath=" +
                            scene.state.installerPath);
    EXPECT_TRUE(scene.installedTree() == scene.installBefore);
    EXPECT_FALSE(fileExists(absolute));
}

TEST(PackageEntries, LegitimateNamesAreStagedExactly) {
    const std::wstring longName = std::wstring(251, L'n') + L".txt";
    ASSERT_EQ(longName.size(), 255u);
    const std::map<std::wstring, std::string> names = {
        {L"..config", "dots first"},
        {L"a..b", "dots inside"},
        {L"resources\\" + longName, "255 characters"},
        {L"locales\\中文 资源.pak", "Chinese"},
        {L"emoji \U0001F600.txt", "emoji"},
        {L"combining e\u0301 \u0915\u094D\u0937.txt", "combining characters"},
        // The same letter precomposed and decomposed: NTFS keeps both, and so must the check.
        {L"caf\u00E9.txt", "precomposed"},
        {L"cafe\u0301.txt", "decomposed"},
        {L".hidden", "leading dot"},
        {L"com10.txt", "not a device"},
        {L"console.log", "not a device either"},
    };
    RefusalScene scene;
    removeTree(scene.staging);
    TempDirectory source;
    ASSERT_TRUE(writePayload(source.path, targetPayload(names)));
    ASSERT_TRUE(buildPackage(source.path, scene.state.installerPath));

    StagingResult result = extractToStaging(scene.state);
    ASSERT_TRUE(result.ok) << toUtf8(lastFailure().detail);
    EXPECT_TRUE(scene.install.failureLines().empty());
    EXPECT_TRUE(readTree(result.stagingDirectory) == readTree(source.path));
    for (const auto& [relative, content] : names) {
        EXPECT_EQ(readFileBytes(joinPath(result.stagingDirectory, relative)), content) << toUtf8(relative);
    }
}

// The listing changes nothing for packages refused before it was there: all fail as they did,
// with E_EXTRACT_FAILED, status "ready", and "app" untouched.
TEST(PackageEntries, EarlierRefusalsAreUnchanged) {
    const std::wstring failed = L"安装包解压失败，可能是文件损坏、磁盘不足或被安全软件拦截";
    const std::wstring incomplete = L"安装包已解压，但关键文件缺失或版本不匹配";
    struct Case {
        const char* label;
        std::function<bool(const std::wstring& package)> write;
        const std::wstring& summary;
        bool smallVolume = false;
    };
    auto packageOf = [](const PayloadContents& contents, const std::function<void(const std::wstring&)>& change = {}) {
        return [contents, change](const std::wstring& package) {
            TempDirectory source;
            if (!writePayload(source.path, contents)) {
                return false;
            }
            if (change) {
                change(source.path);
            }
            return buildPackage(source.path, package);
        };
    };
    PayloadContents otherVersion = targetPayload();
    otherVersion.version = {1, 9, 0, 0};
    const Case cases[] = {
        {"truncated",
         [&](const std::wstring& package) {
             std::optional<std::string> bytes;
             return packageOf(targetPayload())(package) && (bytes = readFileBytes(package)) &&
                    writeFileBytes(package, bytes->substr(0, bytes->size() / 2));
         },
         failed},
        {"corrupt", [](const std::wstring& package) { return writeFileBytes(package, "7z\xBC\xAF\x27\x1C not an archive"); },
         failed},
        {"missing executable",
         packageOf(targetPayload(), [](const std::wstring& source) { DeleteFileW(joinPath(source, L"Tarnix AI.exe").c_str()); }),
         incomplete},
        {"another version", packageOf(otherVersion), incomplete},
        {"too large for the volume", packageOf(targetPayload({{L"resources\\zeros.bin", std::string(64u << 20, '\0')}})),
         failed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TestInstall install;
        std::optional<HostMount> volume;
        if (c.smallVolume) {
            volume.emplace(install.directory(), "mount -t tmpfs -o size=24m tmpfs");
            if (!volume->mounted) {
                std::printf("skipped: no tmpfs for the install volume: %s\n", volume->reason.c_str());
                continue;
            }
        }
        UpdateState state = install.state();
        ASSERT_TRUE(copyFileTo(test7zaExePath, install.path(L"7za.exe")));
        ASSERT_TRUE(writePayload(install.app(), oldPayload()));
        ASSERT_TRUE(createDirectories(parentPath(state.installerPath)));
        ASSERT_TRUE(c.write(state.installerPath));
        const auto appBefore = readTree(install.app());

        EXPECT_FALSE(extractToStaging(state).ok);
        FailureReport report = lastFailure();
        EXPECT_EQ(report.code, L"E_EXTRACT_FAILED");
        EXPECT_EQ(report.summary, c.summary);
        EXPECT_EQ(report.detail.rfind(L"extractorExitCode=", 0), 0u) << toUtf8(report.detail);
        EXPECT_EQ(report.detail.rfind(L"extractorExitCode=0; ", 0) == 0, &c.summary == &incomplete)
            << toUtf8(report.detail);
        // A full volume has no room for the log line and the state either; those are its own matter.
        if (!c.smallVolume) {
            EXPECT_EQ(install.failureLines().size(), 1u);
            EXPECT_EQ(install.stateOnDisk()->status, L"ready");
        }
        EXPECT_TRUE(readTree(install.app()) == appBefore);
        discardStagingDirectory(state);
    }
}

// After extraction the staged tree must be the listing's tree, name for name.
TEST(PackageEntries, StagedTreeIsHeldAgainstTheListing) {
    struct Case {
        const char* label;
        std::map<std::wstring, std::string> staged;
        std::vector<PackageEntry> listed;
        std::optional<EntryDefect> expected;
    };
    const std::vector<PackageEntry> listed = {{L"a.txt", false}, {L"sub", true}, {L"sub\\b.txt", false},
                                              {L"empty", true}};
    const Case cases[] = {
        {"the same tree", {{L"a.txt", "a"}, {L"sub\\b.txt", "b"}}, listed, std::nullopt},
        {"implied folders", {{L"deep\\er\\c.txt", "c"}}, {{L"deep\\er\\c.txt", false}}, std::nullopt},
        {"renamed by the extractor", {{L"trail_", "x"}}, {{L"trail.", false}},
         EntryDefect{L"trail_", L"staged but not in the package"}},
        {"a listed file missing", {{L"a.txt", "a"}}, {{L"a.txt", false}, {L"gone.txt", false}},
         EntryDefect{L"gone.txt", L"listed but not staged under its own name"}},
        {"in another case", {{L"A.TXT", "a"}}, {{L"a.txt", false}}, EntryDefect{L"A.TXT", L"staged but not in the package"}},
        {"a file for a folder", {{L"sub", "x"}}, {{L"sub", true}}, EntryDefect{L"sub", L"staged as a file, listed as a folder"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDirectory staging;
        ASSERT_TRUE(writeTree(staging.path, c.staged));
        for (const PackageEntry& entry : c.listed) {
            if (entry.folder && !c.staged.contains(entry.path)) {
                ASSERT_TRUE(createDirectories(joinPath(staging.path, entry.path)));
            }
        }
        std::optional<EntryDefect> difference =
            findStagedTreeDifference(staging.path, listRegularFiles(staging.path), c.listed);
        ASSERT_EQ(difference.has_value(), c.expected.has_value()) << (difference ? toUtf8(difference->entry) : "");
        if (difference) {
            EXPECT_EQ(difference->entry, c.expected->entry);
            EXPECT_EQ(difference->rule, c.expected->rule);
        }
    }
}

// A link made in the staging folder by hand, after 7-Zip: the payload walk neither follows it
// nor lets it pass, with or without the package's listing.
TEST(PackageEntries, LinkedFolderInTheStagedTreeIsRefusedByComparisonAndWalk) {
    UpdateScene scene;
    ASSERT_TRUE(writePayload(scene.install.app(), oldPayload()));
    ASSERT_TRUE(writePayload(scene.staging, newPayload()));
    ASSERT_TRUE(writeFileBytes(scene.install.path(L"outside\\secret.txt"), "secret"));
    const std::wstring link = joinPath(scene.staging, L"resources\\linked");
    ASSERT_TRUE(makeHostSymlink(link, scene.install.path(L"outside")));
    const auto appBefore = readTree(scene.install.app());
    std::vector<PackageEntry> listed;
    for (const auto& [relative, content] : readTree(scene.staging)) {
        if (relative.rfind(L"resources\\linked", 0) != 0) {
            listed.push_back(PackageEntry{relative, false});
        }
    }

    std::optional<EntryDefect> difference =
        findStagedTreeDifference(scene.staging, listRegularFiles(scene.staging), listed);
    ASSERT_TRUE(difference.has_value());
    EXPECT_EQ(difference->entry, L"resources\\linked");
    EXPECT_EQ(difference->rule, L"link in the staged tree");

    EXPECT_FALSE(replacePayload(scene.state, scene.staging, scene.install.app(), nullptr, &listed));
    expectSingleFailure(scene.install, L"E_STAGING_PATH", L"更新包包含无法处理的文件路径",
                        L"source=" + link + L"; rule=link in the staged tree");
    EXPECT_TRUE(readTree(scene.install.app()) == appBefore);
    EXPECT_FALSE(directoryExists(scene.install.app(L"resources\\linked")));
    EXPECT_EQ(readFileBytes(scene.install.path(L"outside\\secret.txt")), "secret");
}

// With the package's listing, a staged tree that is not the package's is refused before any file
// of "app" changes.
TEST(PackageEntries, PayloadWalkRefusesAStagedTreeThatIsNotTheListedOne) {
    struct Case {
        const char* label;
        std::wstring stagedOnly;  // staged, not listed
        std::wstring listedOnly;  // listed, not staged
        std::wstring source;
        std::wstring rule;
    };
    const Case cases[] = {
        {"renamed by the extractor", L"a_b.txt", L"a:b.txt", L"a_b.txt", L"staged but not in the package"},
        {"left out by the extractor", L"", L"locales\\gone.pak", L"locales\\gone.pak",
         L"listed but not staged under its own name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        UpdateScene scene;
        ASSERT_TRUE(writePayload(scene.install.app(), oldPayload()));
        ASSERT_TRUE(writePayload(scene.staging, newPayload()));
        std::vector<PackageEntry> listed;
        for (const auto& [relative, content] : readTree(scene.staging)) {
            listed.push_back(PackageEntry{relative, false});
        }
        listed.push_back(PackageEntry{c.listedOnly, false});
        if (!c.stagedOnly.empty()) {
            ASSERT_TRUE(writeFileBytes(joinPath(scene.staging, c.stagedOnly), "x"));
        }
        const auto appBefore = readTree(scene.install.app());

        EXPECT_FALSE(replacePayload(scene.state, scene.staging, scene.install.app(), nullptr, &listed));
        expectSingleFailure(scene.install, L"E_STAGING_PATH", L"更新包包含无法处理的文件路径",
                            L"source=" + joinPath(scene.staging, c.source) + L"; rule=" + c.rule);
        EXPECT_TRUE(readTree(scene.install.app()) == appBefore);
    }
}

// A name that begins with two dots is a name, not a step out of the staging folder.
TEST(PackageEntries, PayloadWalkReplacesAFileNamedWithLeadingDots) {
    UpdateScene scene;
    ASSERT_TRUE(writePayload(scene.install.app(), oldPayload()));
    ASSERT_TRUE(writePayload(scene.staging, newPayload({{L"..config", "config"}, {L"sub\\..x", "x"}})));

    ASSERT_TRUE(replacePayload(scene.state, scene.staging, scene.install.app())) << toUtf8(lastFailure().detail);
    EXPECT_EQ(readFileBytes(scene.install.app(L"..config")), "config");
    EXPECT_EQ(readFileBytes(scene.install.app(L"sub\\..x")), "x");
}

}  // namespace
