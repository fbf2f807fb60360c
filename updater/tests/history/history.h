#pragma once
// Update histories: one installation driven through a sequence of events with the real
// Launcher.exe and Updater.exe (updates that succeed or fail in different ways, crashes at any
// disk-changing operation, a damaged installation recovered from the HTTPS test feed, plain
// starts), checked after every event against a small model of what the installation may be.
// A single step can be right while the history is wrong: the faults found so far needed a
// crash in one update and a failure in a later one.
#include <windows.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crash/crash_sweep.h"
#include "engine/version_number.h"
#include "fixtures/feed/feed_fixture.h"
#include "fixtures/installer/installer_fixture.h"

using FileTree = std::map<std::wstring, std::string>;

enum class HistoryEventKind {
    updateNext,                    // a valid package of the next version
    updateMissing,                 // the package was removed before the update ran
    updateCorrupt,                 // the package is not an archive
    updateWrongVersion,            // the package holds another version than the update names
    updateWhileRunning,            // the application that asked for the update still runs at first
    removeAsar,                    // app\resources\app.asar removed: online recovery from the feed
    plainStart,                    // the user starts the application
    updateFailingLate,             // Launcher.exe held during the first run: fails after the last application file
    updateFailingLateRestoreHeld,  // the same, and a file of "app" held while it is rolled back
};

struct HistoryEvent {
    HistoryEventKind kind = HistoryEventKind::plainStart;
    unsigned cutAt = 0;  // the event's first launcher run cut before its k-th operation; 0: not cut
    bool torn = false;
    unsigned goOnCutAt = 0;  // the first launcher run after it cut as well (a crash during recovery)
    bool goOnTorn = false;
};

inline const char* eventName(HistoryEventKind kind) {
    switch (kind) {
        case HistoryEventKind::updateNext: return "update";
        case HistoryEventKind::updateMissing: return "update with its package missing";
        case HistoryEventKind::updateCorrupt: return "update with a corrupt package";
        case HistoryEventKind::updateWrongVersion: return "update with a package of the wrong version";
        case HistoryEventKind::updateWhileRunning: return "update while the application runs";
        case HistoryEventKind::removeAsar: return "app.asar removed";
        case HistoryEventKind::plainStart: return "plain start";
        case HistoryEventKind::updateFailingLate: return "update failing late";
        case HistoryEventKind::updateFailingLateRestoreHeld: return "update failing late, a file held in its rollback";
    }
    return "?";
}

inline std::string describeEvent(const HistoryEvent& event) {
    std::string text = eventName(event.kind);
    if (event.cutAt > 0) {
        text += ", cut at k=" + std::to_string(event.cutAt) + (event.torn ? " torn" : "");
    }
    if (event.goOnCutAt > 0) {
        text += ", next run cut at k=" + std::to_string(event.goOnCutAt) + (event.goOnTorn ? " torn" : "");
    }
    return text;
}

// Most disk-changing operations one launcher run of each kind performs (a little above what the
// traces show), so a random cut lands anywhere on the road; a k beyond the road cuts nothing.
inline unsigned operationsOfRoad(HistoryEventKind kind) {
    switch (kind) {
        case HistoryEventKind::updateNext:
        case HistoryEventKind::updateWhileRunning: return 70;
        case HistoryEventKind::updateFailingLate:
        case HistoryEventKind::updateFailingLateRestoreHeld: return 80;
        case HistoryEventKind::removeAsar: return 75;
        case HistoryEventKind::plainStart: return 6;
        default: return 25;
    }
}

inline FileTree overlaidTree(FileTree base, const FileTree& top) {
    for (const auto& [relative, content] : top) {
        base[relative] = content;
    }
    return base;
}

inline std::wstring versionText(unsigned minor) {
    return L"1." + std::to_wstring(minor) + L".0";
}

inline unsigned minorOf(const std::wstring& version) {
    return parseVersion(version).parts[1];
}

// What histories share: packages, release installers and their trees per version (made once),
// the installed 1.0.0 tree, and the programs an installation may legitimately hold.
struct HistoryMaterial {
    FileTree installed;  // "app" of the 1.0.0 installation
    std::map<std::wstring, std::string> packages;
    std::map<std::wstring, FileTree> packageTrees;
    std::map<std::wstring, std::string> installers;
    std::map<std::wstring, FileTree> releaseTrees;
    std::map<std::wstring, std::set<std::string>> programs;  // install-directory name -> allowed bytes

    bool prepare() {
        TempDirectory work;
        const std::wstring app = joinPath(work.path, L"app");
        if (!SampleInstall::writeInstalledPayload(app, L"1.0.0")) {
            return false;
        }
        installed = readTree(app);
        for (const wchar_t* name : {L"Launcher.exe", L"Updater.exe"}) {
            programs[name].insert(readFileBytes(testUpdaterExePath).value_or(std::string()));
        }
        programs[L"7za.exe"].insert(readFileBytes(test7zaExePath).value_or(std::string()));
        return installed.count(crashRuntimeDll) == 1;
    }

    void allowPrograms(const FileTree& tree) {
        const std::wstring bootstrap = L"resources\\update-bootstrap\\";
        for (const wchar_t* name : {L"Launcher.exe", L"7za.exe"}) {
            auto found = tree.find(bootstrap + name);
            if (found != tree.end()) {
                programs[name].insert(found->second);
            }
        }
        // Updater.exe is what the launcher promotes from Updater.next.exe.
        auto updater = tree.find(bootstrap + L"Updater.exe");
        if (updater != tree.end()) {
            programs[L"Updater.exe"].insert(updater->second);
        }
    }

    // The payload of version as its release ships it, in the package the application downloads
    // and in the installer the feed publishes alike (the installer also carries the runtime DLL,
    // which no extraction takes).
    static PayloadContents releaseContents(const std::wstring& version, bool withRuntimeDll) {
        PayloadContents contents;
        contents.version = versionParts(version);
        contents.appAsar = toUtf8(L"asar " + version);
        contents.extraFiles = SampleInstall::bootstrapFiles(version);
        contents.withRuntimeDll = withRuntimeDll;
        return contents;
    }

    // The package the application would download for version; empty when it cannot be made.
    const std::string& package(const std::wstring& version) {
        auto found = packages.find(version);
        if (found != packages.end()) {
            return found->second;
        }
        TempDirectory work;
        const std::wstring source = joinPath(work.path, L"payload");
        const std::wstring archive = joinPath(work.path, L"package.7z");
        std::string bytes;
        if (writePayload(source, releaseContents(version, false)) && buildPackage(source, archive)) {
            bytes = readFileBytes(archive).value_or(std::string());
            packageTrees[version] = readTree(source);
            allowPrograms(packageTrees[version]);
        }
        return packages[version] = bytes;
    }

    // The release installer the feed publishes for version (only its unpacking can restore).
    const std::string& installer(const std::wstring& version) {
        auto found = installers.find(version);
        if (found != installers.end()) {
            return found->second;
        }
        TempDirectory work;
        const std::wstring source = joinPath(work.path, L"payload");
        const std::wstring output = joinPath(work.path, L"installer.exe");
        std::string bytes;
        if (writePayload(source, releaseContents(version, true)) &&
            buildTestInstaller(output, source, InstallerBehaviour{99, false})) {
            releaseTrees[version] = readTree(source);
            allowPrograms(releaseTrees[version]);
            bytes = signedInstallerBytes(readFileBytes(output).value_or(std::string()), InstallerSigner::publisher);
        }
        return installers[version] = bytes;
    }
};

struct HistoryTotals {
    unsigned histories = 0;
    unsigned events = 0;
    unsigned launcherRuns = 0;
    unsigned crashes = 0;
    unsigned violations = 0;
};

// One installation and the model of what it holds.
struct HistoryRun {
    HistoryMaterial& material;
    const PublishedFeed& feed;
    HistoryTotals& totals;
    SampleInstall install;
    std::wstring version = L"1.0.0";  // the version "app" holds
    FileTree tree;                     // and its files
    std::wstring newestCompleted = L"1.0.0";
    std::optional<FILETIME> dllWrittenAt;
    std::vector<std::string> transcript;
    unsigned packageSeed = 0;

    HistoryRun(HistoryMaterial& material, const PublishedFeed& feed, HistoryTotals& totals)
        : material(material), feed(feed), totals(totals) {}

    std::string prepare() {
        tree = material.installed;
        const std::string config = "{\r\n  \"currentVersion\": \"1.0.0\",\r\n  \"updateFeedUrl\": \"" + toUtf8(feed.url) +
                                   "\"\r\n}\r\n";
        if (!install.installPrograms() || !writeTree(install.app(), tree) ||
            !writeFileBytes(install.path(L"updater.cfg"), config)) {
            return "the installation could not be prepared";
        }
        dllWrittenAt = lastWriteTime(install.app(crashRuntimeDll));
        return std::string();
    }

    // One launcher run, cut at k when k > 0; true when the cut happened. failLate: Launcher.exe
    // is held as a scanner would hold it, so an update fails after its last application file;
    // holdInRollback: the run itself holds app\resources\app.asar once it begins a rollback.
    bool launcherRun(unsigned k, bool torn, std::string& problem, bool failLate = false, bool holdInRollback = false) {
        const std::wstring record = joinPath(install.temp.path, L"crash-cut.txt");
        DeleteFileW(record.c_str());
        TreeRun run;
        {
            UniqueHandle held(failLate ? CreateFileW(install.path(L"Launcher.exe").c_str(), GENERIC_READ,
                                                     FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                                       : INVALID_HANDLE_VALUE);
            EnvironmentScope holding(
                L"TARNIX_TEST_HOLD_DURING_RESTORE",
                holdInRollback ? std::optional<std::wstring>(L"resources\\app.asar") : std::nullopt);
            EnvironmentScope at(L"TARNIX_TEST_CRASH_AT",
                                k > 0 ? std::optional<std::wstring>(std::to_wstring(k)) : std::nullopt);
            EnvironmentScope cutRecord(L"TARNIX_TEST_CRASH_RECORD", record);
            EnvironmentScope tearing(L"TARNIX_TEST_CRASH_TORN", torn ? std::optional<std::wstring>(L"1") : std::nullopt);
            run = install.run(L"Launcher.exe");
        }
        ++totals.launcherRuns;
        std::optional<std::string> cut = readFileBytes(record);
        if (cut) {
            ++totals.crashes;
            transcript.back() += " [" + describeCut(*cut, install.root) + "]";
        }
        if (!run.finished && problem.empty()) {
            problem = "Launcher.exe or a program it started did not end";
        }
        return cut.has_value();
    }

    std::wstring pendingPath() const { return install.path(L"pending-update.json"); }

    bool writePending(const std::wstring& target, const std::wstring& installerPath, DWORD appPid = 0) {
        UpdateState state = install.pendingUpdate(version, target);
        state.installerPath = installerPath;
        state.appPid = appPid;
        return install.writeState(state);
    }

    // Runs the event and returns what is wrong afterwards (empty: nothing).
    std::string play(const HistoryEvent& event) {
        ++totals.events;
        const std::wstring next = versionText(minorOf(version) + 1);
        transcript.push_back(std::to_string(transcript.size() + 1) + ". " + describeEvent(event) + " at " +
                             toUtf8(version) + (event.kind == HistoryEventKind::plainStart ||
                                                        event.kind == HistoryEventKind::removeAsar
                                                    ? std::string()
                                                    : " -> " + toUtf8(next)));
        std::vector<AllowedOutcome> outcomes{{version, tree}};
        std::optional<StartedProcess> running;
        const std::wstring packagePath = install.packagePath(next);
        DeleteFileW(packagePath.c_str());
        const bool failsLate = event.kind == HistoryEventKind::updateFailingLate ||
                               event.kind == HistoryEventKind::updateFailingLateRestoreHeld;
        switch (event.kind) {
            case HistoryEventKind::updateFailingLate:
            case HistoryEventKind::updateFailingLateRestoreHeld: {
                const std::string& bytes = material.package(next);
                if (bytes.empty() || !writeFileBytes(packagePath, bytes) || !writePending(next, packagePath)) {
                    return "the package of " + toUtf8(next) + " could not be made";
                }
                // Rolled back, the files the update added stay beside the old version; a cut
                // before the rollback began may let a later start finish the update instead.
                FileTree withAdded = tree;
                for (const auto& [relative, content] : material.packageTrees[next]) {
                    withAdded.emplace(relative, content);
                }
                outcomes = {{version, withAdded}};
                if (event.cutAt > 0 || event.goOnCutAt > 0) {
                    outcomes.push_back({next, overlaidTree(tree, material.packageTrees[next])});
                }
                break;
            }
            case HistoryEventKind::updateNext:
            case HistoryEventKind::updateWhileRunning: {
                const std::string& bytes = material.package(next);
                if (bytes.empty() || !writeFileBytes(packagePath, bytes)) {
                    return "the package of " + toUtf8(next) + " could not be made";
                }
                const FileTree updated = overlaidTree(tree, material.packageTrees[next]);
                // Uncut, the update must land; a cut one may also end rolled back.
                if (event.cutAt == 0 && event.goOnCutAt == 0) {
                    outcomes = {{next, updated}};
                } else {
                    outcomes.push_back({next, updated});
                }
                DWORD pid = 0;
                if (event.kind == HistoryEventKind::updateWhileRunning) {
                    running = startProcess(install.appExe(), L"--stay-ms=60000");
                    if (!running) {
                        return "the application could not be started";
                    }
                    pid = running->pid;
                    // Its own start record first, so that the launcher's start is the last one.
                    auto recorded = [&] {
                        for (const TestAppStart& start : readTestAppStarts(install.app())) {
                            if (start.pid == pid) {
                                return true;
                            }
                        }
                        return false;
                    };
                    for (unsigned wait = 0; wait < 200 && !recorded(); ++wait) {
                        Sleep(50);
                    }
                }
                if (!writePending(next, packagePath, pid)) {
                    return "the pending update could not be written";
                }
                break;
            }
            case HistoryEventKind::updateMissing:
                if (!writePending(next, packagePath)) {
                    return "the pending update could not be written";
                }
                break;
            case HistoryEventKind::updateCorrupt:
                if (!writeFileBytes(packagePath, fillerBytes(4096, ++packageSeed)) ||
                    !writePending(next, packagePath)) {
                    return "the pending update could not be written";
                }
                break;
            case HistoryEventKind::updateWrongVersion: {
                const std::string& other = material.package(versionText(minorOf(next) + 1));
                if (other.empty() || !writeFileBytes(packagePath, other) || !writePending(next, packagePath)) {
                    return "the pending update could not be written";
                }
                break;
            }
            case HistoryEventKind::removeAsar: {
                const std::string& installer = material.installer(version);
                const std::wstring installerName = L"Tarnix AI Setup " + version + L".exe";
                if (installer.empty() || !feed.publish(installerName, installer) ||
                    !feed.publish(L"latest.yml",
                                  releaseManifest(toUtf8(version), toUtf8(installerName), sha512Base64(installer))) ||
                    !DeleteFileW(install.app(L"resources\\app.asar").c_str())) {
                    return "the damage or the feed could not be prepared";
                }
                FileTree damaged = tree;
                damaged.erase(L"resources\\app.asar");
                outcomes = {{version, overlaidTree(damaged, material.releaseTrees[version])}};
                break;
            }
            case HistoryEventKind::plainStart:
                break;
        }

        const size_t startsBefore = readTestAppStarts(install.app()).size();
        const size_t logBefore = install.log().size();
        std::string problem;
        bool lastRunCut = launcherRun(event.cutAt, event.torn, problem, failsLate,
                                      event.kind == HistoryEventKind::updateFailingLateRestoreHeld);
        if (problem.empty() && failsLate && !lastRunCut) {
            problem = checkLateFailure(event.kind, logBefore);
        }
        if (running) {
            // The application that asked for the update still ran: the update must wait for it.
            if (problem.empty() && event.cutAt == 0 && (!fileExists(pendingPath()) || versionFilesOf(install.app()) != tree)) {
                problem = "the update was not left pending while the application that asked for it ran";
            }
            TerminateProcess(running->process, 0);
            WaitForSingleObject(running->process, 10000);
        }
        // The user starts the application again after a crash, and goes on until nothing is pending.
        bool cutAgain = event.goOnCutAt > 0;
        for (unsigned run = 0; problem.empty() && run < goOnLauncherRuns + (cutAgain ? 1u : 0u); ++run) {
            if (!cutAgain && !lastRunCut && !fileExists(pendingPath()) &&
                !fileExists(install.path(L".tarnix-update-rollback\\rollback-in-progress.json"))) {
                break;
            }
            lastRunCut = launcherRun(cutAgain ? event.goOnCutAt : 0, event.goOnTorn, problem);
            cutAgain = false;
        }
        if (problem.empty()) {
            problem = check(outcomes, startsBefore);
        }
        if (!problem.empty()) {
            ++totals.violations;
        }
        return problem;
    }

    // A late failure's first run, not cut, must show its faults biting: the held Launcher.exe
    // failed the update, and the rollback then finished or, with a file held in it, was left for
    // the next start. A fault that stopped biting would otherwise pass for an update that landed
    // or for a plain late failure.
    std::string checkLateFailure(HistoryEventKind kind, size_t logBefore) const {
        const std::vector<std::string> log = install.log();
        const std::vector<std::string> run(log.begin() + static_cast<std::ptrdiff_t>(std::min(logBefore, log.size())),
                                           log.end());
        const bool restoreHeld = kind == HistoryEventKind::updateFailingLateRestoreHeld;
        const std::string rolledBack = "Update failed safely; rolled back to local version " + toUtf8(version) + ".";
        const char notFinished[] = "The rollback could not be finished; its snapshot is kept for the next start.";
        if (countWithPrefix(run, "FAILURE code=E_BOOTSTRAP_ACTIVATE ") == 0) {
            return "the held Launcher.exe did not fail the update:\n" + joinedLog(run);
        }
        if (restoreHeld && (!logHas(run, notFinished) || logHas(run, rolledBack))) {
            return "the file held in the rollback did not stop it:\n" + joinedLog(run);
        }
        if (!restoreHeld && (!logHas(run, rolledBack) || logHas(run, notFinished))) {
            return "the failed update was not rolled back to " + toUtf8(version) + ":\n" + joinedLog(run);
        }
        return std::string();
    }

    // The model's checks: runtime DLL untouched, nothing pending or left over, "app" exactly one
    // allowed version never older than the newest that completed, updater.cfg naming it, the
    // installation's programs whole, and the application started.
    std::string check(const std::vector<AllowedOutcome>& outcomes, size_t startsBefore) {
        const std::wstring dll = install.app(crashRuntimeDll);
        if (readFileBytes(dll) != readFileBytes(testRuntimeDllPath) || !sameTime(lastWriteTime(dll), dllWrittenAt)) {
            return "d3dcompiler_47.dll was changed";
        }
        if (fileExists(pendingPath()) || fileExists(pendingPath() + L".tmp")) {
            std::optional<UpdateState> state = install.stateOnDisk();
            return "a pending update is left (status " + (state ? toUtf8(state->status) : std::string("unreadable")) + ")";
        }
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(install.root, error)) {
            const std::wstring name = entry.path().filename().wstring();
            if (name.rfind(L".tarnix-update-staging-", 0) == 0 || name.rfind(L".tarnix-update-rollback", 0) == 0) {
                return "left over with nothing pending: " + toUtf8(name);
            }
        }
        const FileTree files = versionFilesOf(install.app());
        const AllowedOutcome* matched = nullptr;
        for (const AllowedOutcome& allowed : outcomes) {
            if (files == allowed.tree) {
                matched = &allowed;
            }
        }
        if (matched == nullptr) {
            std::string which;
            for (const AllowedOutcome& allowed : outcomes) {
                which += " " + toUtf8(allowed.version);
            }
            std::string differing;
            for (const auto& [relative, content] : files) {
                for (const AllowedOutcome& allowed : outcomes) {
                    auto it = allowed.tree.find(relative);
                    if (it == allowed.tree.end() || it->second != content) {
                        differing += " " + toUtf8(relative) + "(" + content.substr(0, 24) + ")";
                        break;
                    }
                }
            }
            // Files an allowed version has and "app" lacks (of the first allowed version).
            std::string missing;
            if (!outcomes.empty()) {
                for (const auto& [relative, content] : outcomes.front().tree) {
                    if (!files.contains(relative)) {
                        missing += " " + toUtf8(relative);
                    }
                }
            }
            return "\"app\" is none of the allowed versions (" + which + "); differing:" + differing +
                   "; missing:" + missing;
        }
        if (versionLess(parseVersion(matched->version), parseVersion(newestCompleted))) {
            return "downgraded to " + toUtf8(matched->version) + " after " + toUtf8(newestCompleted) + " had completed";
        }
        const std::wstring configured = parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion;
        if (configured != matched->version) {
            return "updater.cfg names " + toUtf8(configured) + " while \"app\" holds " + toUtf8(matched->version);
        }
        for (const auto& [name, allowed] : material.programs) {
            std::optional<std::string> bytes = readFileBytes(install.path(name));
            if (!bytes || allowed.count(*bytes) == 0) {
                return toUtf8(name) + " is " + (bytes ? "no program this installation ever had" : "missing");
            }
        }
        std::vector<TestAppStart> starts = readTestAppStarts(install.app());
        if (starts.size() <= startsBefore || starts.back().commandLine != quoteArgument(install.appExe())) {
            return "the application was not started";
        }
        version = matched->version;
        tree = matched->tree;
        if (versionLess(parseVersion(newestCompleted), parseVersion(version))) {
            newestCompleted = version;
        }
        return std::string();
    }

    std::string transcriptText() const {
        std::string text;
        for (const std::string& line : transcript) {
            text += "    " + line + "\n";
        }
        return text;
    }
};

// The seeded events of one history: which happen and where the cuts fall.
inline std::vector<HistoryEvent> randomHistory(unsigned seed, unsigned count) {
    std::mt19937 random(seed);
    auto chance = [&](unsigned percent) { return std::uniform_int_distribution<unsigned>(0, 99)(random) < percent; };
    // Updates that land are the common case; each way of failing and each damage comes often
    // enough that most histories meet several.
    const std::pair<HistoryEventKind, unsigned> weights[] = {
        {HistoryEventKind::updateNext, 24},
        {HistoryEventKind::updateMissing, 10},
        {HistoryEventKind::updateCorrupt, 8},
        {HistoryEventKind::updateWrongVersion, 8},
        {HistoryEventKind::updateWhileRunning, 10},
        {HistoryEventKind::removeAsar, 12},
        {HistoryEventKind::plainStart, 12},
        {HistoryEventKind::updateFailingLate, 8},
        {HistoryEventKind::updateFailingLateRestoreHeld, 8},
    };
    std::vector<HistoryEvent> events;
    for (unsigned i = 0; i < count; ++i) {
        unsigned pick = std::uniform_int_distribution<unsigned>(0, 99)(random);
        HistoryEvent event;
        for (const auto& [kind, weight] : weights) {
            if (pick < weight) {
                event.kind = kind;
                break;
            }
            pick -= weight;
        }
        const unsigned road = operationsOfRoad(event.kind);
        if (chance(45)) {
            event.cutAt = std::uniform_int_distribution<unsigned>(1, road)(random);
            event.torn = chance(50);
        }
        if (chance(15)) {
            event.goOnCutAt = std::uniform_int_distribution<unsigned>(1, operationsOfRoad(HistoryEventKind::updateNext))(random);
            event.goOnTorn = chance(50);
        }
        events.push_back(event);
    }
    return events;
}
