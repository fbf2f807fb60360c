#pragma once
// File-system queries and changes the update engine shares: path kinds with links followed,
// directory trees, recursive walks and removals, and canonical relative paths.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/folder_walk.h"
#include "frame/paths.h"

// `unknown` is an OS error outside the not-found family: the caller cannot tell what is there
// and must not act as if nothing were.
enum class PathKind { missing, regularFile, directory, unknown };

struct PathInfo {
    PathKind kind = PathKind::missing;
    std::uint64_t size = 0;
    DWORD error = 0;  // set for missing and unknown
};

// Windows errors 2, 3, 53, 64, 123 and 267.
bool isNotFoundError(DWORD error);

// What is at path, links followed.
PathInfo inspectPath(const std::wstring& path);

inline bool isRegularFile(const std::wstring& path) {
    return inspectPath(path).kind == PathKind::regularFile;
}
inline bool nothingExistsAt(const std::wstring& path) {
    return inspectPath(path).kind == PathKind::missing;
}

// Makes one folder for createFolderTree: 0 when it is there now (made says whether this call
// made it), else the OS error.
DWORD makeFolder(const std::wstring& path, bool& made);

// Creates path and every missing parent. 0 on success, else the OS error. The one to use for a
// folder the program needs; the replacement's ensureFolder asks its cached listings instead of
// the disk.
DWORD createDirectoryTree(const std::wstring& path);

// Creates every missing directory of path (path itself included). True when it exists after.
// For the state file; a directory reached through a link counts as there.
bool createDirectories(const std::wstring& path);

// A copy that never appears cut short under its destination's name: made at destination + ".next"
// and moved over the destination whole (replacing, written through). On failure, failedStep says
// which of the two calls failed and error holds its GetLastError().
enum class WholeCopyStep { none, copy, move };
struct WholeCopy {
    WholeCopyStep failedStep = WholeCopyStep::none;
    DWORD error = 0;
    bool ok() const { return failedStep == WholeCopyStep::none; }
};
WholeCopy copyInWhole(const std::wstring& source, const std::wstring& destination);
// The first half of copyInWhole: the copy at destination + ".next", nothing left there when it
// fails. 0 or the copy's OS error.
DWORD copyBesideAsNext(const std::wstring& source, const std::wstring& destination);

// Removes whatever is at path, a directory with everything in it; links are removed, never
// followed. 0 when nothing is left (also when nothing was there), else the first OS error.
DWORD removeRecursively(const std::wstring& path);

// One entry of a directory listing, as the listing reports it (links not followed).
struct DirectoryEntry {
    std::wstring name;
    DWORD attributes = 0;
    std::uint64_t fileId = 0;     // the same for two hard links of one file
    std::uint64_t size = 0;
    std::uint64_t lastWrite = 0;  // FILETIME ticks
};

struct DirectoryWalk {
    bool opened = false;     // false: the root could not be opened for the walk
    bool completed = false;  // false: the walk stopped early on an error
    DWORD error = 0;
    std::vector<std::wstring> files;     // regular files, full paths, in walk order
    std::vector<DirectoryEntry> entries;  // what the listing said of each file, same order
    std::vector<std::wstring> directories;  // the root and every folder entered, parents first
    std::vector<std::wstring> links;  // links not entered: to folders, or leading nowhere readable
};

// The entries of one directory (without "." and ".."); nullopt with the OS error when it cannot
// be listed.
std::optional<std::vector<DirectoryEntry>> listDirectory(const std::wstring& directory, DWORD& error);

// Depth-first walk of root listing every regular file; an entry whose type cannot be read is
// left out, and directories reached through links are not entered.
DirectoryWalk listRegularFiles(const std::wstring& root);

// Path made canonical as far as it exists (links resolved, "\\?\" prefix dropped); nullopt
// when no part of it can be resolved.
std::optional<std::wstring> weaklyCanonicalPath(const std::wstring& path);

// The usual relative-path operation: both paths made canonical, then the lexical difference
// ("..\" steps where path leaves base). nullopt when either cannot be made canonical; empty when
// the two are the same or lie on different roots.
std::optional<std::wstring> relativePath(const std::wstring& path, const std::wstring& base);

// The same against a base already made canonical (one resolution per walk instead of per file).
std::optional<std::wstring> relativePathFromCanonicalBase(const std::wstring& path, const std::wstring& canonicalBase);

// The relative-path step alone, on two paths already canonical.
std::wstring lexicalRelativePath(const std::wstring& path, const std::wstring& base);

// Case-insensitive comparison of names the way the file system compares them (the one to use for
// paths; paths.h's pathsEqualIgnoringCase folds ASCII only).
bool namesEqualIgnoringCase(const std::wstring& a, const std::wstring& b);

// True for a full path: a drive letter with a separator after the colon, or a UNC path.
bool isAbsolutePath(const std::wstring& path);
