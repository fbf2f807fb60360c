// Each refusal of a file call waits according to its cause, with the real Launcher.exe and
// Updater.exe under Wine and the strict file calls on: a file another program holds is waited
// for; a folder that denies writing, with nobody holding anything, fails at once; a volume that
// refuses hard links is asked once, and the rest of the run copies.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "apply/sample_install.h"
#include "faults/host_mount.h"
#include "frame/config.h"
#include "frame/environment.h"
#include "frame/file_calls.h"

namespace {

const char completedLine[] = "Fixed-directory update completed; d3dcompiler_47.dll remained untouched.";
const char rolledBackLine[] = "Update failed safely; rolled back to local version 1.0.0.";
const char heldPrefix[] = "File held by another program: ";
const char deniedPrefix[] = "Access denied, not waited for: ";
const char linksRefusedPrefix[] = "Hard links are refused here (";

// Files of version shaped like the unpacked node_modules of an Electron application: count
// small files in a tree of packages, each package with a folder of its own and three below it.
std::map<std::wstring, std::string> moduleTree(const std::wstring& version, int count) {
    std::map<std::wstring, std::string> files;
    const std::string stamp = toUtf8(version);
    for (int i = 0; i < count; ++i) {
        std::wstring relative =
            L"resources\\app.asar.unpacked\\node_modules\\package-" + std::to_wstring(i / 33) + L"\\";
        if (i % 11 != 0) {
            relative += L"lib\\part-" + std::to_wstring((i / 11) % 3) + L"\\";
        }
        relative += L"file-" + std::to_wstring(i) + (i % 5 == 0 ? L".json" : L".js");
        files[relative] = stamp + " " + std::string(300 + 97 * (i % 61), static_cast<char>('a' + i % 26));
    }
    return files;
}

// Log lines with prefix, leaving out waits on pending-update.json, which the tests' own watch reads.
std::vector<std::string> linesAbout(const std::vector<std::string>& log, const std::string& prefix) {
    std::vector<std::string> lines = linesWithPrefix(log, prefix);
    std::erase_if(lines, [](const std::string& line) { return line.find("pending-update.json") != std::string::npos; });
    return lines;
}

// The milliseconds a wait or denial line gives after marker (" retries in ", " failed in ").
unsigned long millisecondsIn(const std::string& line, const std::string& marker) {
    size_t at = line.find(marker);
    return at == std::string::npos ? ~0ul : std::stoul(line.substr(at + marker.size()));
}

// The installation's own files of "app" (not the test application's start records).
std::map<std::wstring, std::string> versionFiles(const std::wstring& app) {
    std::map<std::wstring, std::string> files = readTree(app);
    std::erase_if(files, [](const auto& entry) { return entry.first.rfind(L"testapp-", 0) == 0; });
    return files;
}

struct WaitByCauseTest : testing::Test {
    void SetUp() override {
        ASSERT_EQ(usableEnvironmentValue(L"TARNIX_TEST_STRICT_FILES"), L"1")
            << "these tests mean the strict file calls; run them through ctest";
    }

    // "app" at version with the runtime DLL, updater.cfg naming it.
    static void installVersion(const SampleInstall& install, const std::wstring& version,
                               const std::map<std::wstring, std::string>& extra) {
        ASSERT_TRUE(install.installPrograms());
        PayloadContents contents = payloadOf(version, extra, false);
        contents.withRuntimeDll = true;
        ASSERT_TRUE(writePayload(install.app(), contents));
        ASSERT_TRUE(install.writeConfig(version));
    }

    static void writePackage(const SampleInstall& install, const std::wstring& version,
                             const std::map<std::wstring, std::string>& extra, bool withBootstrap) {
        TempDirectory source;
        ASSERT_TRUE(writePayload(source.path, payloadOf(version, extra, withBootstrap)));
        ASSERT_TRUE(buildPackage(source.path, install.packagePath(version)));
    }

    static void writePending(const SampleInstall& install, const std::wstring& to) {
        UpdateState pending = install.pendingUpdate(L"1.0.0", to);
        pending.relaunchAfterUpdate = false;
        ASSERT_TRUE(install.writeState(pending));
    }

    // One whole update through the launcher of an installation of from to the package, in seconds.
    static double timedUpdate(const std::map<std::wstring, std::string>& from, const std::wstring& package,
                              const std::pair<std::wstring, std::string>& changed, bool refuseLinks) {
        SampleInstall install;
        installVersion(install, L"1.0.0", from);
        EXPECT_TRUE(copyFileTo(package, install.packagePath(L"1.1.0")));
        writePending(install, L"1.1.0");
        if (testing::Test::HasFailure()) {
            return 0;
        }
        std::optional<EnvironmentScope> refused;
        if (refuseLinks) {
            refused.emplace(L"TARNIX_TEST_REFUSE_HARD_LINKS", L"1");
        }
        const ULONGLONG started = GetTickCount64();
        TreeRun run = install.run(L"Launcher.exe");
        const double seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
        const std::vector<std::string> log = install.log();
        EXPECT_TRUE(run.finished);
        EXPECT_TRUE(logHas(log, completedLine)) << joinedLog(log);
        EXPECT_EQ(linesAbout(log, linksRefusedPrefix).size(), refuseLinks ? 1u : 0u) << joinedLog(log);
        EXPECT_EQ(linesAbout(log, heldPrefix).size(), 0u) << joinedLog(log);
        EXPECT_EQ(readFileBytes(install.app(changed.first)), changed.second);
        return seconds;
    }
};

}  // namespace

TEST_F(WaitByCauseTest, eachRefusalWaitsAccordingToItsCause) {
    enum class Cause { heldForASecond, stagedHeldForASecond, deniedFolder, linksRefused };
    struct Case {
        const char* name;
        Cause cause;
    };
    const Case cases[] = {
        // Replacing a file someone has open is refused as access denied; the look finds the holder.
        {"a file of app held without delete sharing, let go after 1 s", Cause::heldForASecond},
        // Moving a staged file a scanner reads is a sharing violation.
        {"a staged file held by a scanner from its extraction on, let go after 1 s", Cause::stagedHeldForASecond},
        {"a volume that refuses hard links", Cause::linksRefused},
        // Last: a host without the immutable flag skips it.
        {"a folder of app that denies writing, nobody holding anything", Cause::deniedFolder},
    };
    const std::wstring held = L"locales\\en-US.pak";
    const std::wstring added = L"locales\\new.pak";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleInstall install;
        std::map<std::wstring, std::string> old = moduleTree(L"1.0.0", 40);
        old[held] = "en 1.0.0";
        ASSERT_NO_FATAL_FAILURE(installVersion(install, L"1.0.0", old));
        std::map<std::wstring, std::string> next = moduleTree(L"1.1.0", 40);
        if (c.cause == Cause::heldForASecond) {
            next[held] = "en 1.1.0";
        } else if (c.cause == Cause::deniedFolder) {
            // A file the update adds to the folder: it has no backup the road back would have to
            // put into the folder too.
            next[added] = "new 1.1.0";
        }
        // Without its bootstrap components 1.1.0 fails after every file was replaced, so that
        // the road back puts back every backup the run made.
        const bool fails = c.cause == Cause::linksRefused;
        ASSERT_NO_FATAL_FAILURE(writePackage(install, L"1.1.0", next, !fails));
        ASSERT_NO_FATAL_FAILURE(writePending(install, L"1.1.0"));
        const std::map<std::wstring, std::string> before = versionFiles(install.app());

        UniqueHandle holder;
        std::atomic<bool> heldInTime{false};
        std::atomic<bool> done{false};
        std::thread releaser;
        std::optional<HostImmutableFolder> denied;
        std::optional<EnvironmentScope> refused;
        if (c.cause == Cause::heldForASecond) {
            holder.reset(CreateFileW(install.app(held).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(holder.valid());
            releaser = std::thread([&] {
                while (!done) {
                    std::optional<UpdateState> state = install.stateOnDisk();
                    if (state && state->status == L"activating") {
                        Sleep(1000);
                        holder.reset();
                        return;
                    }
                    Sleep(10);
                }
            });
        } else if (c.cause == Cause::stagedHeldForASecond) {
            // The main executable is the last file the replacement moves; it is held as soon as
            // the extractor has made it.
            const std::wstring staged = install.path(L".tarnix-update-staging-1.1.0\\Tarnix AI.exe");
            releaser = std::thread([&, staged] {
                while (!done) {
                    if (!holder.valid()) {
                        holder.reset(CreateFileW(staged.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
                    }
                    std::optional<UpdateState> state = install.stateOnDisk();
                    if (state && state->status == L"activating") {
                        heldInTime = holder.valid();
                        Sleep(1000);
                        holder.reset();
                        return;
                    }
                    Sleep(2);
                }
            });
        } else if (c.cause == Cause::deniedFolder) {
            denied.emplace(install.app(L"locales"));
            if (!denied->made) {
                GTEST_SKIP() << "no folder that denies writing: " << denied->reason;
            }
        } else {
            refused.emplace(L"TARNIX_TEST_REFUSE_HARD_LINKS", L"1");
        }
        TreeRun run = install.run(L"Launcher.exe");
        done = true;
        if (releaser.joinable()) {
            releaser.join();
        }
        holder.reset();
        refused.reset();
        if (denied) {
            denied->undo();
        }
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);

        const std::vector<std::string> log = install.log();
        const std::vector<std::string> waits = linesAbout(log, heldPrefix);
        const std::vector<std::string> denials = linesAbout(log, deniedPrefix);
        switch (c.cause) {
            case Cause::heldForASecond: {
                // One wait, as long as the holder held on, and the update lands.
                ASSERT_EQ(waits.size(), 1u) << joinedLog(log);
                EXPECT_EQ(waits[0].rfind(
                              std::string(heldPrefix) + "move " + toUtf8(install.app(held)) + " succeeded after ", 0),
                          0u)
                    << waits[0];
                const unsigned long waited = millisecondsIn(waits[0], " retries in ");
                EXPECT_GE(waited, 500u) << waits[0];
                EXPECT_LT(waited, heldFileWaitMs) << waits[0];
                EXPECT_EQ(denials.size(), 0u) << joinedLog(log);
                EXPECT_TRUE(logHas(log, completedLine)) << joinedLog(log);
                EXPECT_EQ(readFileBytes(install.app(held)), "en 1.1.0");
                EXPECT_EQ(countWithPrefix(log, "FAILURE "), 0u) << joinedLog(log);
                continue;
            }
            case Cause::stagedHeldForASecond: {
                ASSERT_TRUE(heldInTime) << "the staged executable was not held before the replacement began";
                ASSERT_EQ(waits.size(), 1u) << joinedLog(log);
                EXPECT_EQ(waits[0].rfind(
                              std::string(heldPrefix) + "move " + toUtf8(install.appExe()) + " succeeded after ", 0),
                          0u)
                    << waits[0];
                EXPECT_NE(waits[0].find("(Win32=32)"), std::string::npos) << waits[0];
                const unsigned long waited = millisecondsIn(waits[0], " retries in ");
                EXPECT_GE(waited, 500u) << waits[0];
                EXPECT_LT(waited, heldFileWaitMs) << waits[0];
                EXPECT_EQ(denials.size(), 0u) << joinedLog(log);
                EXPECT_TRUE(logHas(log, completedLine)) << joinedLog(log);
                EXPECT_EQ(formatVersion(readExecutableVersion(install.appExe())), L"1.1.0");
                EXPECT_EQ(countWithPrefix(log, "FAILURE "), 0u) << joinedLog(log);
                continue;
            }
            case Cause::deniedFolder: {
                // No wait: one denial, at once, with the move's own code; the road back restores 1.0.0.
                EXPECT_EQ(waits.size(), 0u) << joinedLog(log);
                ASSERT_EQ(denials.size(), 1u) << joinedLog(log);
                EXPECT_EQ(denials[0].rfind(
                              std::string(deniedPrefix) + "move " + toUtf8(install.app(added)) + " failed in ", 0),
                          0u)
                    << denials[0];
                EXPECT_LT(millisecondsIn(denials[0], " failed in "), deniedFileLookMs) << denials[0];
                EXPECT_EQ(countWithPrefix(log, "FAILURE "), 1u) << joinedLog(log);
                EXPECT_EQ(countWithPrefix(
                              log, "FAILURE code=E_PAYLOAD_ACTIVATE summary=无法原子替换应用文件 detail=destination=" +
                                       toUtf8(install.app(added)) + "; Win32=5 "),
                          1u)
                    << joinedLog(log);
                break;
            }
            case Cause::linksRefused: {
                // One refused link, no wait; every later backup a copy, which the road back restores.
                EXPECT_EQ(waits.size(), 0u) << joinedLog(log);
                ASSERT_EQ(denials.size(), 1u) << joinedLog(log);
                EXPECT_EQ(denials[0].rfind(std::string(deniedPrefix) + "link ", 0), 0u) << denials[0];
                EXPECT_LT(millisecondsIn(denials[0], " failed in "), deniedFileLookMs) << denials[0];
                EXPECT_EQ(linesAbout(log, linksRefusedPrefix).size(), 1u) << joinedLog(log);
                EXPECT_EQ(countWithPrefix(log, "FAILURE "), 1u) << joinedLog(log);
                EXPECT_EQ(countWithPrefix(log, "FAILURE code=E_BOOTSTRAP_MISSING "), 1u) << joinedLog(log);
                break;
            }
        }
        EXPECT_TRUE(logHas(log, rolledBackLine)) << joinedLog(log);
        EXPECT_TRUE(versionFiles(install.app()) == before) << "app is not 1.0.0 byte for byte";
        EXPECT_EQ(parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion, L"1.0.0");
        EXPECT_FALSE(fileExists(install.path(L"pending-update.json")));
    }
}

// Where the volume refuses hard links every backup is a copy; asked once, the refusal costs no
// wait per file (each would add seconds, hundreds of times the whole update), and a copy of a
// small file costs a few calls more than its link: the update takes at most half as long again
// (under Wine about 1.1 to 1.3 times, here and for the benchmark's 3,300 files in
// bench/apply/run links).
TEST_F(WaitByCauseTest, aModuleTreeUpdatesWithHardLinksRefusedWithoutWaitingPerFile) {
    const std::map<std::wstring, std::string> from = moduleTree(L"1.0.0", 300);
    const std::map<std::wstring, std::string> to = moduleTree(L"1.1.0", 300);
    TempDirectory packaged;
    const std::wstring package = joinPath(packaged.path, L"package.7z");
    {
        TempDirectory source;
        ASSERT_TRUE(writePayload(source.path, payloadOf(L"1.1.0", to, true)));
        ASSERT_TRUE(buildPackage(source.path, package));
    }
    constexpr double copyCostBound = 1.5;
    double ordinary = 0;
    double refused = 0;
    // A machine busy with something else slows either run; the best of up to three pairs counts.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const double plain = timedUpdate(from, package, *to.begin(), false);
        ASSERT_FALSE(HasFailure());
        const double copying = timedUpdate(from, package, *to.begin(), true);
        ASSERT_FALSE(HasFailure());
        ordinary = attempt == 0 ? plain : std::min(ordinary, plain);
        refused = attempt == 0 ? copying : std::min(refused, copying);
        std::printf("update of %zu module files: %.2f s with hard links, %.2f s with hard links refused\n", to.size(),
                    plain, copying);
        if (refused <= copyCostBound * ordinary) {
            break;
        }
    }
    EXPECT_LE(refused, copyCostBound * ordinary) << "with links " << ordinary << " s, refused " << refused << " s";
}

// Windows refuses to rename a folder while a file below it is open (access denied, with nothing
// holding the folder itself): the strict file calls do the same. The apply's move of a legacy
// version folder to "app" waits for a scanner that reads a file below, as for any held file,
// rather than failing at once as though the folder denied writing.
TEST_F(WaitByCauseTest, aLegacyFolderWithAFileBelowHeldIsWaitedForAndMoved) {
    SampleInstall install;
    ASSERT_TRUE(install.installPrograms());
    const std::wstring legacy = install.path(L"1.0.0");
    const std::wstring legacyExe = joinPath(legacy, L"Tarnix AI.exe");
    ASSERT_TRUE(SampleInstall::writeInstalledPayload(legacy, L"1.0.0"));
    ASSERT_TRUE(install.writeConfig(L"1.0.0"));
    ASSERT_TRUE(install.writePackage(L"1.1.0", install.packagePath(L"1.1.0")));
    // The apply cannot reach the move before the application has quit; the scanner lets go of
    // its file a while after that, so the move meets it held.
    std::optional<StartedProcess> application = startProcess(legacyExe, L"--stay-ms=1500", {legacy, std::nullopt});
    ASSERT_TRUE(application.has_value());
    UpdateState pending = install.pendingUpdate(L"1.0.0", L"1.1.0");
    pending.sourceAppPath = legacyExe;
    pending.appPath = legacyExe;
    pending.appPid = application->pid;
    pending.relaunchAfterUpdate = false;
    ASSERT_TRUE(install.writeState(pending));
    UniqueHandle scanner(CreateFileW(joinPath(legacy, L"resources\\app.asar").c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(scanner.valid());
    std::thread releaser([&] {
        WaitForSingleObject(application->process, 30000);
        Sleep(1500);
        scanner.reset();
    });

    TreeRun run = install.run(L"Updater.exe", L"--apply");
    releaser.join();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);

    const std::vector<std::string> log = install.log();
    EXPECT_EQ(linesAbout(log, deniedPrefix).size(), 0u) << joinedLog(log);
    const std::vector<std::string> waits = linesAbout(log, heldPrefix);
    ASSERT_EQ(waits.size(), 1u) << joinedLog(log);
    EXPECT_EQ(waits[0].rfind(std::string(heldPrefix) + "move " + toUtf8(install.app()) + " succeeded after ", 0), 0u)
        << waits[0];
    const unsigned long waited = millisecondsIn(waits[0], " retries in ");
    EXPECT_GE(waited, 500u) << waits[0];
    EXPECT_LT(waited, heldFileWaitMs) << waits[0];
    EXPECT_TRUE(logHas(log, "Migrated the active payload to the fixed app directory before updating."))
        << joinedLog(log);
    EXPECT_TRUE(logHas(log, completedLine)) << joinedLog(log);
    EXPECT_EQ(countWithPrefix(log, "FAILURE "), 0u) << joinedLog(log);
    EXPECT_FALSE(directoryExists(legacy));
    EXPECT_EQ(formatVersion(readExecutableVersion(install.appExe())), L"1.1.0");
}
