#pragma once
// The one way the updater calls the file system. Every wrapper:
// - hands Windows the extended form of a full path ("\\?\C:\...", "\\?\UNC\server\share\..."),
//   so no length limit applies; callers, logs and failure details keep the ordinary form;
// - waits according to the cause when a rename, delete, hard link or copy is refused: a file
//   another program holds (a sharing or lock violation, or a denial while someone has the file
//   open or it waits to be deleted, or has a file below a folder being renamed open) is retried
//   with a short back-off for a bounded time and the wait is logged once; a denial that a second
//   look finds nobody behind (no write access to the folder, a share or filter refusing hard
//   links) fails at once, logged as such;
// - in test builds counts itself (frame/file_call_counts.h) and can refuse what Windows refuses
//   and Wine allows (frame/strict_file_calls.h).
// Results and last errors are those of the Win32 call each one wraps.
#include <windows.h>

#include <cstdint>
#include <string>

#include "frame/paths.h"

// How long one call waits for a file held by another program before it fails as it would have.
// A scanner that is handed a freshly written large file (app.asar, the executable) reads it
// whole before letting go: seconds on a slow disk, which other updaters meet by retrying their
// final swap for 10 to 30 s. 15 s leaves such a scan room several times over.
inline constexpr DWORD heldFileWaitMs = 15000;
// All waits for held files of one apply together, and again of the road back after a failed
// one: beyond it a held file fails at once, so no update keeps the user waiting without a
// window for long, however many files a scanner touches.
inline constexpr DWORD heldFileBudgetMs = 60000;
// heldFileBudgetMs, or what a test build is told to use instead.
DWORD heldFileBudgetOfARun();
// A denial nobody is behind fails within this: the call is tried, and its files looked at, a few
// more times first, for a holder that had the file open for a moment only.
inline constexpr DWORD deniedFileLookMs = 100;

// A fresh budget of waits for held files while one lives on a thread (the apply, the road back);
// the budget before it is back afterwards. Outside any, the process has one budget.
struct HeldFileBudget {
    explicit HeldFileBudget(DWORD budgetMs = heldFileBudgetOfARun());
    ~HeldFileBudget();
    HeldFileBudget(const HeldFileBudget&) = delete;
    HeldFileBudget& operator=(const HeldFileBudget&) = delete;
    ULONGLONG previous;
};

HANDLE openPath(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                SECURITY_ATTRIBUTES* security = nullptr);
// Counted CloseHandle for handles of openPath.
void closeFileHandle(HANDLE handle);

// Owns a handle of openPath; closes it (counted) on every path.
struct OwnedFile {
    HANDLE value = INVALID_HANDLE_VALUE;
    OwnedFile() = default;
    explicit OwnedFile(HANDLE handle) : value(handle) {}
    OwnedFile(OwnedFile&& other) noexcept : value(other.value) { other.value = INVALID_HANDLE_VALUE; }
    OwnedFile& operator=(OwnedFile&& other) noexcept {
        if (this != &other) {
            closeFileHandle(value);
            value = other.value;
            other.value = INVALID_HANDLE_VALUE;
        }
        return *this;
    }
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;
    ~OwnedFile() { closeFileHandle(value); }
    bool valid() const { return value != nullptr && value != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return value; }
};

DWORD pathAttributes(const std::wstring& path);
bool pathAttributesEx(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data);
bool setPathAttributes(const std::wstring& path, DWORD attributes);

// MoveFileExW; with MOVEFILE_REPLACE_EXISTING a read-only destination inside the installation
// gets its attribute cleared (see clearReadOnly) and the move is tried again.
bool movePath(const std::wstring& from, const std::wstring& to, DWORD flags);
// DeleteFileW; a read-only file gets its attribute cleared (see clearReadOnly) first.
bool deleteFilePath(const std::wstring& path);
bool removeDirectoryPath(const std::wstring& path);
bool createDirectoryPath(const std::wstring& path);
bool createHardLinkPath(const std::wstring& link, const std::wstring& existing);
// CopyFileW; a read-only destination is handled as for movePath.
bool copyFilePath(const std::wstring& from, const std::wstring& to, bool failIfExists);

// Files up to this size are worth copying by copyFileIntoPlace: a few calls where CopyFileW and a
// move make many, and their cost per file is what a tree of small files spends its time on.
inline constexpr std::uint64_t smallCopyBytes = 1u << 20;
// A copy of from that never has the name to unless it is whole: written at partial (a leftover
// there is overwritten) through one handle that, once every byte is in, renames it to `to`,
// never over a file there. Written through, as a move with MOVEFILE_WRITE_THROUGH is, and the
// content with it. The times and attributes are from's, read-only aside. Waits for a held file as
// copyFilePath does. A failed copy leaves nothing at partial; one cut by a crash is left there,
// never at `to`. Crash points: "copy" of partial before it, "move" of `to` before the rename.
bool copyFileIntoPlace(const std::wstring& from, const std::wstring& partial, const std::wstring& to);

// GetFileInformationByHandleEx of a directory handle: a batch of entries with their file ids.
bool directoryEntriesBatch(HANDLE directory, void* buffer, DWORD size);
bool fileInformation(HANDLE file, BY_HANDLE_FILE_INFORMATION& information);
// The volume serial number and 128-bit file id of an open file (FileIdInfo).
bool fileIdInformation(HANDLE file, FILE_ID_INFO& information);
bool diskFreeSpace(const std::wstring& directory, ULARGE_INTEGER& available);

// The full path the handle's file really has, in the ordinary form (links resolved); empty when
// it cannot be read. One query for any length (Wine's own call gives up on long paths, where the
// name relative to the volume is used instead).
std::wstring finalPathOfHandle(HANDLE file, DWORD& error);

// Whether a path of finalPathOfHandle is expected (an ordinary full path), letters compared as
// the file system does; a name below the volume is compared below the volume.
bool sameFinalPath(const std::wstring& finalPath, const std::wstring& expected);

// Clears the read-only attribute of path, a file of the installation, unless path leads elsewhere
// (a link): an attribute is never changed on a file outside. True when the attribute is clear.
bool clearReadOnly(const std::wstring& path);

// While one lives on a thread, its calls fail at once on a held file instead of waiting: for
// removals that are best effort (leftovers of a finished or failed update, which a later run
// removes), where a wait only keeps the user waiting.
struct HeldFilesNotWaitedFor {
    HeldFilesNotWaitedFor();
    ~HeldFilesNotWaitedFor();
    HeldFilesNotWaitedFor(const HeldFilesNotWaitedFor&) = delete;
    HeldFilesNotWaitedFor& operator=(const HeldFilesNotWaitedFor&) = delete;
    bool previous;
};

