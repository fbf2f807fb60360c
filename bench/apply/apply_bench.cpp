// Applies two realistic payloads: an Electron-like one (about 200 files, 150 MB, a few large
// files) and a node_modules-like one (about 3,300 small files in about 500 folders), where the
// cost per file dominates. Prints the file-system calls the updater makes per payload file for
// the apply, its clean-up and a restore (counted by the updater's own file layer).
//
// Full apply: applyFixedDirectoryUpdate on a 7z package (extraction with 7za.exe, replacement,
// bootstrap components, configuration) timed against extraction alone with the same 7za.exe
// and the same command line, and against a naive apply (the same extraction, then a copy of
// every old file as backup and a copy of every new file over it); bytes copied for backups.
// Once with the installation on the disk, once in memory, where the disk's own costs (journal
// commits of the durable state writes, freeing the old content's blocks) drop out.
//
// Replacement alone: replacePayload against per-file renames of the same tree, plain copies of
// it, and the bare protocol (copy beside, move over). A second scenario puts the application on
// another volume, where backups must be copies.
//
// Each scenario (layout x what is measured x hard links allowed or refused) runs in a process
// of its own: the updater keeps run-wide state (once a volume refuses a hard link, the rest of
// the run copies), so a scenario run after another could measure a road no installation takes.
// Each prints its road (hard-link backups, bytes copied for backups, calls per file by kind)
// and fails loudly when that is not the road it is there to measure.
//
// Usage: apply_bench.exe <work directory> <runtime dll> <7za.exe> [<app folder on another volume>
//                        [<directory in memory>]]
// TARNIX_BENCH_SCENARIOS: the scenarios, separated by spaces, each layout/measure/links:
//   layout   electron, node-modules (3,300 files), node-modules-33k, node-modules-small (the test's)
//   measure  full-apply-disk, full-apply-memory (the fifth argument), replacement,
//            replacement-other-volume (the fourth argument)
//   links    links (allowed: the scenario must back up by hard links where the volume allows) or
//            refused (every hard link refused, as on a share or behind a filter without them)
// Default: every layout but the largest, each measure, links allowed. TARNIX_BENCH_REPETITIONS=n
// times each measured step n times; TARNIX_BENCH_NAIVE=0 leaves out the naive apply.
// TARNIX_BENCH_ONE_PROCESS=1 runs the scenarios in this process one after the other, as the
// benchmark once did: only to show that the road check catches what that does.
// Everything is generated below the given directories and removed at the end.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "frame/file_system.h"
#include "engine/fixed_directory_apply.h"
#include "engine/payload_replacement.h"
#include "engine/rollback_snapshot.h"
#include "engine/staging_extraction.h"
#include "frame/file_call_counts.h"
#include "frame/handle.h"
#include "frame/layout.h"
#include "frame/paths.h"
#include "frame/state.h"
#include "frame/text.h"

namespace {

constexpr wchar_t exeName[] = L"Tarnix AI.exe";

// Five runs for the few large files, three for the many small ones (each takes much longer).
int repetitions = 5;

double perFile(std::uint64_t calls, size_t files) {
    return files > 0 ? static_cast<double>(calls) / static_cast<double>(files) : 0.0;
}

// Calls of the updater's file layer per payload file, by kind.
std::wstring callsByKind(const FileCallCounts& c, size_t files) {
    wchar_t text[320];
    std::swprintf(text, 320,
                  L"%.2f: open %.2f, close %.2f, query %.2f, attributes %.2f, move %.2f, remove %.2f, create %.2f, "
                  L"link %.2f, copy %.2f, enumerate %.2f",
                  perFile(c.total(), files), perFile(c.open, files), perFile(c.close, files), perFile(c.query, files),
                  perFile(c.attributes, files), perFile(c.move, files), perFile(c.remove, files),
                  perFile(c.create, files), perFile(c.link, files), perFile(c.copy, files),
                  perFile(c.enumerate, files));
    return text;
}

struct PayloadFile {
    std::wstring relative;
    std::uint64_t size;
};

// Sizes shaped like an Electron application: one big executable, a few large runtime files,
// locale packs and many small unpacked module files.
std::vector<PayloadFile> electronLikeLayout() {
    std::vector<PayloadFile> files = {
        {exeName, 78 * 1024 * 1024},
        {L"resources\\app.asar", 31 * 1024 * 1024},
        {L"icudtl.dat", 10 * 1024 * 1024 + 512 * 1024},
        {L"libGLESv2.dll", 7 * 1024 * 1024},
        {L"ffmpeg.dll", 2700 * 1024},
        {L"vk_swiftshader.dll", 5 * 1024 * 1024},
        {L"libEGL.dll", 480 * 1024},
        {L"v8_context_snapshot.bin", 640 * 1024},
        {L"snapshot_blob.bin", 300 * 1024},
        {L"chrome_100_percent.pak", 160 * 1024},
        {L"chrome_200_percent.pak", 230 * 1024},
        {L"resources.pak", 5 * 1024 * 1024},
        {L"LICENSES.chromium.html", 9 * 1024 * 1024 / 2},
        {L"vk_swiftshader_icd.json", 1024},
        {L"resources\\update-bootstrap\\7za.exe", 1200 * 1024},
        {L"resources\\update-bootstrap\\Launcher.exe", 900 * 1024},
        {L"resources\\update-bootstrap\\Updater.exe", 900 * 1024},
    };
    for (int i = 0; i < 55; ++i) {
        files.push_back({L"locales\\locale-" + std::to_wstring(i) + L".pak", 20 * 1024 + 6000u * (i % 13)});
    }
    for (int i = 0; i < 128; ++i) {
        files.push_back({L"resources\\app.asar.unpacked\\node_modules\\module-" + std::to_wstring(i % 17) + L"\\file-" +
                             std::to_wstring(i) + L".js",
                         2 * 1024 + 1500u * (i % 23)});
    }
    return files;
}

// A dependency tree as npm leaves it under app.asar.unpacked: treeFiles small files, 33 to a
// package in four folders, five levels deep, beside the main executable (3,294: about 3,300
// files in about 500 folders).
std::vector<PayloadFile> nodeModulesLayout(int treeFiles) {
    // What makes a version complete and an update possible, beside the tree.
    std::vector<PayloadFile> files = {
        {exeName, 4 * 1024 * 1024},
        {L"icudtl.dat", 1536 * 1024},
        {L"resources\\app.asar", 256 * 1024},
        {L"resources\\update-bootstrap\\7za.exe", 1200 * 1024},
        {L"resources\\update-bootstrap\\Launcher.exe", 900 * 1024},
        {L"resources\\update-bootstrap\\Updater.exe", 900 * 1024},
    };
    const std::wstring root = L"resources\\app.asar.unpacked\\node_modules\\";
    for (int i = 0; i < treeFiles; ++i) {
        const int package = i / 33;      // 100 packages for 3,294 files
        const int folder = (i / 11) % 3;  // 3 folders each, plus the package's own and its lib
        std::wstring relative = root + L"package-" + std::to_wstring(package) + L"\\";
        if (i % 11 != 0) {
            relative += L"lib\\part-" + std::to_wstring(folder) + L"\\";
        }
        relative += L"file-" + std::to_wstring(i) + (i % 5 == 0 ? L".json" : L".js");
        files.push_back({relative, 300 + 97u * static_cast<unsigned>(i % 61)});
    }
    return files;
}

bool writeFilled(const std::wstring& path, std::uint64_t size, std::uint32_t seed) {
    if (createDirectoryTree(parentPath(path)) != 0) {
        return false;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    std::vector<std::uint32_t> chunk(256 * 1024);
    std::uint32_t state = seed * 2654435761u + 1;
    bool ok = true;
    while (size > 0 && ok) {
        for (std::uint32_t& word : chunk) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Four random bits a byte: compresses about 2:1 like an Electron application's files.
            word = state & 0x0F0F0F0Fu;
        }
        DWORD bytes = static_cast<DWORD>(std::min<std::uint64_t>(size, chunk.size() * sizeof(std::uint32_t)));
        DWORD written = 0;
        ok = WriteFile(file, chunk.data(), bytes, &written, nullptr) && written == bytes;
        size -= bytes;
    }
    CloseHandle(file);
    return ok;
}

void put16(std::string& bytes, unsigned value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The main executable must be a real program with a file version (the restore checks it), so
// it is this program stamped with the version and padded to the wanted size.
bool writeExecutable(const std::wstring& path, std::uint64_t size, WORD major, std::uint32_t seed) {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    if (createDirectoryTree(parentPath(path)) != 0 || !CopyFileW(self.c_str(), path.c_str(), FALSE)) {
        return false;
    }
    std::string resource;
    put16(resource, 0);
    put16(resource, sizeof(VS_FIXEDFILEINFO));
    put16(resource, 0);
    for (const wchar_t* c = L"VS_VERSION_INFO"; ; ++c) {
        put16(resource, *c);
        if (*c == L'\0') break;
    }
    while (resource.size() % 4 != 0) resource.push_back('\0');
    VS_FIXEDFILEINFO fixed{};
    fixed.dwSignature = 0xFEEF04BD;
    fixed.dwStrucVersion = 0x00010000;
    fixed.dwFileVersionMS = static_cast<DWORD>(major) << 16;
    fixed.dwProductVersionMS = fixed.dwFileVersionMS;
    resource.append(reinterpret_cast<const char*>(&fixed), sizeof fixed);
    resource[0] = static_cast<char>(resource.size());
    HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
    if (update == nullptr ||
        !UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                         resource.data(), static_cast<DWORD>(resource.size())) ||
        !EndUpdateResourceW(update, FALSE)) {
        return false;
    }
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER current{};
    GetFileSizeEx(file, &current);
    std::vector<std::uint32_t> chunk(256 * 1024, seed);
    std::uint64_t missing = size > static_cast<std::uint64_t>(current.QuadPart) ? size - current.QuadPart : 0;
    bool ok = true;
    while (missing > 0 && ok) {
        DWORD bytes = static_cast<DWORD>(std::min<std::uint64_t>(missing, chunk.size() * sizeof(std::uint32_t)));
        DWORD written = 0;
        ok = WriteFile(file, chunk.data(), bytes, &written, nullptr) && written == bytes;
        missing -= bytes;
    }
    CloseHandle(file);
    return ok;
}

bool writeTree(const std::wstring& root, const std::vector<PayloadFile>& files, std::uint32_t generation) {
    for (size_t i = 0; i < files.size(); ++i) {
        std::wstring path = joinPath(root, files[i].relative);
        std::uint32_t seed = generation * 100003u + static_cast<std::uint32_t>(i);
        bool ok = files[i].relative == exeName
                      ? writeExecutable(path, files[i].size, static_cast<WORD>(generation), seed)
                      : writeFilled(path, files[i].size, seed);
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool copyTree(const std::wstring& from, const std::wstring& to, const std::vector<PayloadFile>& files) {
    for (const PayloadFile& file : files) {
        std::wstring destination = joinPath(to, file.relative);
        if (createDirectoryTree(parentPath(destination)) != 0 ||
            !CopyFileW(joinPath(from, file.relative).c_str(), destination.c_str(), FALSE)) {
            return false;
        }
    }
    return true;
}

double secondsSince(LARGE_INTEGER start) {
    LARGE_INTEGER now{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER now() {
    LARGE_INTEGER value{};
    QueryPerformanceCounter(&value);
    return value;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Writes out what the preparation left dirty (copies of whole trees, removals), so a timed run
// does not pay for it. The host's sync runs through the host shell; Wine does not wait for a
// host program, so the shell leaves a marker file once sync has returned.
void settleDisk() {
    const std::wstring marker = L"/tmp/tarnix-apply-bench-settled-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring markerWindows = L"Z:" + marker;
    DeleteFileW(markerWindows.c_str());
    std::wstring command = L"Z:\\bin\\sh -c \"sync; : > " + marker + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &created)) {
        return;
    }
    UniqueHandle process(created.hProcess);
    UniqueHandle thread(created.hThread);
    for (int waited = 0; waited < 60000 && GetFileAttributesW(markerWindows.c_str()) == INVALID_FILE_ATTRIBUTES;
         waited += 10) {
        Sleep(10);
    }
    DeleteFileW(markerWindows.c_str());
}

std::uint64_t fileIndex(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    BOOL ok = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return ok ? (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow : 0;
}

struct Scenario {
    const wchar_t* name;
    std::wstring installDirectory;
    std::wstring appStorage;  // the real folder behind installDirectory\app (a host link across volumes)
};

struct Figures {
    std::vector<double> replace;
    std::vector<double> rename;
    std::vector<double> copy;
    std::vector<double> copyAndRename;
    std::vector<double> restore;
    std::vector<double> cleanUp;
    FileCallCounts replaceCalls;
    FileCallCounts restoreCalls;
    FileCallCounts cleanUpCalls;
    std::uint64_t backupBytesCopied = 0;
    std::uint64_t backupBytesTotal = 0;
    size_t linkedBackups = 0;
    bool ok = true;
};

Figures runScenario(const Scenario& scenario, const std::wstring& runtimeDll, const std::vector<PayloadFile>& files) {
    Figures figures;
    const std::wstring master = joinPath(scenario.installDirectory, L"old-master");
    const std::wstring staging = joinPath(scenario.installDirectory, L".tarnix-update-staging-2.0.0");
    const std::wstring renameSource = joinPath(scenario.installDirectory, L"rename-source");
    const std::wstring renameTarget = joinPath(scenario.installDirectory, L"rename-target");
    const std::wstring appDirectory = joinPath(scenario.installDirectory, L"app");
    // The replacement renames staged files away, so every run stages a fresh copy of this.
    const std::wstring newMaster = joinPath(scenario.installDirectory, L"new-master");
    if (!writeTree(master, files, 1) || !writeTree(newMaster, files, 2)) {
        std::fwprintf(stderr, L"could not generate the payloads\n");
        figures.ok = false;
        return figures;
    }

    UpdateState state;
    state.status = L"activating";
    state.sourceVersion = L"1.0.0";
    state.targetVersion = L"2.0.0";
    state.installDirectory = scenario.installDirectory;
    state.appPath = joinPath(appDirectory, exeName);
    state.sourceAppPath = state.appPath;

    for (int run = 0; run < repetitions && figures.ok; ++run) {
        removeRecursively(scenario.appStorage);
        CreateDirectoryW(scenario.appStorage.c_str(), nullptr);
        removeRecursively(rollbackSnapshotDirectory(state));
        removeRecursively(staging);
        if (!copyTree(newMaster, staging, files) || !copyTree(master, appDirectory, files) ||
            !CopyFileW(runtimeDll.c_str(), joinPath(appDirectory, L"d3dcompiler_47.dll").c_str(), FALSE)) {
            figures.ok = false;
            break;
        }
        std::map<std::wstring, std::uint64_t> oldIndex;
        for (const PayloadFile& file : files) {
            oldIndex[file.relative] = fileIndex(joinPath(appDirectory, file.relative));
        }

        settleDisk();
        resetFileCallCounts();
        LARGE_INTEGER start = now();
        bool replaced = replacePayload(state, staging, appDirectory);
        figures.replace.push_back(secondsSince(start));
        figures.replaceCalls = fileCallCounts();
        if (!replaced) {
            std::fwprintf(stderr, L"replacePayload failed\n");
            figures.ok = false;
            break;
        }
        figures.backupBytesCopied = 0;
        figures.backupBytesTotal = 0;
        figures.linkedBackups = 0;
        for (const PayloadFile& file : files) {
            std::wstring backup = joinPath(rollbackSnapshotDirectory(state), file.relative);
            figures.backupBytesTotal += file.size;
            if (fileIndex(backup) != oldIndex[file.relative]) {
                figures.backupBytesCopied += inspectPath(backup).size;
            } else {
                ++figures.linkedBackups;
            }
        }

        settleDisk();
        resetFileCallCounts();
        start = now();
        bool restored = restoreRollbackSnapshot(state) == RestoreResult::restored;
        figures.restore.push_back(secondsSince(start));
        figures.restoreCalls = fileCallCounts();
        if (!restored) {
            std::fwprintf(stderr, L"restoreRollbackSnapshot failed\n");
            figures.ok = false;
            break;
        }

        // The clean-up of a finished update: the same replacement again, then its staging
        // directory and snapshot removed.
        removeRecursively(staging);
        ReplacementRecord record;
        if (!copyTree(newMaster, staging, files) || !replacePayload(state, staging, appDirectory, &record)) {
            std::fwprintf(stderr, L"the replacement before the clean-up failed\n");
            figures.ok = false;
            break;
        }
        settleDisk();
        resetFileCallCounts();
        start = now();
        removeFinishedReplacement(state, record);
        figures.cleanUp.push_back(secondsSince(start));
        figures.cleanUpCalls = fileCallCounts();

        // Baselines on the same volume as the application: renaming every staged file over an
        // old tree, and copying every staged file beside it.
        removeRecursively(renameSource);
        removeRecursively(renameTarget);
        if (!copyTree(newMaster, renameSource, files) || !copyTree(master, renameTarget, files)) {
            figures.ok = false;
            break;
        }
        start = now();
        for (const PayloadFile& file : files) {
            MoveFileExW(joinPath(renameSource, file.relative).c_str(), joinPath(renameTarget, file.relative).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        }
        figures.rename.push_back(secondsSince(start));

        removeRecursively(renameTarget);
        start = now();
        copyTree(newMaster, renameTarget, files);
        figures.copy.push_back(secondsSince(start));

        // The floor of the file protocol without backups and checks: copy beside, move over.
        start = now();
        for (const PayloadFile& file : files) {
            std::wstring destination = joinPath(renameTarget, file.relative);
            std::wstring sibling = destination + L".next";
            CopyFileW(joinPath(newMaster, file.relative).c_str(), sibling.c_str(), FALSE);
            MoveFileExW(sibling.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        }
        figures.copyAndRename.push_back(secondsSince(start));
    }
    removeRecursively(renameSource);
    removeRecursively(renameTarget);
    removeRecursively(master);
    removeRecursively(newMaster);
    removeRecursively(staging);
    removeRecursively(scenario.appStorage);
    removeRecursively(rollbackSnapshotDirectory(state));
    return figures;
}

void printFigures(const Scenario& scenario, const Figures& figures, std::uint64_t payloadBytes, size_t fileCount) {
    double replace = median(figures.replace);
    double rename = median(figures.rename);
    double copy = median(figures.copy);
    std::wprintf(L"\n%ls\n", scenario.name);
    std::wprintf(L"  payload                       %zu files, %.1f MB\n", fileCount, payloadBytes / 1048576.0);
    std::wprintf(L"  road                          %zu of %zu backups hard links, %llu of %llu bytes copied for backups\n",
                 figures.linkedBackups, fileCount, static_cast<unsigned long long>(figures.backupBytesCopied),
                 static_cast<unsigned long long>(figures.backupBytesTotal));
    std::wprintf(L"  replacePayload (median of %d) %.3f s\n", repetitions, replace);
    std::wprintf(L"  per-file rename of the tree   %.3f s   ratio %.1fx\n", rename, rename > 0 ? replace / rename : 0.0);
    std::wprintf(L"  per-file copy of the tree     %.3f s   ratio %.2fx\n", copy, copy > 0 ? replace / copy : 0.0);
    double floor = median(figures.copyAndRename);
    std::wprintf(L"  copy beside + move over       %.3f s   ratio %.2fx\n", floor, floor > 0 ? replace / floor : 0.0);
    std::wprintf(L"  restoreRollbackSnapshot       %.3f s\n", median(figures.restore));
    std::wprintf(L"  clean-up after the update     %.3f s\n", median(figures.cleanUp));
    std::wprintf(L"  file-system calls per file    replacement %.1f, clean-up %.1f, restore %.1f\n",
                 perFile(figures.replaceCalls.total(), fileCount), perFile(figures.cleanUpCalls.total(), fileCount),
                 perFile(figures.restoreCalls.total(), fileCount));
    std::wprintf(L"    replacement by kind %ls\n", callsByKind(figures.replaceCalls, fileCount).c_str());
    std::wprintf(L"    restore by kind     %ls\n", callsByKind(figures.restoreCalls, fileCount).c_str());
    std::wprintf(L"    clean-up by kind    %ls\n", callsByKind(figures.cleanUpCalls, fileCount).c_str());
}

// --- full apply ------------------------------------------------------------------------------

struct ApplyFigures {
    std::vector<double> extraction;
    std::vector<double> apply;
    std::vector<double> naive;
    std::uint64_t packageBytes = 0;
    std::uint64_t applyBackupBytesCopied = 0;
    std::uint64_t naiveBackupBytesCopied = 0;
    std::uint64_t backupBytesTotal = 0;
    size_t linkedBackups = 0;
    FileCallCounts applyCalls;
    std::vector<double> afterStart;  // the clean-up the driver makes after starting the application
    FileCallCounts afterStartCalls;
    // Hard links the timed applies asked for, fewest of any run: with links allowed every
    // backup asks for one, so a run that asked for fewer went another road than the counted one.
    std::uint64_t fewestLinksAsked = ~0ull;
    bool ok = true;
};

// Filled in while the apply runs: at its move step every file's backup has been taken, so a
// backup that is not the destination itself was copied.
struct BackupCount {
    std::wstring appDirectory;
    std::wstring snapshot;
    std::uint64_t bytesCopied = 0;
    size_t linked = 0;
};
BackupCount* backupCount = nullptr;

DWORD countBackup(const std::wstring& destination, ReplacementStep step) {
    if (step != ReplacementStep::activate || backupCount == nullptr ||
        destination.rfind(backupCount->appDirectory + L"\\", 0) != 0) {
        return 0;
    }
    std::wstring backup = joinPath(backupCount->snapshot, destination.substr(backupCount->appDirectory.size() + 1));
    PathInfo info = inspectPath(backup);
    if (info.kind == PathKind::regularFile && fileIndex(backup) != fileIndex(destination)) {
        backupCount->bytesCopied += info.size;
    } else if (info.kind == PathKind::regularFile) {
        ++backupCount->linked;
    }
    return 0;
}

bool runToEnd(ExtractorProcess& process) {
    if (!process.ok || WaitForSingleObject(process.child.process.get(), INFINITE) != WAIT_OBJECT_0) {
        return false;
    }
    DWORD exitCode = 1;
    return GetExitCodeProcess(process.child.process.get(), &exitCode) && exitCode == 0;
}

bool buildPackage(const std::wstring& sevenZip, const std::wstring& source, const std::wstring& archive) {
    std::wstring commandLine = quoteArgument(sevenZip) + L" a -t7z -mx=1 -bso0 -bsp0 " + quoteArgument(archive) + L" " +
                               quoteArgument(joinPath(source, L"*"));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(sevenZip.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &created)) {
        return false;
    }
    ExtractorProcess process;
    process.ok = true;
    process.child.process = UniqueHandle(created.hProcess);
    UniqueHandle thread(created.hThread);
    return runToEnd(process);
}

bool resetApplication(const std::wstring& appDirectory, const std::wstring& master, const std::wstring& runtimeDll,
                      const std::vector<PayloadFile>& files) {
    removeRecursively(appDirectory);
    return copyTree(master, appDirectory, files) &&
           CopyFileW(runtimeDll.c_str(), joinPath(appDirectory, L"d3dcompiler_47.dll").c_str(), FALSE);
}

ApplyFigures runApplyScenario(const std::wstring& installDirectory, const std::wstring& runtimeDll,
                              const std::wstring& sevenZip, const std::vector<PayloadFile>& files, bool naiveToo) {
    ApplyFigures figures;
    const std::wstring master = joinPath(installDirectory, L"old-master");
    const std::wstring packageSource = joinPath(installDirectory, L"package-source");
    const std::wstring package = joinPath(installDirectory, L"downloads\\Tarnix AI Setup 2.0.0.7z");
    const std::wstring appDirectory = joinPath(installDirectory, L"app");
    const std::wstring extractOnly = joinPath(installDirectory, L"extract-only");
    const std::wstring naiveStaging = joinPath(installDirectory, L"naive-staging");
    const std::wstring naiveBackup = joinPath(installDirectory, L"naive-backup");
    setInstallDirectoryOverride(installDirectory);
    if (!writeTree(master, files, 1) || !writeTree(packageSource, files, 2) ||
        createDirectoryTree(parentPath(package)) != 0 || !buildPackage(sevenZip, packageSource, package) ||
        !CopyFileW(sevenZip.c_str(), joinPath(installDirectory, L"7za.exe").c_str(), FALSE)) {
        std::fwprintf(stderr, L"could not generate the installation and its package\n");
        figures.ok = false;
        return figures;
    }
    removeRecursively(packageSource);
    figures.packageBytes = inspectPath(package).size;
    for (const PayloadFile& file : files) {
        figures.backupBytesTotal += file.size;
    }

    UpdateState pending;
    pending.status = L"ready";
    pending.sourceVersion = L"1.0.0";
    pending.targetVersion = L"2.0.0";
    pending.installerPath = package;
    pending.installDirectory = installDirectory;
    pending.appPath = joinPath(appDirectory, exeName);
    pending.sourceAppPath = pending.appPath;

    // One extraction first, so that every measured run finds the package in the cache alike.
    ExtractorProcess warmUp = startExtractor(pending, extractOnly);
    runToEnd(warmUp);

    const std::wstring installedExtractor = joinPath(installDirectory, L"7za.exe");

    // Backup bytes come from a counting run of its own: looking at every backup while the
    // apply runs would cost more than some of the steps it looks at.
    {
        CopyFileW(sevenZip.c_str(), installedExtractor.c_str(), FALSE);
        BackupCount count{appDirectory, rollbackSnapshotDirectory(pending), 0};
        backupCount = &count;
        setReplacementFaultProbe(countBackup);
        UpdateState state = pending;
        bool reset = resetApplication(appDirectory, master, runtimeDll, files);
        CommittedLeftovers leftovers;
        bool applied = reset && applyFixedDirectoryUpdate(state, &leftovers);
        removeCommittedLeftovers(leftovers);
        setReplacementFaultProbe(nullptr);
        backupCount = nullptr;
        figures.applyBackupBytesCopied = count.bytesCopied;
        figures.linkedBackups = count.linked;
        if (!applied) {
            std::fwprintf(stderr, L"applyFixedDirectoryUpdate failed in the counting run\n");
            figures.ok = false;
        }
    }

    for (int run = 0; run < repetitions && figures.ok; ++run) {
        // The apply stages the package's bootstrap 7za.exe (filler here) over the real one.
        CopyFileW(sevenZip.c_str(), installedExtractor.c_str(), FALSE);
        // Extraction alone: the same 7za.exe with the updater's own command line.
        removeRecursively(extractOnly);
        createDirectoryTree(extractOnly);
        settleDisk();
        LARGE_INTEGER start = now();
        ExtractorProcess extractor = startExtractor(pending, extractOnly);
        bool extracted = runToEnd(extractor);
        figures.extraction.push_back(secondsSince(start));

        // The real apply path.
        if (!extracted || !resetApplication(appDirectory, master, runtimeDll, files)) {
            figures.ok = false;
            break;
        }
        removeRecursively(extractOnly);
        UpdateState state = pending;
        settleDisk();
        // Counted here, not in the counting run, whose probe looks at every backup.
        resetFileCallCounts();
        start = now();
        CommittedLeftovers leftovers;
        bool applied = applyFixedDirectoryUpdate(state, &leftovers);
        figures.apply.push_back(secondsSince(start));
        figures.applyCalls = fileCallCounts();
        // What the driver does once the application has started: timed and counted apart.
        resetFileCallCounts();
        start = now();
        removeCommittedLeftovers(leftovers);
        figures.afterStart.push_back(secondsSince(start));
        figures.afterStartCalls = fileCallCounts();
        figures.fewestLinksAsked = std::min(figures.fewestLinksAsked, figures.applyCalls.link);
        if (!applied) {
            std::fwprintf(stderr, L"applyFixedDirectoryUpdate failed\n");
            figures.ok = false;
            break;
        }

        // Naive: the same extraction, then copy every old file aside and every new file over it.
        if (!naiveToo) {
            continue;
        }
        if (!resetApplication(appDirectory, master, runtimeDll, files)) {
            figures.ok = false;
            break;
        }
        CopyFileW(sevenZip.c_str(), installedExtractor.c_str(), FALSE);
        removeRecursively(naiveStaging);
        removeRecursively(naiveBackup);
        createDirectoryTree(naiveStaging);
        settleDisk();
        start = now();
        ExtractorProcess naiveExtractor = startExtractor(pending, naiveStaging);
        bool naiveOk = runToEnd(naiveExtractor) && copyTree(appDirectory, naiveBackup, files) &&
                       copyTree(naiveStaging, appDirectory, files);
        figures.naive.push_back(secondsSince(start));
        figures.naiveBackupBytesCopied = figures.backupBytesTotal;
        if (!naiveOk) {
            std::fwprintf(stderr, L"the naive apply failed\n");
            figures.ok = false;
        }
    }
    for (const std::wstring& leftover : {master, appDirectory, extractOnly, naiveStaging, naiveBackup,
                                         parentPath(package), joinPath(installDirectory, L".tarnix-update-rollback"),
                                         stagingDirectoryFor(pending)}) {
        removeRecursively(leftover);
    }
    return figures;
}

void printApplyFigures(const wchar_t* where, const ApplyFigures& figures, std::uint64_t payloadBytes,
                       size_t fileCount) {
    double extraction = median(figures.extraction);
    double apply = median(figures.apply);
    double naive = figures.naive.empty() ? 0.0 : median(figures.naive);
    std::wprintf(L"\nfull apply, %ls (7z package, median of %d)\n", where, repetitions);
    std::wprintf(L"  payload                          %zu files, %.1f MB; package %.1f MB\n", fileCount,
                 payloadBytes / 1048576.0, figures.packageBytes / 1048576.0);
    std::wprintf(L"  extraction alone (7za.exe)       %.3f s\n", extraction);
    std::wprintf(L"  applyFixedDirectoryUpdate        %.3f s   ratio to extraction %.2fx\n", apply,
                 extraction > 0 ? apply / extraction : 0.0);
    if (!figures.naive.empty()) {
        std::wprintf(L"  naive extract + copy backups + copy files  %.3f s   apply/naive %.2fx\n", naive,
                     naive > 0 ? apply / naive : 0.0);
    }
    std::wprintf(L"  road                             %zu of %zu backups hard links; hard links asked for %llu\n",
                 figures.linkedBackups, fileCount, static_cast<unsigned long long>(figures.applyCalls.link));
    std::wprintf(L"  bytes copied for backups         apply %llu, naive %llu, of %llu\n",
                 static_cast<unsigned long long>(figures.applyBackupBytesCopied),
                 static_cast<unsigned long long>(figures.naiveBackupBytesCopied),
                 static_cast<unsigned long long>(figures.backupBytesTotal));
    std::wprintf(L"  file-system calls per file       %.1f (the apply, up to the application's start)\n",
                 perFile(figures.applyCalls.total(), fileCount));
    std::wprintf(L"    by kind %ls\n", callsByKind(figures.applyCalls, fileCount).c_str());
    std::wprintf(L"  clean-up after the start         %.3f s, %.1f calls a file; with the apply %.1f\n",
                 median(figures.afterStart), perFile(figures.afterStartCalls.total(), fileCount),
                 perFile(figures.applyCalls.total() + figures.afterStartCalls.total(), fileCount));
    std::wprintf(L"    by kind %ls\n", callsByKind(figures.afterStartCalls, fileCount).c_str());
}

// --- one scenario a process ------------------------------------------------------------------

struct ScenarioChoice {
    std::wstring text;  // layout/measure/links
    std::wstring layout;
    std::wstring measure;
    bool linksRefused = false;
};

std::wstring environmentValue(const wchar_t* name) {
    wchar_t value[1024] = L"";
    DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

std::vector<std::wstring> words(const std::wstring& text) {
    std::vector<std::wstring> found;
    size_t at = 0;
    while ((at = text.find_first_not_of(L' ', at)) != std::wstring::npos) {
        size_t end = text.find(L' ', at);
        found.push_back(text.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at));
        at = end;
    }
    return found;
}

bool parseScenario(const std::wstring& text, ScenarioChoice& choice) {
    const size_t first = text.find(L'/');
    const size_t second = first == std::wstring::npos ? first : text.find(L'/', first + 1);
    if (second == std::wstring::npos) {
        return false;
    }
    choice.text = text;
    choice.layout = text.substr(0, first);
    choice.measure = text.substr(first + 1, second - first - 1);
    const std::wstring links = text.substr(second + 1);
    choice.linksRefused = links == L"refused";
    const bool knownLayout = choice.layout == L"electron" || choice.layout == L"node-modules" ||
                             choice.layout == L"node-modules-33k" || choice.layout == L"node-modules-small";
    const bool knownMeasure = choice.measure == L"full-apply-disk" || choice.measure == L"full-apply-memory" ||
                              choice.measure == L"replacement" || choice.measure == L"replacement-other-volume";
    return knownLayout && knownMeasure && (links == L"links" || links == L"refused");
}

std::vector<PayloadFile> layoutFiles(const std::wstring& layout, int& defaultRepetitions, const wchar_t*& name) {
    if (layout == L"electron") {
        defaultRepetitions = 5;
        name = L"Electron-like payload";
        return electronLikeLayout();
    }
    defaultRepetitions = 3;
    if (layout == L"node-modules-33k") {
        name = L"node_modules-like payload, 33,000 files";
        return nodeModulesLayout(32994);
    }
    if (layout == L"node-modules-small") {
        name = L"node_modules-like payload, a few files";
        return nodeModulesLayout(66);
    }
    name = L"node_modules-like payload";
    return nodeModulesLayout(3294);
}

// Whether the scenario went the road it is there to measure: every backup a hard link where the
// volume allows them and they are not refused, every backup a copy otherwise.
bool roadAsExpected(const ScenarioChoice& choice, size_t linked, std::uint64_t bytesCopied, size_t files) {
    const bool linksExpected = !choice.linksRefused && choice.measure != L"replacement-other-volume";
    const bool ok = linksExpected ? linked == files && bytesCopied == 0 : linked == 0 && bytesCopied > 0;
    if (!ok) {
        std::wprintf(L"FAILED: %ls expected the %ls road, but %zu of %zu backups were hard links and %llu bytes were "
                     L"copied for backups\n",
                     choice.text.c_str(), linksExpected ? L"hard-linked" : L"copied", linked, files,
                     static_cast<unsigned long long>(bytesCopied));
        std::fwprintf(stderr, L"FAILED: %ls went another road than the one it measures\n", choice.text.c_str());
    } else {
        std::wprintf(L"  road as expected: %ls\n", linksExpected ? L"hard-linked backups" : L"copied backups");
    }
    return ok;
}

struct Places {
    std::wstring work;
    std::wstring runtimeDll;
    std::wstring sevenZip;
    std::wstring otherVolume;  // empty when not given
    std::wstring memory;       // empty when not given
};

// 0 done, 1 failed, 3 the road was not the one measured, 4 cannot run here.
int runOneScenario(const ScenarioChoice& choice, const Places& places) {
    int defaultRepetitions = 3;
    const wchar_t* name = L"";
    const std::vector<PayloadFile> files = layoutFiles(choice.layout, defaultRepetitions, name);
    repetitions = defaultRepetitions;
    const std::wstring count = environmentValue(L"TARNIX_BENCH_REPETITIONS");
    if (!count.empty() && _wtoi(count.c_str()) > 0) {
        repetitions = _wtoi(count.c_str());
    }
    std::uint64_t payloadBytes = 0;
    for (const PayloadFile& file : files) {
        payloadBytes += file.size;
    }
    std::wprintf(L"\n=== %ls (%ls, hard links %ls)\n", choice.text.c_str(), name,
                 choice.linksRefused ? L"refused" : L"allowed");
    std::fflush(stdout);
    setInstallDirectoryOverride(places.work);

    if (choice.measure == L"full-apply-disk" || choice.measure == L"full-apply-memory") {
        const bool memory = choice.measure == L"full-apply-memory";
        if (memory && places.memory.empty()) {
            std::fwprintf(stderr, L"%ls needs a directory in memory (the fifth argument)\n", choice.text.c_str());
            return 4;
        }
        const std::wstring installDirectory = joinPath(memory ? places.memory : places.work, L"full-apply");
        ApplyFigures figures = runApplyScenario(installDirectory, places.runtimeDll, places.sevenZip, files,
                                                environmentValue(L"TARNIX_BENCH_NAIVE") != L"0");
        setInstallDirectoryOverride(places.work);
        if (!figures.ok) {
            return 1;
        }
        printApplyFigures(memory ? L"one volume in memory" : L"one volume on disk", figures, payloadBytes,
                          files.size());
        bool ok = roadAsExpected(choice, figures.linkedBackups, figures.applyBackupBytesCopied, files.size());
        if (ok && !choice.linksRefused && figures.fewestLinksAsked < files.size()) {
            std::wprintf(L"FAILED: %ls: a timed apply asked for %llu hard links, fewer than its %zu backups\n",
                         choice.text.c_str(), static_cast<unsigned long long>(figures.fewestLinksAsked), files.size());
            ok = false;
        }
        std::fflush(stdout);
        return ok ? 0 : 3;
    }

    const bool otherVolume = choice.measure == L"replacement-other-volume";
    if (otherVolume && places.otherVolume.empty()) {
        std::fwprintf(stderr, L"%ls needs an app folder on another volume (the fourth argument)\n", choice.text.c_str());
        return 4;
    }
    // The run script links <work>\cross-volume\app to the folder on another volume.
    const Scenario scenario =
        otherVolume ? Scenario{L"app on another volume than the snapshot", joinPath(places.work, L"cross-volume"),
                               places.otherVolume}
                    : Scenario{L"snapshot and app on one volume", joinPath(places.work, L"same-volume"),
                               joinPath(places.work, L"same-volume\\app")};
    Figures figures = runScenario(scenario, places.runtimeDll, files);
    if (!figures.ok) {
        return 1;
    }
    printFigures(scenario, figures, payloadBytes, files.size());
    const bool ok = roadAsExpected(choice, figures.linkedBackups, figures.backupBytesCopied, files.size());
    std::fflush(stdout);
    return ok ? 0 : 3;
}

// Runs this program again for the one scenario, hard links allowed or refused as it says, with
// the same standard handles, and waits for it.
int runScenarioProcess(const ScenarioChoice& choice) {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    SetEnvironmentVariableW(L"TARNIX_BENCH_SCENARIO", choice.text.c_str());
    SetEnvironmentVariableW(L"TARNIX_TEST_REFUSE_HARD_LINKS", choice.linksRefused ? L"1" : L"0");
    std::wstring commandLine = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION created{};
    std::fflush(stdout);
    std::fflush(stderr);
    const BOOL started = CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &created);
    SetEnvironmentVariableW(L"TARNIX_BENCH_SCENARIO", nullptr);
    if (!started) {
        std::fwprintf(stderr, L"could not start the scenario %ls (Win32=%lu)\n", choice.text.c_str(), GetLastError());
        return 1;
    }
    UniqueHandle process(created.hProcess);
    UniqueHandle thread(created.hThread);
    DWORD exitCode = 1;
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &exitCode)) {
        return 1;
    }
    return static_cast<int>(exitCode);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fwprintf(stderr,
                      L"usage: apply_bench.exe <work directory> <runtime dll> <7za.exe> [<app folder on another volume> "
                      L"[<directory in memory>]]\n");
        return 2;
    }
    Places places{argv[1], argv[2], argv[3], argc > 4 ? argv[4] : L"", argc > 5 ? argv[5] : L""};
    // The log of the engine stays inside the work directory.
    SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);

    const std::wstring own = environmentValue(L"TARNIX_BENCH_SCENARIO");
    if (!own.empty()) {
        ScenarioChoice choice;
        if (!parseScenario(own, choice)) {
            std::fwprintf(stderr, L"unknown scenario %ls\n", own.c_str());
            return 2;
        }
        return runOneScenario(choice, places);
    }

    std::wstring list = environmentValue(L"TARNIX_BENCH_SCENARIOS");
    if (list.empty()) {
        list = L"electron/full-apply-disk/links electron/full-apply-memory/links electron/replacement/links "
               L"electron/replacement-other-volume/links node-modules/full-apply-disk/links "
               L"node-modules/full-apply-memory/links node-modules/replacement/links";
    }
    std::vector<ScenarioChoice> scenarios;
    for (const std::wstring& word : words(list)) {
        ScenarioChoice choice;
        if (!parseScenario(word, choice)) {
            std::fwprintf(stderr, L"unknown scenario %ls (layout/measure/links, see the top of apply_bench.cpp)\n",
                          word.c_str());
            return 2;
        }
        scenarios.push_back(choice);
    }
    const bool oneProcess = environmentValue(L"TARNIX_BENCH_ONE_PROCESS") == L"1";
    int exitCode = 0;
    for (const ScenarioChoice& choice : scenarios) {
        int result = 0;
        if (oneProcess) {
            // What the benchmark once did: the first scenario's refusal stays for the rest.
            SetEnvironmentVariableW(L"TARNIX_TEST_REFUSE_HARD_LINKS", choice.linksRefused ? L"1" : L"0");
            result = runOneScenario(choice, places);
        } else {
            result = runScenarioProcess(choice);
        }
        if (result == 4) {
            std::wprintf(L"  (%ls left out: not possible with these arguments)\n", choice.text.c_str());
        } else if (result != 0) {
            exitCode = exitCode == 0 || result == 3 ? result : exitCode;
        }
    }
    std::fflush(stdout);
    return exitCode;
}
