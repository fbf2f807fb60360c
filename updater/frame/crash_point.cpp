#include "frame/crash_point.h"

#if TARNIX_CRASH_POINTS

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <optional>

#include "frame/environment.h"
#include "frame/handle.h"
#include "frame/utf8.h"

namespace {

constexpr wchar_t countdownVariable[] = L"TARNIX_TEST_CRASH_AT";
constexpr wchar_t recordVariable[] = L"TARNIX_TEST_CRASH_RECORD";
constexpr wchar_t tornVariable[] = L"TARNIX_TEST_CRASH_TORN";
constexpr wchar_t traceVariable[] = L"TARNIX_TEST_CRASH_TRACE";
constexpr DWORD tornCopyLimit = 64u << 20;
constexpr wchar_t diskFullVariable[] = L"TARNIX_TEST_DISK_FULL_AT";
constexpr wchar_t diskFullRecordVariable[] = L"TARNIX_TEST_DISK_FULL_RECORD";
constexpr wchar_t diskFullTraceVariable[] = L"TARNIX_TEST_DISK_FULL_TRACE";
constexpr std::uint64_t volumeBlock = 4096;

int pauseDepth = 0;
bool environmentRead = false;
std::optional<unsigned long> remaining;  // nullopt: no crash asked for
std::wstring tracePath;                  // empty: no trace asked for

std::optional<unsigned long> readCountdown() {
    std::wstring text = usableEnvironmentValue(countdownVariable);
    if (text.empty() || text.find_first_not_of(L"0123456789") != std::wstring::npos || text.size() > 9) {
        return std::nullopt;
    }
    unsigned long value = std::wcstoul(text.c_str(), nullptr, 10);
    return value == 0 ? std::nullopt : std::optional<unsigned long>(value);
}

std::wstring programPath() {
    std::wstring buffer(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length < buffer.size() ? length : 0);
    return buffer;
}

// Appends (or, replacing, writes) "<operation>\t<path>\t<program>\n" to file.
void writeOperationLine(const std::wstring& file, bool append, const std::wstring& operation,
                        const std::wstring& path) {
    if (file.empty()) {
        return;
    }
    std::string line = toUtf8(operation + L"\t" + path + L"\t" + programPath() + L"\n");
    UniqueHandle handle(CreateFileW(file.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
        return;
    }
    DWORD written = 0;
    WriteFile(handle.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    FlushFileBuffers(handle.get());
}

// What a crash in the middle of a copy or write leaves at path: the first half of the source,
// or nothing yet. False for operations that cannot be torn.
bool tearOperation(const std::wstring& operation, const std::wstring& path, const std::wstring& source) {
    std::string content;
    if (operation == L"copy" && !source.empty()) {
        UniqueHandle input(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        LARGE_INTEGER size{};
        if (!input.valid() || !GetFileSizeEx(input.get(), &size)) {
            return false;
        }
        DWORD half = static_cast<DWORD>(std::min<LONGLONG>(size.QuadPart / 2, tornCopyLimit));
        content.resize(half);
        DWORD read = 0;
        if (half > 0 && (!ReadFile(input.get(), content.data(), half, &read, nullptr) || read != half)) {
            return false;
        }
    } else if (operation != L"write") {
        return false;
    }
    UniqueHandle output(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!output.valid()) {
        return false;
    }
    DWORD written = 0;
    WriteFile(output.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    FlushFileBuffers(output.get());
    return true;
}

// The disk-full countdown of this process: nullopt when none was asked for, 0 once the volume is full.
bool diskFullRead = false;
std::optional<unsigned long> writesUntilFull;
std::uint64_t roomBack = 0;

void readDiskFullCountdown() {
    if (diskFullRead) {
        return;
    }
    diskFullRead = true;
    const std::wstring text = usableEnvironmentValue(diskFullVariable);
    if (text == L"full") {
        writesUntilFull = 0;
    } else if (!text.empty() && text.size() <= 9 && text.find_first_not_of(L"0123456789") == std::wstring::npos) {
        const unsigned long value = std::wcstoul(text.c_str(), nullptr, 10);
        writesUntilFull = value == 0 ? std::nullopt : std::optional<unsigned long>(value);
    }
}

std::uint64_t sizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

unsigned long diskFullPoint(const wchar_t* operation, const std::wstring& path, const std::wstring& source,
                            std::uint64_t bytes) {
    if (pauseDepth > 0) {
        return 0;
    }
    const DWORD lastError = GetLastError();
    readDiskFullCountdown();
    writeOperationLine(usableEnvironmentValue(diskFullTraceVariable), true, operation, path);
    if (!writesUntilFull) {
        SetLastError(lastError);
        return 0;
    }
    if (*writesUntilFull > 1) {
        --*writesUntilFull;
        SetEnvironmentVariableW(diskFullVariable, std::to_wstring(*writesUntilFull).c_str());
        SetLastError(lastError);
        return 0;
    }
    if (*writesUntilFull == 1) {
        writesUntilFull = 0;
        SetEnvironmentVariableW(diskFullVariable, L"full");
        writeOperationLine(usableEnvironmentValue(diskFullRecordVariable), false, operation, path);
    }
    if (bytes == 0 && !source.empty()) {
        bytes = sizeOf(source);
    }
    const std::uint64_t blocks = (std::max<std::uint64_t>(bytes, 1) + volumeBlock - 1) / volumeBlock * volumeBlock;
    if (blocks <= roomBack) {
        roomBack -= blocks;
        SetLastError(lastError);
        return 0;
    }
    if (std::wstring(operation) == L"copy") {
        tearOperation(operation, path, source);
    }
    SetLastError(ERROR_DISK_FULL);
    return ERROR_DISK_FULL;
}

void roomGivenBack(std::uint64_t bytes) {
    roomBack += bytes;
}

CrashPointPause::CrashPointPause() {
    ++pauseDepth;
}

CrashPointPause::~CrashPointPause() {
    --pauseDepth;
}

void crashPoint(const wchar_t* operation, const std::wstring& path, const std::wstring& source) {
    if (pauseDepth > 0) {
        return;
    }
    DWORD lastError = GetLastError();
    if (!environmentRead) {
        environmentRead = true;
        remaining = readCountdown();
        tracePath = usableEnvironmentValue(traceVariable);
    }
    writeOperationLine(tracePath, true, operation, path);
    if (!remaining) {
        SetLastError(lastError);
        return;
    }
    if (*remaining > 1) {
        --*remaining;
        SetEnvironmentVariableW(countdownVariable, std::to_wstring(*remaining).c_str());
        SetLastError(lastError);
        return;
    }
    const bool torn = usableEnvironmentValue(tornVariable) == L"1" && tearOperation(operation, path, source);
    writeOperationLine(usableEnvironmentValue(recordVariable), false,
                       torn ? std::wstring(operation) + L" (torn)" : std::wstring(operation), path);
    TerminateProcess(GetCurrentProcess(), crashPointExitCode);
}

#endif
