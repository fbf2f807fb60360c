#pragma once
// A throw-away installation with the real Updater.exe, Launcher.exe and 7za.exe, a payload of
// the test application in "app", packages with bootstrap components, and a way to run a program
// together with every process it starts (the launcher hands over to the updater, which starts
// the application).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/version_number.h"
#include "fixtures/testapp/package_fixture.h"
#include "frame/handle.h"
#include "frame/paths.h"
#include "frame/state.h"
#include "frame/text.h"
#include "support/support.h"

inline FileVersionParts versionParts(const std::wstring& text) {
    VersionNumber version = parseVersion(text);
    return FileVersionParts{version.parts[0], version.parts[1], version.parts[2], version.parts[3]};
}

// The program with a marker appended: still the same working program, but told apart by its bytes.
inline std::string markedProgram(const std::wstring& program, const std::string& marker) {
    return readFileBytes(program).value_or(std::string()) + "\n" + marker;
}

struct TreeRun {
    bool started = false;
    bool finished = false;  // the program and everything it started have ended
    bool stalled = false;   // not finished: nothing changed any more (hung), else it ran too long
    DWORD exitCode = 0;     // of the program itself
    DWORD listingError = 0; // the last failed listing of the job's programs, if any
};

// The processes of job that belong to the test: Wine starts its own services (the desktop
// window, for one) on demand from whichever process needs them first, and they stay.
// The ids are read from a buffer of their own: indexing past the one-element array of the
// header is undefined, and the compiler may then read only the first id. Wine lists the members
// of a job nested inside it (a program's own extractor or installer job) first, so the first id
// alone once made a run look finished while the updater still ran.
inline std::optional<std::vector<DWORD>> programsInJob(HANDLE job) {
    constexpr size_t capacity = 256;
    std::vector<ULONG_PTR> buffer(capacity + 1);
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, buffer.data(),
                                   static_cast<DWORD>(buffer.size() * sizeof(ULONG_PTR)), nullptr)) {
        return std::nullopt;
    }
    DWORD listed[2] = {};
    std::memcpy(listed, buffer.data(), sizeof listed);  // NumberOfAssignedProcesses, NumberOfProcessIdsInList
    const ULONG_PTR* ids = buffer.data() + 1;
    std::vector<DWORD> programs;
    // A list that holds fewer ids than the job has members cannot tell that the run is over.
    if (listed[1] < listed[0]) {
        programs.push_back(0);
    }
    wchar_t windows[MAX_PATH] = {};
    UINT windowsLength = GetWindowsDirectoryW(windows, MAX_PATH);
    for (DWORD i = 0; i < listed[1] && i < capacity; ++i) {
        DWORD pid = static_cast<DWORD>(ids[i]);
        UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        std::wstring image(32768, L'\0');
        DWORD length = static_cast<DWORD>(image.size());
        if (process.valid() && QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) {
            image.resize(length);
            if (windowsLength > 0 && pathsEqualIgnoringCase(image.substr(0, windowsLength + 1),
                                                            std::wstring(windows) + L"\\")) {
                continue;
            }
        }
        programs.push_back(pid);
    }
    return programs;
}

// A run that shows no progress for this long is hung: no program started or ended, and
// progress() (the log, the state file) unchanged. The longest quiet stretch of a healthy run is
// a single extraction or download, seconds on an idle machine.
inline constexpr ULONGLONG treeStallLimitMs = 90000;
// However it progresses, a run is given up after this long.
inline constexpr ULONGLONG treeRunLimitMs = 600000;

// Runs exe inside a job so that the programs it starts can be waited for too; whatever still
// runs when it stalls or at the overall limit is ended. A busy machine slows a run down without
// stopping it, so only a run that stops changing anything counts as hung.
inline TreeRun runProcessTree(const std::wstring& exe, const std::wstring& arguments, const std::wstring& directory,
                              const std::function<std::string()>& progress = {}) {
    TreeRun run;
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) {
        return run;
    }
    std::wstring commandLine = quoteArgument(exe) + (arguments.empty() ? L"" : L" " + arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        directory.c_str(), &startup, &created)) {
        return run;
    }
    UniqueHandle process(created.hProcess);
    UniqueHandle thread(created.hThread);
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        TerminateProcess(process.get(), 99);
        return run;
    }
    run.started = true;
    ResumeThread(thread.get());
    const ULONGLONG started = GetTickCount64();
    ULONGLONG lastChange = started;
    std::string lastSeen;
    int unlisted = 0;
    for (;;) {
        std::optional<std::vector<DWORD>> listed = programsInJob(job.get());
        // Under load Wine now and then fails a listing while a member starts or ends; one failed
        // listing says nothing about the run, so only a listing that keeps failing ends the wait.
        if (!listed) {
            run.listingError = GetLastError();
            if (++unlisted < 40) {
                Sleep(50);
                continue;
            }
            break;
        }
        unlisted = 0;
        const std::vector<DWORD>& programs = *listed;
        if (programs.empty()) {
            run.finished = true;
            break;
        }
        std::string seen;
        for (DWORD pid : programs) {
            seen += std::to_string(pid) + ",";
        }
        seen += progress ? progress() : std::string();
        const ULONGLONG now = GetTickCount64();
        if (seen != lastSeen) {
            lastSeen = seen;
            lastChange = now;
        }
        if (now - lastChange > treeStallLimitMs || now - started > treeRunLimitMs) {
            run.stalled = now - lastChange > treeStallLimitMs;
            for (DWORD pid : programs) {
                UniqueHandle left(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
                if (left.valid()) {
                    TerminateProcess(left.get(), 99);
                }
            }
            break;
        }
        Sleep(50);
    }
    WaitForSingleObject(process.get(), 5000);
    GetExitCodeProcess(process.get(), &run.exitCode);
    return run;
}

struct SampleInstall {
    TempDirectory temp;
    // The processes started below log only into the install directory.
    EnvironmentScope singleLog{L"LOCALAPPDATA", std::nullopt};
    std::wstring root = joinPath(temp.path, L"Tarnix AI");

    std::wstring path(const std::wstring& relative) const { return joinPath(root, relative); }
    std::wstring app(const std::wstring& relative = std::wstring()) const {
        return relative.empty() ? path(L"app") : joinPath(path(L"app"), relative);
    }
    std::wstring appExe() const { return app(L"Tarnix AI.exe"); }

    bool installPrograms() const { return installUpdaterInto(root); }

    // A complete installed payload of version in directory (the runtime DLL included).
    static bool writeInstalledPayload(const std::wstring& directory, const std::wstring& version) {
        PayloadContents contents;
        contents.version = versionParts(version);
        contents.withRuntimeDll = true;
        return writePayload(directory, contents);
    }

    // The bootstrap components a package of version carries, told apart from the installed ones.
    static std::map<std::wstring, std::string> bootstrapFiles(const std::wstring& version) {
        std::string marker = toUtf8(L"bootstrap " + version);
        return {
            {L"resources\\update-bootstrap\\Launcher.exe", markedProgram(testUpdaterExePath, marker + " launcher")},
            {L"resources\\update-bootstrap\\Updater.exe", markedProgram(testUpdaterExePath, marker + " updater")},
            {L"resources\\update-bootstrap\\7za.exe", markedProgram(test7zaExePath, marker + " extractor")},
        };
    }

    // What a package of version holds, with its bootstrap components.
    static PayloadContents packageContents(const std::wstring& version) {
        PayloadContents contents;
        contents.version = versionParts(version);
        contents.appAsar = toUtf8(L"asar " + version);
        contents.extraFiles = bootstrapFiles(version);
        return contents;
    }

    // A 7z package of version as the application downloads it.
    bool writePackage(const std::wstring& version, const std::wstring& archive) const {
        TempDirectory source;
        return writePayload(source.path, packageContents(version)) && buildPackage(source.path, archive);
    }

    std::wstring packagePath(const std::wstring& version) const {
        return joinPath(temp.path, L"downloads\\Tarnix AI Setup " + version + L".7z");
    }

    bool writeConfig(const std::wstring& currentVersion) const {
        return writeFileBytes(path(L"updater.cfg"),
                              "{\r\n  \"currentVersion\": \"" + toUtf8(currentVersion) + "\"\r\n}\r\n");
    }

    // A pending update of the application in "app", as the application hands it over.
    UpdateState pendingUpdate(const std::wstring& sourceVersion, const std::wstring& targetVersion) const {
        UpdateState state;
        state.status = L"ready";
        state.sourceVersion = sourceVersion;
        state.targetVersion = targetVersion;
        state.installerPath = packagePath(targetVersion);
        state.sourceAppPath = appExe();
        state.appPath = appExe();
        state.installDirectory = root;
        state.relaunchAfterUpdate = true;
        return state;
    }

    bool writeState(const UpdateState& state) const {
        return writeFileBytes(path(L"pending-update.json"), toUtf8(formatUpdateState(state)));
    }
    std::optional<UpdateState> stateOnDisk() const {
        std::optional<std::string> bytes = readFileBytes(path(L"pending-update.json"));
        return bytes ? parseUpdateState(widen(*bytes)) : std::nullopt;
    }

    std::vector<std::string> log() const { return readLogMessages(path(L"updater.log")); }

    TreeRun run(const std::wstring& program, const std::wstring& arguments = std::wstring()) const {
        // What a working run changes as it goes: the log, and the state it advances.
        auto progress = [this] {
            WIN32_FILE_ATTRIBUTE_DATA log{};
            WIN32_FILE_ATTRIBUTE_DATA state{};
            GetFileAttributesExW(path(L"updater.log").c_str(), GetFileExInfoStandard, &log);
            GetFileAttributesExW(path(L"pending-update.json").c_str(), GetFileExInfoStandard, &state);
            return std::to_string(log.nFileSizeLow) + "/" + std::to_string(state.ftLastWriteTime.dwLowDateTime);
        };
        return runProcessTree(path(program), arguments, root, progress);
    }
};

inline bool logHas(const std::vector<std::string>& log, const std::string& message) {
    return std::find(log.begin(), log.end(), message) != log.end();
}

inline std::vector<std::string> linesWithPrefix(const std::vector<std::string>& log, const std::string& prefix) {
    std::vector<std::string> lines;
    std::copy_if(log.begin(), log.end(), std::back_inserter(lines),
                 [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    return lines;
}

inline size_t countWithPrefix(const std::vector<std::string>& log, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.rfind(prefix, 0) == 0;
    }));
}

inline std::string joinedLog(const std::vector<std::string>& log) {
    std::string text;
    for (const std::string& line : log) {
        text += line + "\n";
    }
    return text;
}

// When the first message starting with prefix was logged, in milliseconds since 1970.
inline std::optional<std::int64_t> loggedAt(const std::wstring& logPath, const std::string& prefix) {
    for (const std::string& line : readLines(logPath)) {
        size_t end = line.find("] ");
        if (line.rfind('[', 0) == 0 && end != std::string::npos && line.compare(end + 2, prefix.size(), prefix) == 0) {
            return std::stoll(line.substr(1, end - 1));
        }
    }
    return std::nullopt;
}

// When an ended process ended, in milliseconds since 1970 (the clock of the log's stamps).
inline std::int64_t exitedAt(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    ULARGE_INTEGER time{};
    time.LowPart = exited.dwLowDateTime;
    time.HighPart = exited.dwHighDateTime;
    return static_cast<std::int64_t>((time.QuadPart - 116444736000000000ull) / 10000);
}

// A payload of version with extra files (the usual executable, ICU data and app.asar besides),
// with the bootstrap components of version unless told otherwise.
inline PayloadContents payloadOf(const std::wstring& version, const std::map<std::wstring, std::string>& extra,
                                 bool withBootstrap = true) {
    PayloadContents contents;
    contents.version = versionParts(version);
    contents.appAsar = toUtf8(L"asar " + version);
    if (withBootstrap) {
        contents.extraFiles = SampleInstall::bootstrapFiles(version);
    }
    for (const auto& [path, content] : extra) {
        contents.extraFiles[path] = content;
    }
    return contents;
}
