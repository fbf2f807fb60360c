#pragma once
// Test builds only: what Windows refuses and Wine allows, so that tests under Wine meet the
// refusals the program meets on Windows. With TARNIX_TEST_STRICT_FILES=1 the file calls refuse a
// path of windowsPathLimit characters or more (windowsDirectoryLimit for a new directory) that
// is not in the extended form, a delete of, a move onto or a copy onto a read-only file, and a
// move of a folder with a file below it open; and their listings mark a host link to a file as
// the reparse point Windows shows. With TARNIX_TEST_REFUSE_HARD_LINKS=1 every hard
// link is denied, as on a share or behind a filter that refuses them. A release build has none
// of it: every test below is false there.
//
// Each takes the form handed to Windows and, when it refuses, sets the last error Windows gives.
#include <windows.h>

#include <cstddef>
#include <string>

inline constexpr size_t windowsPathLimit = 260;
// CreateDirectoryW leaves room for an 8.3 file name in the new directory.
inline constexpr size_t windowsDirectoryLimit = 248;

#if TARNIX_CRASH_POINTS

// A long path outside the extended form: ERROR_FILENAME_EXCED_RANGE.
bool refusedForLength(const std::wstring& handed, size_t limit);
// A read-only file to delete or replace: ERROR_ACCESS_DENIED.
bool refusedAsReadOnly(const std::wstring& handed);
// A folder to rename with a file below it open: ERROR_ACCESS_DENIED.
bool refusedForOpenFileBelow(const std::wstring& handed);
bool hardLinksRefusedForTest();
// A listing batch of directory as Windows would give it: Wine lists a host link to a file as a
// plain file with the target's attributes and id, Windows lists every symbolic link as a reparse
// point. Such entries of batch (FileIdBothDirectoryInfo) are marked as reparse points.
void markHostFileLinks(HANDLE directory, void* batch);
// A delete of such a link: Windows removes the link, Wine deletes what it leads to. Refused with
// ERROR_CANT_RESOLVE_FILENAME, so that a test never loses a file outside what it removes.
bool refusedAsHostFileLink(const std::wstring& handed);

#else

inline constexpr bool refusedForLength(const std::wstring&, size_t) {
    return false;
}
inline constexpr bool refusedAsReadOnly(const std::wstring&) {
    return false;
}
inline constexpr bool refusedForOpenFileBelow(const std::wstring&) {
    return false;
}
inline constexpr bool hardLinksRefusedForTest() {
    return false;
}
inline void markHostFileLinks(HANDLE, void*) {}
inline constexpr bool refusedAsHostFileLink(const std::wstring&) {
    return false;
}

#endif
