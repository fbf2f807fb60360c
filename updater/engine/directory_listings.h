#pragma once
// What one replacement or restore knows of the folders it works in: each folder is listed once
// (one batch call for many entries) and its files are looked up by name afterwards, instead of
// asking the file system about every file on its own.
#include <optional>
#include <string>
#include <unordered_map>

#include "frame/file_system.h"

enum class ListedKind { missing, regularFile, directory, unknown };

struct ListedPath {
    ListedKind kind = ListedKind::missing;
    DWORD error = 0;  // for unknown
    DirectoryEntry entry;
};

struct DirectoryListings {
    struct Listing {
        DWORD error = 0;  // 0: listed; a not-found error: the folder is missing
        bool made = false;  // made by this run: every entry since is one it recorded
        std::unordered_map<std::wstring, DirectoryEntry> byName;  // names folded to upper case
    };
    std::unordered_map<std::wstring, Listing> folders;  // folded folder path -> its listing

    // What is at path (links followed, as inspectPath does), from its folder's listing.
    ListedPath find(const std::wstring& path);
    // A change made by this run: path now holds entry, or (nullopt) nothing.
    void record(const std::wstring& path, const std::optional<DirectoryEntry>& entry);
    // A folder this run made: known to exist and to be empty.
    void recordNewFolder(const std::wstring& folder);
    // What was listed of folder may be out of date: it is listed again when next asked.
    void forget(const std::wstring& folder);

private:
    Listing& listingOf(const std::wstring& folder);
};

// The name as the file system compares it (letters folded to upper case).
std::wstring foldedName(const std::wstring& name);
