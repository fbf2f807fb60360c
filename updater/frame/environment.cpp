#include "frame/environment.h"

#include <windows.h>

std::wstring usableEnvironmentValue(const wchar_t* name) {
    constexpr DWORD limit = 32768;
    std::wstring buffer(limit, L'\0');
    DWORD length = GetEnvironmentVariableW(name, buffer.data(), limit);
    if (length == 0 || length >= limit) {
        return std::wstring();
    }
    buffer.resize(length);
    return buffer;
}
