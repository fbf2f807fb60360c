#include "frame/log.h"

#include <windows.h>

#include <string>

#include "frame/crash_point.h"
#include "frame/environment.h"
#include "frame/folder_walk.h"
#include "frame/handle.h"
#include "frame/layout.h"
#include "frame/paths.h"
#include "frame/utf8.h"

namespace {

// Not through the file calls: their retries log, and the log must not wait on itself.
bool isDirectoryNow(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(extendedPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool createLogFolder(const std::wstring& folder) {
    return createFolderTree(
               folder,
               [](const std::wstring& path, DWORD&) {
                   return isDirectoryNow(path) ? FolderState::directory : FolderState::missing;
               },
               [](const std::wstring& path, bool& made) -> DWORD {
                   made = CreateDirectoryW(extendedPath(path).c_str(), nullptr) != 0;
                   return made || isDirectoryNow(path) ? 0 : ERROR_PATH_NOT_FOUND;
               }) == 0;
}

void appendLine(const std::wstring& path, const std::wstring& message) {
    if (!createLogFolder(parentPath(path))) {
        return;
    }
    // Append access makes each write land whole at the end, even with other processes writing.
    UniqueHandle file(CreateFileW(extendedPath(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return;
    }
    std::string line = formatLogLine(nowMillis(), message);
    if (line.empty()) {
        return;
    }
    DWORD written = 0;
    WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

std::int64_t nowMillis() {
    FILETIME fileTime{};
    GetSystemTimePreciseAsFileTime(&fileTime);
    auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(fileTime.dwHighDateTime) << 32) |
                                           fileTime.dwLowDateTime);
    return (ticks - 116444736000000000LL) / 10000;
}

std::wstring diagnosticsDirectory() {
    std::wstring localAppData = usableEnvironmentValue(L"LOCALAPPDATA");
    if (localAppData.empty()) {
        return installDirectory();
    }
    return joinPath(joinPath(localAppData, localDataDirectoryName), L"diagnostics");
}

std::wstring installLogPath() {
    return joinPath(installDirectory(), L"updater.log");
}

std::wstring diagnosticLogPath() {
    return joinPath(diagnosticsDirectory(), L"updater.log");
}

std::string formatLogLine(std::int64_t millis, const std::wstring& message) {
    return toUtf8(L"[" + std::to_wstring(millis) + L"] " + message + L"\n");
}

void writeLogLine(const std::wstring& message) {
    CrashPointPause notPartOfTheRoad;
    DWORD lastError = GetLastError();
    std::wstring installLog = installLogPath();
    std::wstring diagnosticLog = diagnosticLogPath();
    appendLine(installLog, message);
    if (!pathsEqualIgnoringCase(diagnosticLog, installLog)) {
        appendLine(diagnosticLog, message);
    }
    // Logging between a failing call and its report must not change what gets reported.
    SetLastError(lastError);
}
