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

// The final path of what handle is open on; empty when it cannot be read.
std::wstring finalPathOf(HANDLE handle) {
    std::wstring buffer(32768, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    buffer.resize(length > 0 && length < buffer.size() ? length : 0);
    return buffer;
}

bool sameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Whether name below the folder whose final path is folder leads elsewhere.
bool leadsElsewhere(const std::wstring& folder, const std::wstring& name) {
    // A drive's root ends in its separator already.
    const std::wstring own = (!folder.empty() && folder.back() == L'\\' ? folder : folder + L"\\") + name;
    HANDLE file = CreateFileW(own.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::wstring resolved = finalPathOf(file);
    CloseHandle(file);
    return !resolved.empty() && !sameIgnoringCase(resolved, own);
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

// An entry that is no link resolves to its own place below the folder's final path; one whose
// final path lies elsewhere is a host link Wine did not mark.
void markHostFileLinks(HANDLE directory, void* batch) {
    if (!strictFiles()) {
        return;
    }
    const std::wstring folder = finalPathOf(directory);
    if (folder.empty()) {
        return;
    }
    auto* bytes = static_cast<unsigned char*>(batch);
    for (size_t offset = 0;;) {
        auto* info = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
        const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
        if (!(info->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            leadsElsewhere(folder, name)) {
            info->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
            info->EaSize = IO_REPARSE_TAG_SYMLINK;
        }
        if (info->NextEntryOffset == 0) {
            break;
        }
        offset += info->NextEntryOffset;
    }
}

bool refusedAsHostFileLink(const std::wstring& handed) {
    if (!strictFiles()) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(handed.c_str());
    const size_t slash = handed.find_last_of(L"\\/");
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        slash == std::wstring::npos) {
        return false;
    }
    HANDLE parent =
        CreateFileW(handed.substr(0, slash).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (parent == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::wstring folder = finalPathOf(parent);
    CloseHandle(parent);
    if (folder.empty() || !leadsElsewhere(folder, handed.substr(slash + 1))) {
        return false;
    }
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return true;
}
