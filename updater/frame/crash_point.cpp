#include "frame/crash_point.h"

#if TARNIX_CRASH_POINTS

#include <windows.h>

#include <algorithm>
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

}  // namespace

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
