#include "frame/strict_file_calls.h"

#if !TARNIX_CRASH_POINTS
#error "the strict file calls belong to test builds only"
#endif

#include "frame/environment.h"
#include "frame/paths.h"

namespace {

bool strictFiles() {
    static const bool strict = usableEnvironmentValue(L"TARNIX_TEST_STRICT_FILES") == L"1";
    return strict;
}

// Whether a file below folder (handed form) is open: opening it with no sharing at all fails then.
bool hasOpenFileBelow(const std::wstring& folder) {
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool open = false;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        const std::wstring path = folder + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            continue;
        }
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            open = hasOpenFileBelow(path);
            continue;
        }
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        } else {
            open = GetLastError() == ERROR_SHARING_VIOLATION;
        }
    } while (!open && FindNextFileW(find, &entry));
    FindClose(find);
    return open;
}

}  // namespace

// What Windows refuses before it looks at the disk: a long path outside the extended form.
bool refusedForLength(const std::wstring& handed, size_t limit) {
    if (strictFiles() && !isExtendedForm(handed) && handed.size() >= limit) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return true;
    }
    return false;
}

// Windows refuses to delete a read-only file or to replace one; Wine does both.
bool refusedAsReadOnly(const std::wstring& handed) {
    if (!strictFiles()) {
        return false;
    }
    DWORD attributes = GetFileAttributesW(handed.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return true;
    }
    return false;
}

// Windows refuses to rename a folder while a file below it is open; Wine renames it.
bool refusedForOpenFileBelow(const std::wstring& handed) {
    if (!strictFiles()) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(handed.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !hasOpenFileBelow(handed)) {
        return false;
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return true;
}

bool hardLinksRefusedForTest() {
    static const bool refused = usableEnvironmentValue(L"TARNIX_TEST_REFUSE_HARD_LINKS") == L"1";
    return refused;
}
