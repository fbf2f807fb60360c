/*
 * Answers questions about paths from an in-memory cache of folder listings, keyed by upper-cased
 * path so that spellings differing in case share one listing. A lookup splits the path into folder
 * and file name, loads the folder's listing on first use and then searches it by folded name. The
 * cache doesn't watch the disk, so changes must be reported to it or the folder forgotten, or
 * later lookups answer from old data.
 */
#include "engine/directory_listings.h"

#include <windows.h>

#include "frame/paths.h"

std::wstring foldedName(const std::wstring& name) {
    if (name.empty()) {
        return name;
    }
    std::wstring folded(name.size(), L'\0');
    // The length is passed explicitly, so no terminator is counted or written. If the call fails
    // it returns 0, and the name is used unfolded.
    int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(), static_cast<int>(name.size()),
                               folded.data(), static_cast<int>(folded.size()), nullptr, nullptr, 0);
    return length == static_cast<int>(name.size()) ? folded : name;
}

DirectoryListings::Listing& DirectoryListings::listingOf(const std::wstring& folder) {
    const std::wstring key = foldedName(folder);
    auto found = folders.find(key);
    if (found != folders.end()) {
        return found->second;
    }
    Listing listing;
    // Below a folder this run made, what it did not record is not there: no need to ask.
    const std::wstring parent = parentPath(folder);
    if (!parent.empty() && parent != folder) {
        auto known = folders.find(foldedName(parent));
        // Example: after recordNewFolder of C:\a\b, a lookup of C:\a\b\c\d.txt finds b made and
        // without c, so c is cached as missing with no disk access.
        if (known != folders.end() && known->second.made &&
            !known->second.byName.contains(foldedName(fileNameOf(folder)))) {
            listing.error = ERROR_PATH_NOT_FOUND;
            return folders.emplace(key, std::move(listing)).first->second;
        }
    }
    if (std::optional<std::vector<DirectoryEntry>> entries = listDirectory(folder, listing.error)) {
        for (DirectoryEntry& entry : *entries) {
            std::wstring name = foldedName(entry.name);
            listing.byName.emplace(std::move(name), std::move(entry));
        }
    }
    // A failed listing is cached too, and its error is returned until the folder is forgotten or
    // recorded as new.
    return folders.emplace(key, std::move(listing)).first->second;
}

ListedPath DirectoryListings::find(const std::wstring& path) {
    ListedPath result;
    Listing& listing = listingOf(parentPath(path));
    if (listing.error != 0) {
        result.kind = isNotFoundError(listing.error) ? ListedKind::missing : ListedKind::unknown;
        result.error = listing.error;
        return result;
    }
    auto found = listing.byName.find(foldedName(fileNameOf(path)));
    // Missing with error 0 means the folder was listed without this name; a missing folder leaves
    // its error code in the result.
    if (found == listing.byName.end()) {
        return result;
    }
    result.entry = found->second;
    if (result.entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link counts by what it leads to.
        PathInfo info = inspectPath(path);
        result.kind = info.kind == PathKind::regularFile ? ListedKind::regularFile
                      : info.kind == PathKind::directory ? ListedKind::directory
                      : info.kind == PathKind::missing   ? ListedKind::missing
                                                         : ListedKind::unknown;
        result.error = info.error;
        return result;
    }
    result.kind = (result.entry.attributes & FILE_ATTRIBUTE_DIRECTORY) ? ListedKind::directory
                                                                       : ListedKind::regularFile;
    return result;
}

void DirectoryListings::record(const std::wstring& path, const std::optional<DirectoryEntry>& entry) {
    auto found = folders.find(foldedName(parentPath(path)));
    // An unlisted folder needs no update, as its first listing will read the disk.
    if (found == folders.end() || found->second.error != 0) {
        return;
    }
    const std::wstring name = foldedName(fileNameOf(path));
    if (entry) {
        found->second.byName[name] = *entry;
    } else {
        found->second.byName.erase(name);
    }
}

void DirectoryListings::forget(const std::wstring& folder) {
    // Listings of subfolders have their own keys and stay cached.
    folders.erase(foldedName(folder));
}

void DirectoryListings::recordNewFolder(const std::wstring& folder) {
    Listing listing;
    listing.made = true;
    // Assignment replaces an earlier listing, including one cached as missing, which record would
    // otherwise skip.
    folders[foldedName(folder)] = std::move(listing);
    DirectoryEntry entry;
    entry.name = fileNameOf(folder);
    entry.attributes = FILE_ATTRIBUTE_DIRECTORY;
    record(folder, entry);
}
