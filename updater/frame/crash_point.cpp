#include "frame/crash_point.h"

#if TARNIX_CRASH_POINTS

#include <windows.h>

#include <cwchar>
#include <optional>

#include "frame/handle.h"
#include "frame/paths.h"
#include "frame/text.h"

namespace {

constexpr wchar_t countdownVariable[] = L"TARNIX_TEST_CRASH_AT";
constexpr wchar_t recordVariable[] = L"TARNIX_TEST_CRASH_RECORD";

int pauseDepth = 0;
bool countdownRead = false;
std::optional<unsigned long> remaining;  // nullopt: no crash asked for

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

void recordCut(const wchar_t* operation, const std::wstring& path) {
    std::wstring record = usableEnvironmentValue(recordVariable);
    if (record.empty()) {
        return;
    }
    std::string line = toUtf8(std::wstring(operation) + L"\t" + path + L"\t" + programPath() + L"\n");
    UniqueHandle file(CreateFileW(record.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        return;
    }
    DWORD written = 0;
    WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    FlushFileBuffers(file.get());
}

}  // namespace

CrashPointPause::CrashPointPause() {
    ++pauseDepth;
}

CrashPointPause::~CrashPointPause() {
    --pauseDepth;
}

void crashPoint(const wchar_t* operation, const std::wstring& path) {
    if (pauseDepth > 0) {
        return;
    }
    DWORD lastError = GetLastError();
    if (!countdownRead) {
        countdownRead = true;
        remaining = readCountdown();
    }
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
    recordCut(operation, path);
    TerminateProcess(GetCurrentProcess(), crashPointExitCode);
}

#endif
