#pragma once
// The crash-point sweep: runs a road of the real programs under Wine with the k-th disk-changing
// operation cut (k = 1, 1 + every, ... until a run completes), lets the installation go on as it
// would after each cut (Launcher.exe started again), and checks what is left.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "apply/sample_install.h"
#include "frame/config.h"
#include "frame/crash_point.h"
#include "frame/environment.h"
#include "frame/failure_codes.h"
#include "frame/file_system.h"

// An "app" tree the installation may end with, and the version updater.cfg must name then.
struct AllowedOutcome {
    std::wstring version;
    std::map<std::wstring, std::string> tree;  // relative path -> content
};

struct CrashRoad {
    std::string name;
    std::function<bool(SampleInstall&)> prepare;  // a fresh installation at the road's start
    std::vector<AllowedOutcome> outcomes;
    // Cuts tried whatever the stride, by the start of their description ("before copy <install>\...").
    std::vector<std::string> alwaysCut;
    // A fault for the first run of each point only (a file another program holds, a setting of the
    // test build): made before that run, undone when the returned owner goes, before the
    // installation goes on. nullptr: it could not be made, which fails the point.
    std::function<std::shared_ptr<void>(const SampleInstall&)> firstRunFault;
    // What the road run whole (its first-run fault included) must end with: the version "app"
    // holds and updater.cfg names, and the starts of lines its log must hold. Empty: any allowed
    // outcome. Without them a fault that stopped biting would sweep the road that succeeds.
    std::wstring wholeRunVersion;
    std::vector<std::string> wholeRunLogs;
    // A stretch of the road run whole that is cut whatever the stride: from the operation after
    // the first one that starts with cutInsideAfter up to the first after it that starts with
    // cutInsideUntil (a restore, from its journal in place to its removal). Empty: none.
    std::string cutInsideAfter;
    std::string cutInsideUntil;
    // Where the sweep starts: the first operation whose description starts with sweepFrom, looked
    // for after the first one that starts with sweepAfter (when given). Empty: at the first.
    std::string sweepAfter;
    std::string sweepFrom;
    // The road rolls an update back: no operation may remove a file of the rollback snapshot while
    // the snapshot holds a file that is not back in "app".
    bool rollsBack = false;
};

struct CrashPointResult {
    unsigned k = 0;
    std::string cut;      // operation, path (relative to the install directory) and program
    std::string problem;  // empty: recovered
    std::string outcome;  // what the installation ended as
    ULONGLONG slowestStartMs = 0;  // the longest launcher run while the installation went on
};

struct CrashSweepReport {
    unsigned operations = 0;  // counted operations of the road run whole
    unsigned firstK = 1;      // where the sweep began
    unsigned tried = 0;
    unsigned recovered = 0;
    unsigned completedAt = 0;      // the first k beyond the road whose run was not cut; 0 if none
    std::string completedProblem;  // what was wrong after the run that was not cut
    std::vector<CrashPointResult> points;
    std::vector<std::string> rerun;   // points whose first run ended before its cut, and why
    std::vector<std::string> notCut;  // points whose second run ended before its cut as well
    std::string uncutStretch;         // why the road's cutInside stretch was not cut; empty: it was
};

inline constexpr wchar_t crashRuntimeDll[] = L"d3dcompiler_47.dll";
inline constexpr unsigned goOnLauncherRuns = 3;

// Files of "app" that are no part of a version: the test application's own records and
// settings, and ".tarnix-next" siblings that an interrupted replacement may leave.
inline bool isAllowedLeftover(const std::wstring& relative) {
    static const std::wstring sibling = L".tarnix-next";
    if (relative.rfind(L"testapp-", 0) == 0) {
        return true;
    }
    return relative.size() > sibling.size() &&
           pathsEqualIgnoringCase(relative.substr(relative.size() - sibling.size()), sibling);
}

inline std::map<std::wstring, std::string> versionFilesOf(const std::wstring& appDirectory) {
    std::map<std::wstring, std::string> tree = readTree(appDirectory);
    std::erase_if(tree, [](const auto& entry) { return isAllowedLeftover(entry.first); });
    return tree;
}

inline std::optional<FILETIME> lastWriteTime(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    return data.ftLastWriteTime;
}

inline bool sameTime(const std::optional<FILETIME>& a, const std::optional<FILETIME>& b) {
    return a && b && CompareFileTime(&*a, &*b) == 0;
}

inline std::string withoutRoot(std::string text, const std::wstring& root) {
    const std::string prefix = toUtf8(root);
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix)) {
        text.replace(at, prefix.size(), "<install>");
    }
    return text;
}

// "before|inside <operation> <path> in <program>" from the record the cut process left.
inline std::string describeCut(const std::string& record, const std::wstring& root) {
    std::string line = record.substr(0, record.find('\n'));
    size_t first = line.find('\t');
    size_t second = first == std::string::npos ? std::string::npos : line.find('\t', first + 1);
    if (second == std::string::npos) {
        return "unreadable cut record: " + line;
    }
    std::string program = line.substr(second + 1);
    program = program.substr(program.find_last_of("\\/") + 1);
    std::string operation = line.substr(0, first);
    const std::string tornMark = " (torn)";
    const bool torn = operation.size() > tornMark.size() &&
                      operation.compare(operation.size() - tornMark.size(), tornMark.size(), tornMark) == 0;
    if (torn) {
        operation.resize(operation.size() - tornMark.size());
    }
    return (torn ? "inside " : "before ") + operation + " " +
           withoutRoot(line.substr(first + 1, second - first - 1), root) + " in " + program;
}

// What is wrong with the installation once it has gone on; empty when nothing is. outcome
// receives the version "app" holds.
inline std::string checkRecovered(const CrashRoad& road, const SampleInstall& install,
                                  const std::optional<FILETIME>& dllWrittenAt, size_t startsBefore,
                                  std::string& outcome) {
    const std::wstring dll = install.app(crashRuntimeDll);
    if (readFileBytes(dll) != readFileBytes(testRuntimeDllPath) || !sameTime(lastWriteTime(dll), dllWrittenAt)) {
        return "d3dcompiler_47.dll was changed";
    }
    if (fileExists(install.path(L"pending-update.json")) || fileExists(install.path(L"pending-update.json.tmp"))) {
        std::optional<UpdateState> state = install.stateOnDisk();
        return "a pending update is left (status " + (state ? toUtf8(state->status) : std::string("unreadable")) + ")";
    }
    const std::map<std::wstring, std::string> files = versionFilesOf(install.app());
    const AllowedOutcome* matched = nullptr;
    for (const AllowedOutcome& allowed : road.outcomes) {
        if (files == allowed.tree) {
            matched = &allowed;
        }
    }
    if (matched == nullptr) {
        std::string differing;
        for (const auto& [relative, content] : files) {
            bool known = false;
            bool named = false;
            for (const AllowedOutcome& allowed : road.outcomes) {
                auto it = allowed.tree.find(relative);
                named = named || it != allowed.tree.end();
                known = known || (it != allowed.tree.end() && it->second == content);
            }
            if (!known) {
                differing += " " + toUtf8(relative) +
                             (!named                       ? " (in no allowed version)"
                              : content == "<unreadable>" ? " (unreadable)"
                                                          : " (" + std::to_string(content.size()) + " bytes)");
            }
        }
        return "\"app\" is no allowed version (" + std::to_string(files.size()) + " files; unknown content:" +
               (differing.empty() ? std::string(" none, files missing") : differing) + ")";
    }
    outcome = toUtf8(matched->version);
    const std::wstring configured = parseConfig(readTextFile(install.path(L"updater.cfg"))).currentVersion;
    if (configured != matched->version) {
        return "updater.cfg names " + toUtf8(configured) + " while \"app\" holds " + outcome;
    }
    std::vector<TestAppStart> starts = readTestAppStarts(install.app());
    if (starts.size() <= startsBefore || starts.back().commandLine != quoteArgument(install.appExe())) {
        return "the launcher did not start the application";
    }
    for (const wchar_t* program : {L"Launcher.exe", L"Updater.exe", L"7za.exe"}) {
        if (!isRegularFile(install.path(program))) {
            return toUtf8(program) + " is missing";
        }
    }
    return std::string();
}

// The files of the rollback snapshot whose content is not in "app" at the same place: the only
// copy of what a rollback still has to put back. The marker, the journal and partial copies
// are the snapshot's own.
inline std::map<std::wstring, std::string> filesNotBack(const SampleInstall& install) {
    std::map<std::wstring, std::string> notBack;
    const std::map<std::wstring, std::string> app = readTree(install.app());
    for (const auto& [relative, content] : readTree(install.path(L".tarnix-update-rollback"))) {
        const bool ownFile = relative == L"target-version.txt" || relative == L"target-version.txt.tmp" ||
                             relative == L"rollback-in-progress.json" || relative == L"rollback-in-progress.json.tmp";
        if (ownFile || isAllowedLeftover(relative) || relative == crashRuntimeDll) {
            continue;
        }
        auto found = app.find(relative);
        if (found == app.end() || found->second != content) {
            notBack[relative] = content;
        }
    }
    return notBack;
}

// After a run that began with a rollback under way: every file that was not back then is now
// either back in "app" or still in the snapshot.
inline std::string checkNothingLost(const SampleInstall& install, const std::map<std::wstring, std::string>& notBack) {
    const std::map<std::wstring, std::string> app = readTree(install.app());
    const std::map<std::wstring, std::string> snapshot = readTree(install.path(L".tarnix-update-rollback"));
    for (const auto& [relative, content] : notBack) {
        auto back = app.find(relative);
        auto kept = snapshot.find(relative);
        if ((back == app.end() || back->second != content) && (kept == snapshot.end() || kept->second != content)) {
            return "the snapshot lost " + toUtf8(relative) + " before it was back in \"app\"";
        }
    }
    return std::string();
}

// The user starts the application again: Launcher.exe, then whatever it decides to run, until
// no update is pending (a few starts at most).
inline std::string goOn(const SampleInstall& install, ULONGLONG* slowestMs = nullptr) {
    for (unsigned run = 0; run < goOnLauncherRuns; ++run) {
        const bool rollbackUnderWay = fileExists(install.path(L".tarnix-update-rollback\\rollback-in-progress.json"));
        const std::map<std::wstring, std::string> notBack =
            rollbackUnderWay ? filesNotBack(install) : std::map<std::wstring, std::string>();
        const ULONGLONG started = GetTickCount64();
        TreeRun launcher = install.run(L"Launcher.exe");
        if (slowestMs != nullptr) {
            *slowestMs = std::max(*slowestMs, GetTickCount64() - started);
        }
        if (!launcher.finished) {
            return launcher.stalled ? "Launcher.exe or a program it started hung (nothing changed for " +
                                          std::to_string(treeStallLimitMs / 1000) + " s)"
                                    : "Launcher.exe and the programs it started ran longer than " +
                                          std::to_string(treeRunLimitMs / 1000) + " s";
        }
        if (std::string lost = checkNothingLost(install, notBack); !lost.empty()) {
            return lost;
        }
        if (!fileExists(install.path(L"pending-update.json")) &&
            !fileExists(install.path(L".tarnix-update-rollback\\rollback-in-progress.json"))) {
            break;
        }
    }
    return std::string();
}

// What is wrong with a run of the road that was not cut, against the road's wholeRun demands.
inline std::string checkWholeRun(const CrashRoad& road, const SampleInstall& install, const std::string& outcome) {
    if (!road.wholeRunVersion.empty() && outcome != toUtf8(road.wholeRunVersion)) {
        return "the road run whole ended at " + outcome + ", not " + toUtf8(road.wholeRunVersion);
    }
    const std::vector<std::string> log = install.log();
    for (const std::string& start : road.wholeRunLogs) {
        if (countWithPrefix(log, start) == 0) {
            return "the road run whole never logged \"" + start + "\"";
        }
    }
    return std::string();
}

// One run of the road cut at k (inside the operation when torn; k = 0: no cut), then the
// installation going on. nullopt when the road ran whole; completedProblem then says what is
// wrong with its result, if anything, and trace (when given) receives its operations.
inline std::optional<CrashPointResult> runCrashPoint(const CrashRoad& road, unsigned k, bool torn,
                                                     std::string& completedProblem,
                                                     std::vector<std::string>* trace = nullptr) {
    SampleInstall install;
    if (!road.prepare(install)) {
        completedProblem = "the installation could not be prepared";
        return std::nullopt;
    }
    const std::optional<FILETIME> dllWrittenAt = lastWriteTime(install.app(crashRuntimeDll));
    const std::wstring record = joinPath(install.temp.path, L"crash-cut.txt");
    const std::wstring traceFile = joinPath(install.temp.path, L"crash-trace.txt");
    TreeRun first;
    {
        auto valueIf = [](bool set, const std::wstring& value) {
            return set ? std::optional<std::wstring>(value) : std::nullopt;
        };
        std::shared_ptr<void> fault = road.firstRunFault ? road.firstRunFault(install) : nullptr;
        if (road.firstRunFault && !fault) {
            completedProblem = "the first run's fault could not be made";
            return std::nullopt;
        }
        EnvironmentScope at(L"TARNIX_TEST_CRASH_AT", valueIf(k > 0, std::to_wstring(k)));
        EnvironmentScope cutRecord(L"TARNIX_TEST_CRASH_RECORD", record);
        EnvironmentScope tearing(L"TARNIX_TEST_CRASH_TORN", valueIf(torn, L"1"));
        EnvironmentScope tracing(L"TARNIX_TEST_CRASH_TRACE", valueIf(trace != nullptr, traceFile));
        first = install.run(L"Launcher.exe");
    }
    if (trace != nullptr) {
        for (const std::string& line : readLines(traceFile)) {
            trace->push_back(describeCut(line, install.root));
        }
    }
    std::optional<std::string> cut = readFileBytes(record);
    if (!cut) {
        std::string outcome;
        completedProblem = first.finished ? checkRecovered(road, install, dllWrittenAt, 0, outcome)
                                          : "the road did not end";
        if (completedProblem.empty()) {
            completedProblem = checkWholeRun(road, install, outcome);
        }
        if (!completedProblem.empty()) {
            for (const std::string& line : install.log()) {
                if (line.rfind("FAILURE ", 0) == 0 || line.find("skipped") != std::string::npos) {
                    completedProblem += "; log: " + line;
                }
            }
        }
        return std::nullopt;
    }
    CrashPointResult point;
    point.k = k;
    point.cut = describeCut(*cut, install.root);
    if (!first.finished) {
        point.problem = "a program of the cut run did not end";
    }
    // Cut right before it removes something of the snapshot, the road shows what it was about to
    // throw away.
    if (point.problem.empty() && road.rollsBack &&
        point.cut.find(" remove <install>\\.tarnix-update-rollback") != std::string::npos) {
        const std::map<std::wstring, std::string> notBack = filesNotBack(install);
        if (!notBack.empty()) {
            point.problem =
                "about to remove from the snapshot while " + toUtf8(notBack.begin()->first) + " is not back in \"app\"";
        }
    }
    const size_t startsBefore = readTestAppStarts(install.app()).size();
    if (point.problem.empty()) {
        point.problem = goOn(install, &point.slowestStartMs);
    }
    if (point.problem.empty()) {
        point.problem = checkRecovered(road, install, dllWrittenAt, startsBefore, point.outcome);
    }
    return point;
}

// With TARNIX_CRASH_SWEEP_TRACE naming a file, the road's operations run whole are appended to
// it, so two builds' roads can be compared line by line.
inline void appendTraceForComparison(const CrashRoad& road, const std::vector<std::string>& trace) {
    const std::wstring file = usableEnvironmentValue(L"TARNIX_CRASH_SWEEP_TRACE");
    if (file.empty()) {
        return;
    }
    std::ofstream out(file.c_str(), std::ios::binary | std::ios::app);
    out << "== " << road.name << "\n";
    for (const std::string& operation : trace) {
        out << operation << "\n";
    }
}

// Points tried: 1, 1 + every, 1 + 2 * every, ... and the road's alwaysCut points, until a run
// completes (at most maxK). A point that cuts a copy or a write is tried once more torn.
inline CrashSweepReport sweepCrashPoints(const CrashRoad& road, unsigned every, unsigned maxK = 2000) {
    CrashSweepReport report;
    // The road run whole first: its operations, and where the alwaysCut ones fall.
    std::vector<std::string> trace;
    std::string unused;
    if (runCrashPoint(road, 0, false, report.completedProblem, &trace)) {
        report.completedProblem = "the run without a countdown was cut";
        return report;
    }
    report.operations = static_cast<unsigned>(trace.size());
    appendTraceForComparison(road, trace);
    if (!road.sweepFrom.empty()) {
        size_t from = 0;
        if (!road.sweepAfter.empty()) {
            while (from < trace.size() && trace[from].rfind(road.sweepAfter, 0) != 0) {
                ++from;
            }
            ++from;
        }
        while (from < trace.size() && trace[from].rfind(road.sweepFrom, 0) != 0) {
            ++from;
        }
        if (from >= trace.size()) {
            // After what was wrong with the run itself, which may be why.
            report.completedProblem += (report.completedProblem.empty() ? "" : "; ") +
                                       std::string("the road run whole has no \"") + road.sweepFrom + "\"";
            return report;
        }
        report.firstK = static_cast<unsigned>(from + 1);
    }
    std::set<unsigned> extra;
    for (unsigned k = report.firstK; k <= trace.size(); ++k) {
        for (const std::string& wanted : road.alwaysCut) {
            if (trace[k - 1].rfind(wanted, 0) == 0) {
                extra.insert(k);
            }
        }
    }
    // The stretch that must be cut: (stretchAfter, stretchUntil], as k.
    unsigned stretchAfter = 0;
    unsigned stretchUntil = 0;
    if (!road.cutInsideAfter.empty()) {
        for (unsigned k = report.firstK; k <= trace.size() && stretchAfter == 0; ++k) {
            stretchAfter = trace[k - 1].rfind(road.cutInsideAfter, 0) == 0 ? k : 0;
        }
        for (unsigned k = stretchAfter + 1; stretchAfter > 0 && k <= trace.size() && stretchUntil == 0; ++k) {
            stretchUntil = trace[k - 1].rfind(road.cutInsideUntil, 0) == 0 ? k : 0;
        }
        if (stretchUntil == 0) {
            report.uncutStretch =
                "the road run whole has no \"" + road.cutInsideAfter + "\" followed by \"" + road.cutInsideUntil + "\"";
        } else {
            extra.insert(stretchAfter + 1);
        }
    }
    auto count = [&](const CrashPointResult& point) {
        ++report.tried;
        report.recovered += point.problem.empty() ? 1 : 0;
        report.points.push_back(point);
    };
    for (unsigned k = report.firstK; k <= maxK;) {
        std::string completion;
        std::optional<CrashPointResult> point = runCrashPoint(road, k, false, completion);
        if (!point && k <= report.operations) {
            // The road run whole went further, so this run took another way, as a transient
            // failure under load can make it: it is run once more, and the reason is reported.
            report.rerun.push_back("k=" + std::to_string(k) + " ended before its cut" +
                                   (completion.empty() ? std::string() : ": " + completion));
            completion.clear();
            point = runCrashPoint(road, k, false, completion);
            if (!point) {
                // Twice another way: this point was not cut, which the report says; what the
                // runs left is checked all the same, and the sweep goes on.
                report.notCut.push_back("k=" + std::to_string(k) +
                                        (completion.empty() ? std::string(" (ended whole)") : ": " + completion));
                CrashPointResult ended;
                ended.k = k;
                ended.cut = "nothing (the run ended before its cut)";
                ended.problem = completion;
                ended.outcome = "the run's end";
                count(ended);
                k += every;
                continue;
            }
        }
        if (!point) {
            report.completedAt = k;
            if (report.completedProblem.empty()) {
                report.completedProblem = completion;
            }
            const bool stretchCut = std::any_of(report.points.begin(), report.points.end(), [&](const auto& tried) {
                return tried.k > stretchAfter && tried.k <= stretchUntil && tried.cut.rfind("nothing", 0) != 0;
            });
            if (stretchUntil > 0 && !stretchCut) {
                report.uncutStretch = "no point was cut from k=" + std::to_string(stretchAfter + 1) +
                                      " to k=" + std::to_string(stretchUntil);
            }
            return report;
        }
        count(*point);
        if (point->cut.rfind("before copy ", 0) == 0 || point->cut.rfind("before write ", 0) == 0) {
            std::optional<CrashPointResult> torn = runCrashPoint(road, k, true, unused);
            if (torn) {
                count(*torn);
            }
        }
        auto nextExtra = extra.upper_bound(k);
        k = nextExtra != extra.end() && *nextExtra < k + every ? *nextExtra : k + every;
    }
    report.completedProblem = "no run completed up to k=" + std::to_string(maxK);
    return report;
}

// The sweep's lines: every point, the totals and the points that were not recovered.
inline std::string describeSweep(const CrashRoad& road, const CrashSweepReport& report) {
    std::string text;
    for (const CrashPointResult& point : report.points) {
        text += "  k=" + std::to_string(point.k) + " cut " + point.cut + " -> " +
                (point.problem.empty() ? "recovered at " + point.outcome : "NOT RECOVERED: " + point.problem) +
                " (slowest start " + std::to_string(point.slowestStartMs / 1000) + "." +
                std::to_string(point.slowestStartMs % 1000 / 100) + " s)\n";
    }
    text += road.name + ": " + std::to_string(report.operations) +
            " operations, swept from k=" + std::to_string(report.firstK) + "; crash points tried " +
            std::to_string(report.tried) + ", recovered " + std::to_string(report.recovered) +
            "; the run with k=" + std::to_string(report.completedAt) + " completed" +
            (report.completedProblem.empty() ? "" : " but: " + report.completedProblem) + "\n";
    for (const std::string& line : report.rerun) {
        text += road.name + ": run again: " + line + "\n";
    }
    for (const std::string& line : report.notCut) {
        text += road.name + ": not cut twice: " + line + "\n";
    }
    if (!report.uncutStretch.empty()) {
        text += road.name + ": stretch not cut: " + report.uncutStretch + "\n";
    }
    for (const CrashPointResult& point : report.points) {
        if (!point.problem.empty()) {
            text += road.name + ": not recovered: k=" + std::to_string(point.k) + " " + point.cut + ": " +
                    point.problem + "\n";
        }
    }
    return text;
}

// TARNIX_CRASH_SWEEP_EVERY of this process (1 = every point), or fallback when unset or invalid.
inline unsigned sweepStrideFromEnvironment(unsigned fallback) {
    wchar_t value[16] = {};
    DWORD length = GetEnvironmentVariableW(L"TARNIX_CRASH_SWEEP_EVERY", value, 16);
    if (length == 0 || length >= 16) {
        return fallback;
    }
    unsigned long every = std::wcstoul(value, nullptr, 10);
    return every == 0 || every > 1000 ? fallback : static_cast<unsigned>(every);
}

// A copy of the new updater cut short once became Updater.exe at the next launcher start.
inline constexpr char stagedUpdaterCopy[] = "before copy <install>\\Updater.next.exe";

inline std::map<std::wstring, std::string> overlaid(std::map<std::wstring, std::string> base,
                                             const std::map<std::wstring, std::string>& top) {
    for (const auto& [relative, content] : top) {
        base[relative] = content;
    }
    return base;
}

// First-run faults of the roads that fail late: a folder where updater.cfg's new text goes (the
// last step of the apply), and the "installed" state refused after updater.cfg already names 1.1.0.
inline std::shared_ptr<void> unwritableConfiguration(const SampleInstall& install) {
    struct Blocker {
        std::wstring path;
        ~Blocker() { RemoveDirectoryW(path.c_str()); }
    };
    const std::wstring blocker = install.path(L"updater.cfg.tmp");
    return CreateDirectoryW(blocker.c_str(), nullptr) ? std::make_shared<Blocker>(blocker) : nullptr;
}

inline std::shared_ptr<void> installedStateRefused(const SampleInstall&) {
    return std::make_shared<EnvironmentScope>(L"TARNIX_TEST_REFUSE_STATE", L"installed");
}

// A 1.0.0 installation with a downloaded 1.1.0 package and its pending update, laid into a fresh
// installation for every point.
struct PendingApply {
    std::map<std::wstring, std::string> installed;
    std::map<std::wstring, std::string> packaged;
    std::string package;

    void build() {
        TempDirectory work;
        const std::wstring app = joinPath(work.path, L"app");
        ASSERT_TRUE(SampleInstall::writeInstalledPayload(app, L"1.0.0"));
        installed = readTree(app);
        ASSERT_EQ(installed.count(crashRuntimeDll), 1u);
        // Packed from a tree kept here: the expected tree then needs no second run of 7za, which
        // once came back without the package's files.
        const std::wstring source = joinPath(work.path, L"package");
        ASSERT_TRUE(writePayload(source, SampleInstall::packageContents(L"1.1.0")));
        packaged = readTree(source);
        const std::wstring archive = joinPath(work.path, L"package.7z");
        ASSERT_TRUE(buildPackage(source, archive));
        package = readFileBytes(archive).value_or(std::string());
        ASSERT_FALSE(package.empty());
        ASSERT_EQ(packaged[L"resources\\app.asar"], "asar 1.1.0");
        ASSERT_EQ(packaged.count(L"resources\\update-bootstrap\\Updater.exe"), 1u);
    }

    bool prepare(SampleInstall& install) const {
        return install.installPrograms() && writeTree(install.app(), installed) && install.writeConfig(L"1.0.0") &&
               writeFileBytes(install.packagePath(L"1.1.0"), package) &&
               install.writeState(install.pendingUpdate(L"1.0.0", L"1.1.0"));
    }

    CrashRoad road(const std::string& name) const {
        CrashRoad road;
        road.name = name;
        road.prepare = [this](SampleInstall& install) { return prepare(install); };
        road.outcomes = {{L"1.0.0", installed}, {L"1.1.0", overlaid(installed, packaged)}};
        road.alwaysCut = {stagedUpdaterCopy};
        return road;
    }

    // The same update failing late, after its last application file, for a cause that lasts the
    // first run only; swept over its failure path and rollback, and cut inside the restore. 1.0.0
    // may keep the files the update added beside it. Run whole, it must fail with failure's code
    // and roll back; a cut run may end at 1.1.0, since the next start has no fault.
    CrashRoad lateFailure(const std::string& name, std::function<std::shared_ptr<void>(const SampleInstall&)> fault,
                          const FailureCode& failure, const std::string& sweepAfter,
                          const std::string& sweepFrom) const {
        CrashRoad late = road(name);
        std::map<std::wstring, std::string> withAdded = installed;
        for (const auto& [relative, content] : packaged) {
            withAdded.emplace(relative, content);
        }
        late.outcomes.push_back({L"1.0.0", withAdded});
        late.firstRunFault = std::move(fault);
        late.sweepAfter = sweepAfter;
        late.sweepFrom = sweepFrom;
        late.alwaysCut.clear();
        late.rollsBack = true;
        late.wholeRunVersion = L"1.0.0";
        late.wholeRunLogs = {"FAILURE code=" + toUtf8(failure.code) + " ",
                             "Update failed safely; rolled back to local version 1.0.0."};
        late.cutInsideAfter = "before rename <install>\\.tarnix-update-rollback\\rollback-in-progress.json in ";
        late.cutInsideUntil = "before move <install>\\.tarnix-update-rollback-finished in ";
        return late;
    }
};

