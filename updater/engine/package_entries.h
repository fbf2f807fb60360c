#pragma once
// A package's entries as 7za.exe lists them (`l -slt`), the rules every entry must meet before
// anything is extracted, and the comparison of the staged tree with that list afterwards. 7-Zip
// renames what Windows cannot hold (a drive becomes "C_", "CON" becomes "_CON", "trail." and
// "trail " both "trail_") and drops roots and ".." on its own; the installed tree would then not be
// the package's tree, so such a package is refused instead.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "frame/file_system.h"


struct PackageEntry {
    std::wstring path;  // as listed, components joined with a backslash
    bool folder = false;
    std::wstring kindDefect;  // empty for a plain file or folder, else what it is (a link, ...)
};

struct PackageListing {
    bool readable = false;  // the output was a listing, entry by entry
    std::vector<PackageEntry> entries;
};

// Parses the UTF-8 output of `7za.exe l -slt -ba -sccUTF-8`.
PackageListing parsePackageListing(const std::string& output);

struct EntryDefect {
    std::wstring entry;  // the first offending entry, as listed
    std::wstring rule;   // which rule it breaks
};

// The first entry, in listing order, that cannot be extracted under exactly its own name, or
// that is not a plain file or folder, or that takes a name the updater itself uses.
std::optional<EntryDefect> findEntryDefect(const std::vector<PackageEntry>& entries);

// The first difference between the staged tree (the walk of stagingDirectory) and the listing:
// a staged file or folder that was not listed, a link, or a listed entry not staged under exactly
// its name; entry is then its path relative to stagingDirectory.
std::optional<EntryDefect> findStagedTreeDifference(const std::wstring& stagingDirectory, const DirectoryWalk& walk,
                                                    const std::vector<PackageEntry>& entries);

// The whole output 7-Zip wrote to file (its standard output, shared file position); nullopt
// when it cannot be read or is larger than any real listing.
std::optional<std::string> readListingOutput(HANDLE file);
