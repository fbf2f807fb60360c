#include "support/support.h"

#include <atomic>
#include <fstream>

#include "frame/layout.h"
#include "frame/file_system.h"
#include "frame/paths.h"
#include "frame/text.h"

namespace {

std::atomic<unsigned> directoryCounter{0};

}  // namespace

TempDirectory::TempDirectory() {
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring base(buffer, length);
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::wstring candidate = joinPath(base, L"tarnix-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                                    std::to_wstring(GetTickCount64()) + L"-" +
                                                    std::to_wstring(directoryCounter++));
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path = candidate;
            return;
        }
    }
}

TempDirectory::~TempDirectory() {
    if (!path.empty()) {
        removeTree(path);
    }
}

InstallDirectoryScope::InstallDirectoryScope(const std::wstring& directory) {
    setInstallDirectoryOverride(directory);
}

InstallDirectoryScope::~InstallDirectoryScope() {
    setInstallDirectoryOverride(std::nullopt);
}

EnvironmentScope::EnvironmentScope(const std::wstring& variable, const std::optional<std::wstring>& value)
    : name(variable) {
    std::wstring buffer(32768, L'\0');
    DWORD length = GetEnvironmentVariableW(name.c_str(), buffer.data(), 32768);
    if (length > 0 && length < 32768) {
        buffer.resize(length);
        previous = buffer;
    }
    SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
}

EnvironmentScope::~EnvironmentScope() {
    SetEnvironmentVariableW(name.c_str(), previous ? previous->c_str() : nullptr);
}

std::optional<std::string> readFileBytes(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFileBytes(const std::wstring& path, const std::string& bytes) {
    createDirectories(parentPath(path));
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    return static_cast<bool>(out);
}

bool fileExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool directoryExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool copyFileTo(const std::wstring& source, const std::wstring& destination) {
    createDirectories(parentPath(destination));
    return CopyFileW(source.c_str(), destination.c_str(), FALSE) != 0;
}

void removeTree(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(joinPath(path, L"*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            std::wstring child = joinPath(path, name);
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                removeTree(child);
            } else {
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

std::vector<std::string> readLines(const std::wstring& path) {
    std::vector<std::string> lines;
    std::optional<std::string> bytes = readFileBytes(path);
    if (!bytes) {
        return lines;
    }
    size_t start = 0;
    while (start < bytes->size()) {
        size_t end = bytes->find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(bytes->substr(start));
            break;
        }
        lines.push_back(bytes->substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> readLogMessages(const std::wstring& path) {
    std::vector<std::string> messages;
    for (const std::string& line : readLines(path)) {
        size_t stampEnd = line.find("] ");
        messages.push_back(line.rfind('[', 0) == 0 && stampEnd != std::string::npos ? line.substr(stampEnd + 2)
                                                                                     : line);
    }
    return messages;
}

bool installUpdaterInto(const std::wstring& directory) {
    return copyFileTo(testUpdaterExePath, joinPath(directory, L"Updater.exe")) &&
           copyFileTo(testUpdaterExePath, joinPath(directory, L"Launcher.exe")) &&
           copyFileTo(test7zaExePath, joinPath(directory, L"7za.exe"));
}

StartedProcess::StartedProcess(StartedProcess&& other) noexcept : process(other.process), pid(other.pid) {
    other.process = nullptr;
    other.pid = 0;
}

StartedProcess& StartedProcess::operator=(StartedProcess&& other) noexcept {
    if (this != &other) {
        this->~StartedProcess();
        process = other.process;
        pid = other.pid;
        other.process = nullptr;
        other.pid = 0;
    }
    return *this;
}

StartedProcess::~StartedProcess() {
    if (process != nullptr) {
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process, 99);
            WaitForSingleObject(process, 5000);
        }
        CloseHandle(process);
        process = nullptr;
    }
}

namespace {

// A sorted, double-NUL-terminated environment block with changes applied.
std::wstring environmentBlock(const EnvironmentChanges& changes) {
    std::map<std::wstring, std::wstring> variables;
    auto upper = [](std::wstring name) {
        for (wchar_t& c : name) {
            if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        }
        return name;
    };
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* entry = current; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        std::wstring text = entry;
        size_t equals = text.find(L'=', 1);  // "=C:=C:\..." entries start with '='
        if (equals == std::wstring::npos) {
            continue;
        }
        std::wstring name = text.substr(0, equals);
        variables[upper(name)] = text;
    }
    if (current != nullptr) {
        FreeEnvironmentStringsW(current);
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            variables[upper(name)] = name + L"=" + *value;
        } else {
            variables.erase(upper(name));
        }
    }
    std::wstring block;
    for (const auto& [key, entry] : variables) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

}  // namespace

std::optional<StartedProcess> startProcess(const std::wstring& exe, const std::wstring& arguments,
                                           const ProcessOptions& options) {
    std::wstring commandLine = quoteArgument(exe);
    if (!arguments.empty()) {
        commandLine += L" " + arguments;
    }
    std::wstring block;
    if (options.environment) {
        block = environmentBlock(*options.environment);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        options.environment ? block.data() : nullptr,
                        options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(), &startup,
                        &info)) {
        return std::nullopt;
    }
    CloseHandle(info.hThread);
    StartedProcess started;
    started.process = info.hProcess;
    started.pid = info.dwProcessId;
    return started;
}

ProcessResult waitProcess(StartedProcess& process, DWORD timeoutMs) {
    ProcessResult result;
    result.started = process.process != nullptr;
    if (!result.started) {
        return result;
    }
    if (WaitForSingleObject(process.process, timeoutMs) != WAIT_OBJECT_0) {
        result.timedOut = true;
        TerminateProcess(process.process, 99);
        WaitForSingleObject(process.process, 5000);
        return result;
    }
    GetExitCodeProcess(process.process, &result.exitCode);
    return result;
}

ProcessResult runProcess(const std::wstring& exe, const std::wstring& arguments, const ProcessOptions& options,
                         DWORD timeoutMs) {
    std::optional<StartedProcess> process = startProcess(exe, arguments, options);
    if (!process) {
        return ProcessResult{};
    }
    return waitProcess(*process, timeoutMs);
}

std::wstring widen(const std::string& utf8) {
    return fromUtf8(utf8).value_or(std::wstring());
}
