#include "frame/file_calls.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "frame/crash_point.h"
#include "frame/file_call_counts.h"
#include "frame/log.h"
#include "frame/paths.h"
#include "frame/strict_file_calls.h"
#include "frame/test_settings.h"

namespace {

constexpr DWORD firstRetryDelayMs = 10;
// The second looks at a denial nobody seemed to hold: within deniedFileLookMs all told.
constexpr DWORD deniedFileRetryPausesMs[] = {5, 15, 30};
constexpr DWORD longestRetryDelayMs = 200;

bool isReadOnlyFile(const std::wstring& handed) {
    TARNIX_COUNT(attributes);
    DWORD attributes = GetFileAttributesW(handed.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_READONLY);
}

// Windows' own reason behind the last error: a file waiting to be deleted and a file nobody may
// touch both come back as ERROR_ACCESS_DENIED.
constexpr LONG statusDeletePending = static_cast<LONG>(0xC0000056);

LONG lastNtStatus() {
    using LastStatus = LONG(WINAPI*)();
    static const auto read = reinterpret_cast<LastStatus>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));
    return read == nullptr ? 0 : read();
}

enum class Refusal {
    other,   // not a refusal of this kind: the call fails as it did
    held,    // another program has the file open, or it waits to be deleted: worth waiting for
    denied,  // nobody is behind the denial: it stays
};

// Why a call failed, with one look at the files it touches (handed forms) where the error alone
// does not say: ERROR_ACCESS_DENIED is also what replacing or deleting a file that someone has
// open gives. Opening each for delete with no sharing at all meets any such holder. renamed is
// the folder or file a move renames, if any.
Refusal refusalOf(DWORD error, std::initializer_list<const std::wstring*> looked, const std::wstring* renamed) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        return Refusal::held;
    }
    if (error != ERROR_ACCESS_DENIED) {
        return Refusal::other;
    }
    for (const std::wstring* path : looked) {
        TARNIX_COUNT(open);
        HANDLE file = CreateFileW(path->c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            // Nobody holds a folder that can be opened so, and it may be deleted: what denies
            // renaming it is a file below it that is open, which Windows refuses for a folder.
            BY_HANDLE_FILE_INFORMATION information{};
            const bool folder = path == renamed && fileInformation(file, information) &&
                                (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            closeFileHandle(file);
            if (folder) {
                return Refusal::held;
            }
            continue;
        }
        const DWORD opened = GetLastError();
        if (opened == ERROR_SHARING_VIOLATION || opened == ERROR_LOCK_VIOLATION ||
            (opened == ERROR_ACCESS_DENIED && lastNtStatus() == statusDeletePending)) {
            return Refusal::held;
        }
    }
    return Refusal::denied;
}

thread_local bool waitForHeldFiles = true;
// What is left of the budget of waits for held files.
thread_local ULONGLONG heldFileBudgetLeft = heldFileBudgetOfARun();

std::wstring elapsedSince(ULONGLONG started) {
    return std::to_wstring(GetTickCount64() - started);
}

// Runs call; when it is refused, waits according to the cause (see file_calls.h). looked are the
// handed forms of the files the call touches; path names the call in the log.
template <typename Call>
bool retryWhileHeld(const wchar_t* operation, const std::wstring& path,
                    std::initializer_list<const std::wstring*> looked, const std::wstring* renamed, Call call) {
    const ULONGLONG started = GetTickCount64();
    if (call()) {
        return true;
    }
    DWORD error = GetLastError();
    if (!waitForHeldFiles) {
        SetLastError(error);
        return false;
    }
    Refusal refusal = refusalOf(error, looked, renamed);
    // Someone may have had the file open for a moment and closed it before the look: a few quick
    // tries tell such a holder from a denial that stays.
    for (DWORD pause : deniedFileRetryPausesMs) {
        if (refusal != Refusal::denied) {
            break;
        }
        Sleep(pause);
        if (call()) {
            return true;
        }
        error = GetLastError();
        refusal = refusalOf(error, looked, renamed);
    }
    if (refusal == Refusal::other) {
        SetLastError(error);
        return false;
    }
    if (refusal == Refusal::denied) {
        writeLogLine(std::wstring(L"Access denied, not waited for: ") + operation + L" " + path + L" failed in " +
                     elapsedSince(started) + L" ms; nothing holds the file on a second look (Win32=" +
                     std::to_wstring(error) + L").");
        SetLastError(error);
        return false;
    }
    const ULONGLONG bound = std::min<ULONGLONG>(heldFileWaitMs, heldFileBudgetLeft);
    DWORD delay = firstRetryDelayMs;
    unsigned retries = 0;
    size_t deniedLooks = 0;
    bool done = false;
    while (GetTickCount64() - started < bound) {
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(delay, bound - (GetTickCount64() - started) + 1)));
        delay = std::min(delay * 2, longestRetryDelayMs);
        ++retries;
        if (call()) {
            done = true;
            break;
        }
        error = GetLastError();
        // The holder may have let go of a file that is denied for another reason as well: a
        // denial with nobody behind it, seen as often as at the start, ends the wait.
        const Refusal now = refusalOf(error, looked, renamed);
        deniedLooks = now == Refusal::denied ? deniedLooks + 1 : 0;
        if (now == Refusal::other || deniedLooks > std::size(deniedFileRetryPausesMs)) {
            break;
        }
    }
    const ULONGLONG waited = GetTickCount64() - started;
    heldFileBudgetLeft -= std::min(waited, heldFileBudgetLeft);
    writeLogLine(std::wstring(L"File held by another program: ") + operation + L" " + path + L" " +
                 (done ? L"succeeded" : L"failed") + L" after " + std::to_wstring(retries) + L" retries in " +
                 std::to_wstring(waited) + L" ms (Win32=" + std::to_wstring(error) + L")" +
                 (!done && heldFileBudgetLeft == 0 ? L"; the waits for held files of this run are spent." : L"."));
    if (!done) {
        SetLastError(error);
    }
    return done;
}

// A call that replaces or removes the file at target (handed: its form for Windows). A read-only
// file there is the installation's own (an older package brought it): its attribute is cleared
// once and the call made again.
template <typename Call>
bool clearingReadOnlyOnce(const std::wstring& target, const std::wstring& handed, bool& clearedOnce, Call call) {
    if (!refusedAsReadOnly(handed) && call()) {
        return true;
    }
    DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED && !clearedOnce && isReadOnlyFile(handed)) {
        clearedOnce = true;
        if (clearReadOnly(target)) {
            return call();
        }
    }
    SetLastError(error);
    return false;
}

std::wstring withoutRoot(const std::wstring& path) {
    if (path.size() >= 2 && path[1] == L':') {
        return path.substr(2);
    }
    if (path.rfind(L"\\\\", 0) == 0) {
        size_t server = path.find(L'\\', 2);
        size_t share = server == std::wstring::npos ? std::wstring::npos : path.find(L'\\', server + 1);
        return share == std::wstring::npos ? std::wstring() : path.substr(share);
    }
    return path;
}

}  // namespace

DWORD heldFileBudgetOfARun() {
    return waitLimitMs(BoundedWait::heldFiles, heldFileBudgetMs);
}

HeldFileBudget::HeldFileBudget(DWORD budgetMs) : previous(heldFileBudgetLeft) {
    heldFileBudgetLeft = budgetMs;
}

HeldFileBudget::~HeldFileBudget() {
    heldFileBudgetLeft = previous;
}

HeldFilesNotWaitedFor::HeldFilesNotWaitedFor() : previous(waitForHeldFiles) {
    waitForHeldFiles = false;
}

HeldFilesNotWaitedFor::~HeldFilesNotWaitedFor() {
    waitForHeldFiles = previous;
}

HANDLE openPath(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                SECURITY_ATTRIBUTES* security) {
    const std::wstring handed = extendedPath(path);
    if (refusedForLength(handed, windowsPathLimit)) {
        return INVALID_HANDLE_VALUE;
    }
    TARNIX_COUNT(open);
    return CreateFileW(handed.c_str(), access, share, security, disposition, flags, nullptr);
}

void closeFileHandle(HANDLE handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        TARNIX_COUNT(close);
        DWORD error = GetLastError();
        CloseHandle(handle);
        SetLastError(error);
    }
}

DWORD pathAttributes(const std::wstring& path) {
    const std::wstring handed = extendedPath(path);
    if (refusedForLength(handed, windowsPathLimit)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    TARNIX_COUNT(attributes);
    return GetFileAttributesW(handed.c_str());
}

bool pathAttributesEx(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    const std::wstring handed = extendedPath(path);
    if (refusedForLength(handed, windowsPathLimit)) {
        return false;
    }
    TARNIX_COUNT(attributes);
    return GetFileAttributesExW(handed.c_str(), GetFileExInfoStandard, &data) != 0;
}

bool setPathAttributes(const std::wstring& path, DWORD attributes) {
    const std::wstring handed = extendedPath(path);
    if (refusedForLength(handed, windowsPathLimit)) {
        return false;
    }
    TARNIX_COUNT(attributes);
    return SetFileAttributesW(handed.c_str(), attributes) != 0;
}

bool movePath(const std::wstring& from, const std::wstring& to, DWORD flags) {
    const std::wstring source = extendedPath(from);
    const std::wstring destination = extendedPath(to);
    if (refusedForLength(source, windowsPathLimit) || refusedForLength(destination, windowsPathLimit)) {
        return false;
    }
    const bool replacing = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    bool clearedOnce = false;
    auto move = [&] {
        if (refusedForOpenFileBelow(source)) {
            return false;
        }
        TARNIX_COUNT(move);
        return MoveFileExW(source.c_str(), destination.c_str(), flags) != 0;
    };
    return retryWhileHeld(L"move", to, {&destination, &source}, &source, [&] {
        return replacing ? clearingReadOnlyOnce(to, destination, clearedOnce, move) : move();
    });
}

bool deleteFilePath(const std::wstring& path) {
    const std::wstring handed = extendedPath(path);
    if (refusedForLength(handed, windowsPathLimit) || refusedAsHostFileLink(handed)) {
        return false;
    }
    bool clearedOnce = false;
    return retryWhileHeld(L"delete", path, {&handed}, nullptr, [&] {
        return clearingReadOnlyOnce(path, handed, clearedOnce, [&] {
            TARNIX_COUNT(remove);
            return DeleteFileW(handed.c_str()) != 0;
        });
    });
}

bool removeDirectoryPath(const std::wstring& path) {
    const std::wstring handed = extendedPath(path);
    if (refusedForLength(handed, windowsPathLimit)) {
        return false;
    }
    return retryWhileHeld(L"remove folder", path, {&handed}, nullptr, [&] {
        TARNIX_COUNT(remove);
        return RemoveDirectoryW(handed.c_str()) != 0;
    });
}

bool createDirectoryPath(const std::wstring& path) {
    const std::wstring handed = extendedPath(path);
    if (refusedForLength(handed, windowsDirectoryLimit)) {
        return false;
    }
    TARNIX_COUNT(create);
    return CreateDirectoryW(handed.c_str(), nullptr) != 0;
}

bool createHardLinkPath(const std::wstring& link, const std::wstring& existing) {
    const std::wstring newName = extendedPath(link);
    const std::wstring target = extendedPath(existing);
    if (refusedForLength(newName, windowsPathLimit) || refusedForLength(target, windowsPathLimit)) {
        return false;
    }
    return retryWhileHeld(L"link", existing, {&target}, nullptr, [&] {
        TARNIX_COUNT(link);
        if (hardLinksRefusedForTest()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        return CreateHardLinkW(newName.c_str(), target.c_str(), nullptr) != 0;
    });
}

bool copyFilePath(const std::wstring& from, const std::wstring& to, bool failIfExists) {
    const std::wstring source = extendedPath(from);
    const std::wstring destination = extendedPath(to);
    if (refusedForLength(source, windowsPathLimit) || refusedForLength(destination, windowsPathLimit)) {
        return false;
    }
    bool clearedOnce = false;
    auto copy = [&] {
        TARNIX_COUNT(copy);
        return CopyFileW(source.c_str(), destination.c_str(), failIfExists ? TRUE : FALSE) != 0;
    };
    return retryWhileHeld(L"copy", from, {&destination, &source}, nullptr, [&] {
        return failIfExists ? copy() : clearingReadOnlyOnce(to, destination, clearedOnce, copy);
    });
}

namespace {

// Gives the open file the name `to` (handed form), never over a file there.
bool renameOpenFile(HANDLE file, const std::wstring& to) {
    const size_t nameBytes = to.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(buffer.data() + offsetof(FILE_RENAME_INFO, FileName), to.c_str(), nameBytes + sizeof(wchar_t));
    TARNIX_COUNT(move);
    return SetFileInformationByHandle(file, FileRenameInfo, buffer.data(), static_cast<DWORD>(buffer.size())) != 0;
}

// What a copy takes over of its source's attributes: read-only is never kept, or the copy could
// be neither replaced nor removed the way the installation's files are.
constexpr DWORD copiedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Every byte of source into copy, then the source's times (basic, as read from it).
bool writeCopyOf(HANDLE source, HANDLE copy, FILE_BASIC_INFO basic) {
    static thread_local std::unique_ptr<char[]> buffer;
    if (!buffer) {
        buffer = std::make_unique<char[]>(smallCopyBytes);
    }
    TARNIX_COUNT(copy);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(source, buffer.get(), static_cast<DWORD>(smallCopyBytes), &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            break;
        }
        DWORD written = 0;
        if (!WriteFile(copy, buffer.get(), read, &written, nullptr)) {
            return false;
        }
        if (written != read) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
    }
    // The attributes came with the creation; zero leaves them and the change time as they are.
    basic.FileAttributes = 0;
    basic.ChangeTime.QuadPart = 0;
    TARNIX_COUNT(attributes);
    return SetFileInformationByHandle(copy, FileBasicInfo, &basic, sizeof basic) != 0;
}

// Removes the file of handle once it is closed (a copy that failed).
void discardOnClose(HANDLE file) {
    DWORD error = GetLastError();
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    TARNIX_COUNT(remove);
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    SetLastError(error);
}

}  // namespace

bool copyFileIntoPlace(const std::wstring& from, const std::wstring& partial, const std::wstring& to) {
    const std::wstring source = extendedPath(from);
    const std::wstring written = extendedPath(partial);
    const std::wstring named = extendedPath(to);
    if (refusedForLength(source, windowsPathLimit) || refusedForLength(written, windowsPathLimit) ||
        refusedForLength(named, windowsPathLimit)) {
        return false;
    }
    crashPoint(L"copy", partial, from);
    OwnedFile input;
    OwnedFile output;
    FILE_BASIC_INFO basic{};
    bool clearedOnce = false;
    // Only the opens meet another program's handles: the file written is opened without sharing.
    const bool opened = retryWhileHeld(L"copy", from, {&written, &source}, nullptr, [&] {
        TARNIX_COUNT(open);
        input =
            OwnedFile(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!input.valid()) {
            return false;
        }
        TARNIX_COUNT(query);
        if (!GetFileInformationByHandleEx(input.get(), FileBasicInfo, &basic, sizeof basic)) {
            input = OwnedFile();
            return false;
        }
        // Given at the creation, as CopyFileW gives them: a leftover with the same ones is then
        // overwritten, where Windows refuses to overwrite a hidden or system file without them.
        const DWORD attributes = basic.FileAttributes & copiedAttributes;
        const DWORD flags = (attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL) | FILE_FLAG_WRITE_THROUGH;
        const bool created = clearingReadOnlyOnce(partial, written, clearedOnce, [&] {
            TARNIX_COUNT(open);
            output = OwnedFile(
                CreateFileW(written.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS, flags, nullptr));
            return output.valid();
        });
        if (!created) {
            // Our own handle would look like a holder to the look at the refusal.
            input = OwnedFile();
        }
        return created;
    });
    if (!opened) {
        return false;
    }
    if (DWORD full = diskFullPoint(L"copy", partial, from)) {
        SetLastError(full);
        discardOnClose(output.get());
        return false;
    }
    if (!writeCopyOf(input.get(), output.get(), basic)) {
        discardOnClose(output.get());
        return false;
    }
    crashPoint(L"move", to);
    if (!renameOpenFile(output.get(), named)) {
        discardOnClose(output.get());
        return false;
    }
    return true;
}

bool directoryEntriesBatch(HANDLE directory, void* buffer, DWORD size) {
    TARNIX_COUNT(enumerate);
    if (GetFileInformationByHandleEx(directory, FileIdBothDirectoryInfo, buffer, size) == 0) {
        return false;
    }
    markHostFileLinks(directory, buffer);
    return true;
}

bool fileInformation(HANDLE file, BY_HANDLE_FILE_INFORMATION& information) {
    TARNIX_COUNT(query);
    return GetFileInformationByHandle(file, &information) != 0;
}

bool fileIdInformation(HANDLE file, FILE_ID_INFO& information) {
    TARNIX_COUNT(query);
    return GetFileInformationByHandleEx(file, FileIdInfo, &information, sizeof information) != 0;
}

bool diskFreeSpace(const std::wstring& directory, ULARGE_INTEGER& available) {
    TARNIX_COUNT(query);
    return GetDiskFreeSpaceExW(extendedPath(directory).c_str(), &available, nullptr, nullptr) != 0;
}

std::wstring finalPathOfHandle(HANDLE file, DWORD& error) {
    std::wstring buffer(32768, L'\0');
    TARNIX_COUNT(query);
    DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length > 0 && length < buffer.size()) {
        buffer.resize(length);
        if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) {
            return L"\\" + buffer.substr(7);
        }
        if (buffer.rfind(L"\\\\?\\", 0) == 0) {
            return buffer.substr(4);
        }
        return buffer;
    }
    error = length == 0 ? GetLastError() : static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE);
    // Wine answers long paths only with the name below the volume; "?" then stands for the root.
    std::vector<unsigned char> name(sizeof(FILE_NAME_INFO) + 65536);
    TARNIX_COUNT(query);
    if (!GetFileInformationByHandleEx(file, FileNameInfo, name.data(), static_cast<DWORD>(name.size()))) {
        error = GetLastError();
        return std::wstring();
    }
    const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(name.data());
    error = 0;
    return L"?" + std::wstring(info->FileName, info->FileNameLength / sizeof(wchar_t));
}

bool clearReadOnly(const std::wstring& path) {
    // Through a handle on the file itself, after making sure the name leads nowhere else.
    HANDLE file = openPath(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD error = 0;
    bool cleared = false;
    FILE_BASIC_INFO basic{};
    if (sameFinalPath(finalPathOfHandle(file, error), path)) {
        TARNIX_COUNT(query);
        if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
            cleared = !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY);
            if (!cleared) {
                basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
                basic.FileAttributes = basic.FileAttributes == 0 ? FILE_ATTRIBUTE_NORMAL : basic.FileAttributes;
                TARNIX_COUNT(attributes);
                cleared = SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != 0;
            }
        }
    }
    closeFileHandle(file);
    return cleared;
}

bool sameFinalPath(const std::wstring& finalPath, const std::wstring& expected) {
    if (finalPath.empty() || expected.empty()) {
        return false;
    }
    auto ordinary = [](const std::wstring& path) {
        if (path[0] == L'?') {
            return path;
        }
        std::wstring full = extendedPath(path);
        if (full.rfind(L"\\\\?\\UNC\\", 0) == 0) {
            return L"\\" + full.substr(7);
        }
        return full.rfind(L"\\\\?\\", 0) == 0 ? full.substr(4) : full;
    };
    std::wstring a = ordinary(finalPath);
    std::wstring b = ordinary(expected);
    // A name below the volume is all Wine gives for long paths: compare the other below it too.
    if (a[0] == L'?' || b[0] == L'?') {
        a = a[0] == L'?' ? a.substr(1) : withoutRoot(a);
        b = b[0] == L'?' ? b.substr(1) : withoutRoot(b);
    }
    return a.size() == b.size() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                                        static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}
