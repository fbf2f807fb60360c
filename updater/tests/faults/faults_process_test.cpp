// Real file-system faults while Updater.exe --apply runs under Wine on a 1.0.0 installation
// with a downloaded 1.1.0 package: a file of "app" held open by another process, a read-only
// application directory, an install volume that fills up, and links planted in the staged
// tree. Each ends in its failure code, and the failure path leaves 1.0.0 in place byte for
// byte and runnable.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apply/sample_install.h"
#include "faults/host_mount.h"
#include "frame/config.h"

namespace {

const char rolledBackLine[] = "Update failed safely; rolled back to local version 1.0.0.";
const char completedLine[] = "Fixed-directory update completed; d3dcompiler_47.dll remained untouched.";

// Files of "app" that are the installation's own (not the test application's start records,
// not the ".tarnix-next" siblings an interrupted replacement may leave): small ones with their
// content, large ones by size and an FNV-1a digest, so that a difference prints readably.
std::map<std::wstring, std::string> installedFiles(const std::wstring& app) {
    std::map<std::wstring, std::string> files;
    for (auto& [name, content] : readTree(app)) {
        if (name.rfind(L"testapp-", 0) == 0 ||
            (name.size() > 12 && name.compare(name.size() - 12, 12, L".tarnix-next") == 0)) {
            continue;
        }
        if (content.size() > 64) {
            std::uint64_t digest = 14695981039346656037ull;
            for (unsigned char byte : content) {
                digest = (digest ^ byte) * 1099511628211ull;
            }
            content = std::to_string(content.size()) + " bytes, fnv " + std::to_string(digest);
        }
        files[name] = content;
    }
    return files;
}

// The files beside the executable of an Electron application, with a version's own content.
std::map<std::wstring, std::string> runtimeFiles(const std::wstring& version) {
    std::map<std::wstring, std::string> files = SampleInstall::bootstrapFiles(version);
    for (const wchar_t* name : {L"ffmpeg.dll", L"libEGL.dll", L"libGLESv2.dll", L"vk_swiftshader.dll",
                                L"vulkan-1.dll", L"chrome_100_percent.pak", L"chrome_200_percent.pak",
                                L"resources.pak", L"snapshot_blob.bin", L"v8_context_snapshot.bin", L"LICENSE",
                                L"LICENSES.chromium.html", L"locales\\en-US.pak", L"locales\\zh-CN.pak"}) {
        files[name] = toUtf8(std::wstring(name) + L" " + version);
    }
    return files;
}

// The expected files that are missing or differ, with both contents. Files a failed update
// added have no backup and stay after a restore, so extra files are not differences.
std::string differences(const std::map<std::wstring, std::string>& actual,
                        const std::map<std::wstring, std::string>& expected) {
    std::string text;
    for (const auto& [name, content] : expected) {
        auto found = actual.find(name);
        std::string now = found == actual.end() ? std::string("<none>") : found->second;
        if (now != content) {
            text += toUtf8(name) + ": " + now + " instead of " + content + "\n";
        }
    }
    return text;
}

struct FaultsProcessTest : testing::Test {
    SampleInstall install;
    // The per-user log lies outside every volume a test fills or locks, so it keeps every line.
    TempDirectory localAppData;
    EnvironmentScope userLog{L"LOCALAPPDATA", localAppData.path};
    std::map<std::wstring, std::string> before;

    std::wstring diagnosticsLog() const {
        return joinPath(localAppData.path, L"tarnix-updater\\diagnostics\\updater.log");
    }
    std::vector<std::string> log() const { return readLogMessages(diagnosticsLog()); }

    // 1.0.0 as its own package would have installed it (bootstrap folder included), and the
    // pending update to 1.1.0 whose package carries extra files.
    void prepare(const std::map<std::wstring, std::string>& extraPackageFiles = {}) {
        ASSERT_NO_FATAL_FAILURE(prepareInstall(install, extraPackageFiles));
        before = installedFiles(install.app());
    }

    static void prepareInstall(const SampleInstall& target,
                               const std::map<std::wstring, std::string>& extraPackageFiles = {}) {
        ASSERT_TRUE(target.installPrograms());
        PayloadContents installed;
        installed.version = versionParts(L"1.0.0");
        installed.withRuntimeDll = true;
        installed.appAsar = "asar 1.0.0";
        installed.extraFiles = runtimeFiles(L"1.0.0");
        ASSERT_TRUE(writePayload(target.app(), installed));
        ASSERT_TRUE(target.writeConfig(L"1.0.0"));
        ASSERT_TRUE(writePackage(target, extraPackageFiles));
        UpdateState pending = target.pendingUpdate(L"1.0.0", L"1.1.0");
        pending.relaunchAfterUpdate = false;
        ASSERT_TRUE(target.writeState(pending));
    }

    static bool writePackage(const SampleInstall& target, const std::map<std::wstring, std::string>& extraFiles) {
        TempDirectory source;
        PayloadContents contents;
        contents.version = versionParts(L"1.1.0");
        contents.appAsar = "asar 1.1.0";
        contents.extraFiles = runtimeFiles(L"1.1.0");
        for (const auto& [path, content] : extraFiles) {
            contents.extraFiles[path] = content;
        }
        return writePayload(source.path, contents) && buildPackage(source.path, target.packagePath(L"1.1.0"));
    }

    TreeRun runUpdater() const { return install.run(L"Updater.exe", L"--apply"); }

    // The first failure of the run is code, and the failure path rolled back to 1.0.0.
    void expectRolledBack(const TreeRun& run, const std::string& code, bool stagingRemoved = true) const {
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        std::vector<std::string> lines = log();
        auto failure = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.rfind("FAILURE ", 0) == 0; });
        ASSERT_NE(failure, lines.end()) << joinedLog(lines);
        EXPECT_EQ(failure->rfind("FAILURE code=" + code + " ", 0), 0u) << joinedLog(lines);
        EXPECT_TRUE(logHas(lines, rolledBackLine)) << joinedLog(lines);
        EXPECT_FALSE(logHas(lines, completedLine));
        expectVersion100InPlace(stagingRemoved);
    }

    void expectVersion100InPlace(bool stagingRemoved = true) const {
        EXPECT_EQ(differences(installedFiles(install.app()), before), "");
        EXPECT_EQ(readFileBytes(install.app(L"d3dcompiler_47.dll")), readFileBytes(testRuntimeDllPath));
        EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion, L"1.0.0");
        EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
        if (stagingRemoved) {
            EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-staging-1.1.0")));
        }
    }

    // "app" as a host link to a folder on /dev/shm, another volume than the install directory,
    // so that no backup can be a hard link; false (and nothing made) without /dev/shm.
    static constexpr wchar_t otherVolume[] = L"Z:\\dev\\shm";
    std::vector<std::wstring> otherVolumeFolders;
    ~FaultsProcessTest() override {
        for (const std::wstring& folder : otherVolumeFolders) {
            removeTree(folder);
        }
    }
    bool placeAppOnAnotherVolume(const SampleInstall& target) {
        if (!directoryExists(otherVolume)) {
            return false;
        }
        const std::wstring folder = joinPath(otherVolume, L"tarnix-faults-" + std::to_wstring(GetCurrentProcessId()) +
                                                              L"-" + std::to_wstring(otherVolumeFolders.size()));
        otherVolumeFolders.push_back(folder);
        EXPECT_TRUE(createDirectories(folder));
        EXPECT_TRUE(makeHostSymlink(target.app(), folder));
        return true;
    }

    // Another process (this one) reads the executable and, like a scanner, does not share
    // deletion. The executable is the last file replaced, so every other file has changed by
    // then; the apply fails, the failure path rolls back, and the launcher starts 1.0.0.
    void expectHeldExecutableFailsAndRollsBack() const {
        UniqueHandle held(CreateFileW(install.appExe().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held.valid());
        TreeRun run = runUpdater();
        ASSERT_NO_FATAL_FAILURE(expectRolledBack(run, "E_PAYLOAD_ACTIVATE"));
        held.reset();
        expectRunnable();
    }

    // The staged tree of the pending package, in blocks of the volume.
    std::uint64_t stagedBytes() const {
        TempDirectory measure;
        ProcessResult extracted = runProcess(
            test7zaExePath, L"x -y -bso0 -bsp0 " + quoteArgument(L"-o" + measure.path) + L" " +
                                quoteArgument(install.packagePath(L"1.1.0")), {}, 120000);
        if (!extracted.started || extracted.timedOut || extracted.exitCode != 0) {
            return 0;
        }
        std::uint64_t staged = 0;
        for (const auto& [name, content] : readTree(measure.path)) {
            staged += (content.size() + 4095) / 4096 * 4096;
        }
        return staged;
    }

    // The first failure of the run is code (any code when empty) and says the disk was full; 1.0.0
    // is in place untouched and named, nothing partial is left, and the update with its package
    // stays pending.
    void expectWaitingForRoom(const TreeRun& run, const std::string& code) const {
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        std::vector<std::string> lines = log();
        auto failure = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.rfind("FAILURE ", 0) == 0; });
        ASSERT_NE(failure, lines.end()) << joinedLog(lines);
        EXPECT_EQ(failure->rfind("FAILURE code=" + code, 0), 0u) << joinedLog(lines);
        EXPECT_NE(failure->find("cause=disk full"), std::string::npos) << joinedLog(lines);
        EXPECT_EQ(countWithPrefix(lines, "Update to 1.1.0 stopped: disk full (availableDiskBytes="), 1u)
            << joinedLog(lines);
        EXPECT_FALSE(logHas(lines, rolledBackLine));
        // Nothing of "app" had changed, so nothing was put back.
        EXPECT_FALSE(logHas(lines, "Restored the fixed application payload from the rollback snapshot."))
            << joinedLog(lines);
        EXPECT_EQ(differences(installedFiles(install.app()), before), "");
        EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion, L"1.0.0");
        EXPECT_TRUE(fileExists(install.path(L"pending-update.json")));
        EXPECT_TRUE(fileExists(install.packagePath(L"1.1.0")));
        EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-staging-1.1.0")));
        for (const auto& [name, content] : readTree(install.root)) {
            const bool partial = name.ends_with(L".tmp") || name.ends_with(L".next") ||
                                 name.ends_with(L".tarnix-next") || name.ends_with(L".tarnix-update-room");
            EXPECT_FALSE(partial) << toUtf8(name) << " is left (" << content.size() << " bytes)";
        }
    }

    // The next start with room applies the pending update from the same package, and the one
    // after it starts 1.1.0.
    void expectUpdatedOnceThereIsRoom() const {
        TreeRun launcher = install.run(L"Launcher.exe");
        ASSERT_TRUE(launcher.finished);
        std::vector<std::string> lines = log();
        EXPECT_TRUE(logHas(lines, completedLine)) << joinedLog(lines);
        EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
        EXPECT_EQ(formatVersion(readExecutableVersion(install.appExe())), L"1.1.0");
        EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion, L"1.1.0");
        expectRunnable();
    }

    // The launcher starts the installed application without a failure.
    void expectRunnable() const {
        size_t failuresBefore = countWithPrefix(log(), "FAILURE ");
        size_t startsBefore = readTestAppStarts(install.app()).size();
        TreeRun launcher = install.run(L"Launcher.exe");
        ASSERT_TRUE(launcher.finished);
        EXPECT_EQ(launcher.exitCode, 0u) << joinedLog(log());
        EXPECT_EQ(readTestAppStarts(install.app()).size(), startsBefore + 1);
        EXPECT_EQ(countWithPrefix(log(), "FAILURE "), failuresBefore) << joinedLog(log());
    }
};

}  // namespace

TEST_F(FaultsProcessTest, fileHeldOpenWithoutDeleteSharingFailsTheMoveAndIsRolledBack) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    expectHeldExecutableFailsAndRollsBack();
}

TEST_F(FaultsProcessTest, readOnlyApplicationDirectoryFailsTheFirstCopyAndIsRolledBack) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    // The Windows read-only attribute does not stop Wine (running as root) from replacing a
    // file, so the application directory is made a read-only mount instead.
    HostMount readOnly(install.app(), "mount --bind " + shellQuoted(hostPathOf(install.app())) + " " +
                                          shellQuoted(hostPathOf(install.app())) + " && mount -o remount,bind,ro");
    if (!readOnly.mounted) {
        GTEST_SKIP() << "no read-only mount: " << readOnly.reason;
    }

    TreeRun run = runUpdater();
    ASSERT_NO_FATAL_FAILURE(expectRolledBack(run, "E_PAYLOAD_COPY"));
    readOnly.unmount();
    expectRunnable();
}

TEST_F(FaultsProcessTest, installVolumeFullDuringExtractionFailsTheExtractorAndWaitsForRoom) {
    HostMount volume(install.root, "mount -t tmpfs -o size=256m tmpfs");
    if (!volume.mounted) {
        GTEST_SKIP() << "no tmpfs for the install volume: " << volume.reason;
    }
    ASSERT_NO_FATAL_FAILURE(prepare({{L"resources\\big.pak", fillerBytes(12 * 1024 * 1024, 7)}}));
    std::optional<std::uint64_t> used = usedBytes(install.root);
    ASSERT_TRUE(used.has_value());
    // Room for the state, the log and a little of the staged tree, not for the large file.
    ASSERT_TRUE(volume.remount("size=" + std::to_string(*used + 2 * 1024 * 1024)));

    TreeRun run = runUpdater();
    // 7-Zip's own report tells the full disk from a damaged package: the update waits for room.
    ASSERT_NO_FATAL_FAILURE(expectWaitingForRoom(run, "E_EXTRACT_FAILED"));
    std::string failure = joinedLog(log());
    EXPECT_NE(failure.find("安装包解压失败"), std::string::npos) << failure;
    EXPECT_NE(failure.find("; cause=disk full; availableDiskBytes="), std::string::npos) << failure;
    ASSERT_TRUE(volume.remount("size=256m"));
    expectUpdatedOnceThereIsRoom();
}

// The package unpacks, but the room for what the road writes once "app" has begun to change (the
// bootstrap programs' copies, the room for the journal, updater.cfg and the state) is not there:
// the update fails before any file of "app" changes, and waits for room.
TEST_F(FaultsProcessTest, installVolumeWithoutRoomForTheRoadFailsBeforeAppChangesAndWaitsForRoom) {
    HostMount volume(install.root, "mount -t tmpfs -o size=256m tmpfs");
    if (!volume.mounted) {
        GTEST_SKIP() << "no tmpfs for the install volume: " << volume.reason;
    }
    ASSERT_NO_FATAL_FAILURE(prepare({{L"resources\\big.pak", fillerBytes(12 * 1024 * 1024, 5)}}));
    std::optional<std::uint64_t> used = usedBytes(install.root);
    ASSERT_TRUE(used.has_value());
    const std::uint64_t staged = stagedBytes();
    ASSERT_GT(staged, 0u);
    // The staged tree and the state and log beside it, not the three programs' copies.
    ASSERT_TRUE(volume.remount("size=" + std::to_string(*used + staged + 512 * 1024)));

    TreeRun run = runUpdater();
    ASSERT_NO_FATAL_FAILURE(expectWaitingForRoom(run, ""));
    const std::string failure = joinedLog(log());
    EXPECT_NE(failure.find("; cause=disk full; availableDiskBytes="), std::string::npos) << failure;
    EXPECT_NE(failure.find("; neededBytes="), std::string::npos) << failure;
    EXPECT_NE(failure.find("Win32=112"), std::string::npos) << failure;
    EXPECT_EQ(failure.find("没有目录权限"), std::string::npos) << failure;
    ASSERT_TRUE(volume.remount("size=256m"));
    expectUpdatedOnceThereIsRoom();
}

// The volume fills up while 7za.exe writes the package's listing: under Wine, as it may under
// Windows, 7-Zip then ends with 0 and the listing is cut short, so the room left is what tells.
// The update waits for room; it is not taken for a damaged package.
TEST_F(FaultsProcessTest, installVolumeFullWhileThePackageIsListedWaitsForRoom) {
    HostMount volume(install.root, "mount -t tmpfs -o size=256m tmpfs");
    if (!volume.mounted) {
        GTEST_SKIP() << "no tmpfs for the install volume: " << volume.reason;
    }
    std::map<std::wstring, std::string> manyFiles;
    for (int i = 0; i < 1500; ++i) {
        manyFiles[L"resources\\modules\\module_with_a_long_enough_name_" + std::to_wstring(i) + L".js"] =
            "m" + std::to_string(i);
    }
    ASSERT_NO_FATAL_FAILURE(prepare(manyFiles));
    std::optional<std::uint64_t> used = usedBytes(install.root);
    ASSERT_TRUE(used.has_value());
    // Room for the state's writes, not for a listing of 1,500 entries (about 300 KB).
    ASSERT_TRUE(volume.remount("size=" + std::to_string(*used + 64 * 1024)));

    TreeRun run = runUpdater();
    ASSERT_NO_FATAL_FAILURE(expectWaitingForRoom(run, "E_EXTRACT_FAILED"));
    ASSERT_TRUE(volume.remount("size=256m"));
    expectUpdatedOnceThereIsRoom();
}

TEST_F(FaultsProcessTest, installVolumeWithRoomForTheStagedTreeOnlyStillUpdates) {
    // The replacement renames the staged files into place and the snapshot links the old ones,
    // so after the extraction the update needs no room for a second copy of the payload.
    HostMount volume(install.root, "mount -t tmpfs -o size=256m tmpfs");
    if (!volume.mounted) {
        GTEST_SKIP() << "no tmpfs for the install volume: " << volume.reason;
    }
    ASSERT_NO_FATAL_FAILURE(prepare({{L"resources\\big.pak", fillerBytes(12 * 1024 * 1024, 5)}}));
    std::optional<std::uint64_t> used = usedBytes(install.root);
    ASSERT_TRUE(used.has_value());
    const std::uint64_t staged = stagedBytes();
    ASSERT_GT(staged, 0u);
    // Besides the staged tree: the new Launcher.exe, Updater.next.exe and 7za.exe beside the old
    // programs (copied before "app" changes), the road's room, the state file, the snapshot's
    // folders and the log.
    std::uint64_t programs =
        inspectFileSize(install.path(L"Updater.exe")) * 2 + inspectFileSize(install.path(L"7za.exe"));
    std::uint64_t margin = programs + 256 * 1024 + 1024 * 1024;
    ASSERT_LT(margin, staged / 2);
    ASSERT_TRUE(volume.remount("size=" + std::to_string(*used + staged + margin)));

    TreeRun run = runUpdater();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    std::vector<std::string> lines = log();
    EXPECT_TRUE(logHas(lines, completedLine)) << joinedLog(lines);
    EXPECT_EQ(countWithPrefix(lines, "FAILURE "), 0u) << joinedLog(lines);
    EXPECT_EQ(formatVersion(readExecutableVersion(install.appExe())), L"1.1.0");
    EXPECT_EQ(readFileBytes(install.app(L"resources\\app.asar")), "asar 1.1.0");
    EXPECT_EQ(readFileBytes(install.app(L"d3dcompiler_47.dll")), readFileBytes(testRuntimeDllPath));
    EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion, L"1.1.0");
    expectRunnable();
}

TEST_F(FaultsProcessTest, leftoverStagingWithLinksFailsTheCleanAndNothingTheyLeadToIsDeleted) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    // An interrupted attempt left its staging tree, with links into the application and to a
    // file beside the installation. Under Wine a host link to a folder cannot be removed as a
    // link (Windows removes a junction itself), so the clean must fail rather than follow it.
    const std::wstring staging = install.path(L".tarnix-update-staging-1.1.0");
    ASSERT_TRUE(writeFileBytes(joinPath(staging, L"resources\\app.asar"), "half"));
    ASSERT_TRUE(writeFileBytes(install.path(L"keep\\keep.txt"), "keep"));
    ASSERT_TRUE(makeHostSymlink(joinPath(staging, L"linked-app"), install.app()));
    ASSERT_TRUE(makeHostSymlink(joinPath(staging, L"resources\\linked-file"), install.path(L"keep\\keep.txt")));
    UpdateState interrupted = install.pendingUpdate(L"1.0.0", L"1.1.0");
    interrupted.status = L"extracting";
    interrupted.relaunchAfterUpdate = false;
    ASSERT_TRUE(install.writeState(interrupted));

    TreeRun run = runUpdater();
    ASSERT_NO_FATAL_FAILURE(expectRolledBack(run, "E_STAGING_CLEAN", false));
    EXPECT_EQ(readFileBytes(install.path(L"keep\\keep.txt")), "keep");
    expectRunnable();
}

TEST_F(FaultsProcessTest, linkPlantedInTheStagedTreeStopsTheReplacementAndIsRolledBack) {
    ASSERT_NO_FATAL_FAILURE(prepare({{L"resources\\big.pak", fillerBytes(8 * 1024 * 1024, 3)}}));
    ASSERT_TRUE(writeFileBytes(install.path(L"keep\\keep.pak"), "keep"));
    // A host process plants a link to a file outside into the staging tree as soon as the
    // updater creates it, long before the extractor is done.
    const std::wstring staging = install.path(L".tarnix-update-staging-1.1.0");
    const std::wstring link = joinPath(staging, L"zz-outside.pak");
    TempDirectory control;
    const std::wstring planted = joinPath(control.path, L"planted");
    std::string watcher = "for i in $(seq 1 3000); do if [ -d " + shellQuoted(hostPathOf(staging)) + " ]; then ln -s " +
                          shellQuoted(hostPathOf(install.path(L"keep\\keep.pak"))) + " " +
                          shellQuoted(hostPathOf(staging) + "/zz-outside.pak") + " && touch " +
                          shellQuoted(hostPathOf(planted)) + "; exit; fi; sleep 0.01; done";
    ASSERT_TRUE(startProcess(L"Z:\\bin\\sh", L"-c " + quoteArgument(widen(watcher))).has_value());

    TreeRun run = runUpdater();
    ASSERT_TRUE(fileExists(planted)) << "the link was not planted";
    // The staged tree keeps the link, which the clean-up leaves alone. The payload walk sees it
    // as the reparse point Windows lists (the strict file calls list a host link as one), or, where
    // it came as a plain entry, the comparison with the package's listing finds it unlisted.
    ASSERT_NO_FATAL_FAILURE(expectRolledBack(run, "E_STAGING_PATH", false));
    std::string text = joinedLog(log());
    EXPECT_TRUE(text.find("detail=source=" + toUtf8(link) + "; rule=link in the staged tree\n") != std::string::npos ||
                text.find("detail=source=" + toUtf8(link) + "; rule=staged but not in the package\n") !=
                    std::string::npos)
        << text;
    EXPECT_EQ(readFileBytes(install.path(L"keep\\keep.pak")), "keep");
    expectRunnable();
}

namespace {

// The index of the first disk-changing operation of a whole Updater.exe --apply run that is
// operation on a path starting with pathStart (relative to the install directory), on an
// installation made by prepare; 0 when the run has none.
unsigned tracedOperationIndex(const std::function<void(const SampleInstall&)>& prepare, const std::string& operation,
                              const std::wstring& pathStart) {
    SampleInstall traced;
    prepare(traced);
    const std::wstring trace = joinPath(traced.temp.path, L"trace.txt");
    EnvironmentScope tracing(L"TARNIX_TEST_CRASH_TRACE", trace);
    if (testing::Test::HasFatalFailure() || !traced.run(L"Updater.exe", L"--apply").finished) {
        return 0;
    }
    const std::string wanted = operation + "\t" + toUtf8(traced.path(pathStart));
    std::vector<std::string> operations = readLines(trace);
    for (size_t i = 0; i < operations.size(); ++i) {
        if (operations[i].rfind(wanted, 0) == 0) {
            return static_cast<unsigned>(i + 1);
        }
    }
    return 0;
}

// Runs Updater.exe --apply cut inside its k-th operation (torn); the cut's record.
std::optional<std::string> cutUpdaterTorn(const SampleInstall& target, unsigned k) {
    const std::wstring record = joinPath(target.temp.path, L"cut.txt");
    EnvironmentScope at(L"TARNIX_TEST_CRASH_AT", std::to_wstring(k));
    EnvironmentScope torn(L"TARNIX_TEST_CRASH_TORN", std::wstring(L"1"));
    EnvironmentScope cutRecord(L"TARNIX_TEST_CRASH_RECORD", record);
    target.run(L"Updater.exe", L"--apply");
    return readFileBytes(record);
}

}  // namespace

// An earlier attempt was cut after two files: they hold 1.1.0, their 1.0.0 content is linked
// into the snapshot it owns. A second attempt is cut in turn while it prepares that snapshot
// again (its marker write, torn), and a third attempt fails: the restore must still give back
// 1.0.0 byte for byte, so no cut may leave the marker naming anything but the target.
TEST_F(FaultsProcessTest, cutWhileASecondAttemptPreparesTheSnapshotKeepsTheFirstBackups) {
    const std::wstring snapshotName = L".tarnix-update-rollback";
    auto interrupted = [&](const SampleInstall& target) {
        ASSERT_NO_FATAL_FAILURE(prepareInstall(target));
        const std::wstring snapshot = target.path(snapshotName);
        ASSERT_TRUE(writeFileBytes(joinPath(snapshot, L"target-version.txt"), "1.1.0"));
        for (const wchar_t* relative : {L"resources\\app.asar", L"ffmpeg.dll"}) {
            const std::wstring destination = target.app(relative);
            ASSERT_TRUE(createDirectories(parentPath(joinPath(snapshot, relative))));
            ASSERT_TRUE(CreateHardLinkW(joinPath(snapshot, relative).c_str(), destination.c_str(), nullptr));
            const std::string content = relative == std::wstring(L"ffmpeg.dll") ? "ffmpeg.dll 1.1.0" : "asar 1.1.0";
            ASSERT_TRUE(writeFileBytes(destination + L".tarnix-next", content));
            ASSERT_TRUE(MoveFileExW((destination + L".tarnix-next").c_str(), destination.c_str(),
                                    MOVEFILE_REPLACE_EXISTING));
        }
        UpdateState state = target.pendingUpdate(L"1.0.0", L"1.1.0");
        state.status = L"activating";
        state.relaunchAfterUpdate = false;
        ASSERT_TRUE(target.writeState(state));
    };
    const unsigned markerWrite =
        tracedOperationIndex(interrupted, "write", joinPath(snapshotName, L"target-version.txt"));
    ASSERT_NE(markerWrite, 0u) << "the traced run never wrote the marker";

    ASSERT_NO_FATAL_FAILURE(interrupted(install));
    before = installedFiles(install.app());
    before[L"resources\\app.asar"] = "asar 1.0.0";
    before[L"ffmpeg.dll"] = "ffmpeg.dll 1.0.0";
    std::optional<std::string> cut = cutUpdaterTorn(install, markerWrite);
    ASSERT_TRUE(cut.has_value()) << "the second attempt was not cut";
    ASSERT_EQ(cut->rfind("write (torn)\t" + toUtf8(install.path(snapshotName)), 0), 0u) << *cut;

    expectHeldExecutableFailsAndRollsBack();
}

namespace {

// The package's data damaged past its start header: 7-Zip still lists it (the header is at the
// end), the extraction then fails on the damaged data, after the backups were taken.
bool damagePackedData(const std::wstring& package) {
    std::optional<std::string> bytes = readFileBytes(package);
    if (!bytes || bytes->size() < 256) {
        return false;
    }
    for (size_t i = 40; i < 104; ++i) {
        (*bytes)[i] = static_cast<char>((*bytes)[i] ^ 0x5A);
    }
    return writeFileBytes(package, *bytes);
}

// The operations of a trace whose path is below prefix.
std::vector<size_t> tracedBelow(const std::vector<std::string>& trace, const std::string& operation,
                                const std::wstring& prefix) {
    std::vector<size_t> found;
    const std::string wanted = operation + "\t" + toUtf8(prefix);
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].rfind(wanted, 0) == 0) {
            found.push_back(i);
        }
    }
    return found;
}

}  // namespace

// The backups are hard links taken while 7za.exe unpacks: every one after the extraction starts
// and before the extractor is known to have finished ("activating"), so all of them before the
// first file of "app" changes, and none is taken again by the replacement.
TEST_F(FaultsProcessTest, everyBackupIsLinkedWhileThePackageUnpacks) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    const std::wstring trace = joinPath(install.temp.path, L"trace.txt");
    EnvironmentScope tracing(L"TARNIX_TEST_CRASH_TRACE", trace);
    TreeRun run = runUpdater();
    ASSERT_TRUE(run.finished);
    ASSERT_TRUE(logHas(log(), completedLine)) << joinedLog(log());
    const std::vector<std::string> operations = readLines(trace);

    const std::vector<size_t> extraction = tracedBelow(operations, "extract", install.path(L".tarnix-update-staging-"));
    const std::vector<size_t> stateWrites = tracedBelow(operations, "write", install.path(L"pending-update.json"));
    const std::vector<size_t> links = tracedBelow(operations, "hard-link", install.path(L".tarnix-update-rollback\\"));
    const std::vector<size_t> changes = tracedBelow(operations, "move", install.app() + L"\\");
    ASSERT_EQ(extraction.size(), 1u);
    ASSERT_FALSE(changes.empty());
    // The package has every file 1.0.0 has but the runtime DLL: each gets its backup.
    EXPECT_EQ(links.size(), before.size() - before.count(L"d3dcompiler_47.dll"));
    // The state is written with the extractor's process id once it runs, then as "activating" once
    // it has ended.
    const auto activating = std::find_if(stateWrites.begin(), stateWrites.end(), [&](size_t i) {
        return i > extraction.front() + 1;
    });
    ASSERT_NE(activating, stateWrites.end());
    for (const size_t link : links) {
        EXPECT_GT(link, extraction.front()) << operations[link];
        EXPECT_LT(link, *activating) << operations[link];
        EXPECT_LT(link, changes.front()) << operations[link];
    }
}

// The extraction fails after the backups were linked: nothing of "app" has changed, so the
// snapshot they are in goes and no road back is walked for it (no journal is written); 1.0.0
// stays as it was and runs.
TEST_F(FaultsProcessTest, anExtractionFailingAfterTheBackupsLeavesNoSnapshot) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    ASSERT_TRUE(damagePackedData(install.packagePath(L"1.1.0")));
    const std::wstring trace = joinPath(install.temp.path, L"trace.txt");
    EnvironmentScope tracing(L"TARNIX_TEST_CRASH_TRACE", trace);
    TreeRun run = runUpdater();
    ASSERT_TRUE(run.finished);
    const std::vector<std::string> operations = readLines(trace);
    EXPECT_FALSE(tracedBelow(operations, "hard-link", install.path(L".tarnix-update-rollback\\")).empty())
        << "no backup was linked before the extraction failed";
    EXPECT_TRUE(tracedBelow(operations, "write", install.path(L".tarnix-update-rollback\\rollback")).empty())
        << "a journal was written for a snapshot of unchanged files";
    std::vector<std::string> lines = log();
    EXPECT_FALSE(logHas(lines, "Restored the fixed application payload from the rollback snapshot.")) << joinedLog(lines);
    ASSERT_NO_FATAL_FAILURE(expectRolledBack(run, "E_EXTRACT_FAILED"));
    EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-rollback")));
    EXPECT_FALSE(directoryExists(install.path(L".tarnix-update-rollback-finished")));
    expectRunnable();
}

// An earlier attempt was cut after two files (they hold 1.1.0, their 1.0.0 content is in the
// snapshot it owns); this attempt links the other backups into that snapshot, then its
// extraction fails. The kept snapshot holds the only 1.0.0 content of the two files: the road
// back puts them back, 1.0.0 whole.
TEST_F(FaultsProcessTest, anExtractionFailingAfterAnEarlierCutAttemptKeepsItsBackups) {
    ASSERT_NO_FATAL_FAILURE(prepare());
    const std::wstring snapshot = install.path(L".tarnix-update-rollback");
    ASSERT_TRUE(writeFileBytes(joinPath(snapshot, L"target-version.txt"), "1.1.0"));
    for (const wchar_t* relative : {L"resources\\app.asar", L"locales\\en-US.pak"}) {
        const std::wstring destination = install.app(relative);
        ASSERT_TRUE(createDirectories(parentPath(joinPath(snapshot, relative))));
        ASSERT_TRUE(CreateHardLinkW(joinPath(snapshot, relative).c_str(), destination.c_str(), nullptr));
        ASSERT_TRUE(writeFileBytes(destination + L".tarnix-next", "1.1.0 content"));
        ASSERT_TRUE(MoveFileExW((destination + L".tarnix-next").c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING));
    }
    ASSERT_TRUE(damagePackedData(install.packagePath(L"1.1.0")));
    TreeRun run = runUpdater();
    ASSERT_NO_FATAL_FAILURE(expectRolledBack(run, "E_EXTRACT_FAILED"));
    EXPECT_TRUE(logHas(log(), "Restored the fixed application payload from the rollback snapshot.")) << joinedLog(log());
    expectRunnable();
}

// Where no hard link can be made ("app" on another volume than the snapshot) the backups are
// copies. An attempt cut inside the first backup copy, then an attempt that fails before it
// replaces anything (the package has been damaged meanwhile): the restore that follows must
// leave 1.0.0 byte for byte, never put half a file back.
TEST_F(FaultsProcessTest, backupCopyCutShortIsNeverRestored) {
    if (!directoryExists(otherVolume)) {
        GTEST_SKIP() << "no second volume at /dev/shm";
    }
    auto acrossVolumes = [&](const SampleInstall& target) {
        ASSERT_TRUE(placeAppOnAnotherVolume(target));
        ASSERT_NO_FATAL_FAILURE(prepareInstall(target));
    };
    const unsigned firstCopy = tracedOperationIndex(acrossVolumes, "copy", L".tarnix-update-rollback\\");
    ASSERT_NE(firstCopy, 0u) << "the traced run copied no backup";

    ASSERT_NO_FATAL_FAILURE(acrossVolumes(install));
    before = installedFiles(install.app());
    std::optional<std::string> cut = cutUpdaterTorn(install, firstCopy);
    ASSERT_TRUE(cut.has_value()) << "the first attempt was not cut";
    ASSERT_EQ(cut->rfind("copy (torn)\t" + toUtf8(install.path(L".tarnix-update-rollback\\")), 0), 0u) << *cut;

    ASSERT_TRUE(writeFileBytes(install.packagePath(L"1.1.0"), "not a package"));
    TreeRun run = runUpdater();
    ASSERT_NO_FATAL_FAILURE(expectRolledBack(run, "E_EXTRACT_FAILED"));
    expectRunnable();
}

// Across volumes the executable's backup is a copy, not the executable itself: the restore
// must still see that the file it could not replace holds its old content, and put every
// other file back instead of stopping there.
TEST_F(FaultsProcessTest, fileHeldOpenWithAppOnAnotherVolumeIsRolledBackWhole) {
    if (!placeAppOnAnotherVolume(install)) {
        GTEST_SKIP() << "no second volume at /dev/shm";
    }
    ASSERT_NO_FATAL_FAILURE(prepare());
    expectHeldExecutableFailsAndRollsBack();
}
