#include "frame/file_system.h"

#include "frame/crash_point.h"
#include "frame/file_calls.h"
#include "frame/handle.h"
#include "frame/paths.h"

namespace {

// A directory handle for listing, closed (and counted) on every path.
struct ListingHandle {
    HANDLE value = INVALID_HANDLE_VALUE;
    // Windows opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. The full sharing mode lets
    // others read, write or delete there while the listing is open.
    explicit ListingHandle(const std::wstring& directory)
        : value(openPath(directory, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS)) {}
    // Two copies would close the same handle twice.
    ListingHandle(const ListingHandle&) = delete;
    ListingHandle& operator=(const ListingHandle&) = delete;
    ~ListingHandle() { closeFileHandle(value); }
};

bool isDotName(const std::wstring& name) {
    return name == L"." || name == L"..";
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
std::uint64_t combined(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

// All entries of a directory, read in batches before the caller changes anything in it.
DWORD readDirectory(const std::wstring& directory, std::vector<DirectoryEntry>& entries) {
    // A failure in a later batch leaves the earlier entries here, so the list counts only when 0
    // is returned.
    entries.clear();
    ListingHandle listing(directory);
    if (listing.value == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // A folder that is not there is a path that leads nowhere, as for a search in it.
        return error == 0 || error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
    }
    // Static storage keeps 64 KB off the stack, and each thread has its own copy. The records hold
    // 64-bit fields, hence the alignment. Everything needed is copied out before the function
    // returns, so the next call may overwrite the buffer.
    alignas(8) static thread_local unsigned char buffer[64 * 1024];
    for (bool first = true;; first = false) {
        if (!directoryEntriesBatch(listing.value, buffer, sizeof buffer)) {
            DWORD error = GetLastError();
            // Running out of entries is the normal end of the loop and the one way to return
            // success.
            if (error == ERROR_NO_MORE_FILES) {
                return 0;
            }
            // A file where the folder should be cannot be listed: no folder is there.
            if (first && error == ERROR_INVALID_PARAMETER) {
                return ERROR_DIRECTORY;
            }
            return error == 0 ? ERROR_READ_FAULT : error;
        }
        // The records form a chain: NextEntryOffset counts bytes from the current record, and 0
        // marks the last one in the batch. A record at 0 with the value 120 leads to 120; if that
        // one says 112, the next is at 232.
        for (size_t offset = 0;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
            // FileNameLength is in bytes and the name has no terminator, so 10 bytes make 5
            // characters.
            std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (!isDotName(name)) {
                DirectoryEntry entry;
                entry.name = std::move(name);
                entry.attributes = info->FileAttributes;
                entry.fileId = static_cast<std::uint64_t>(info->FileId.QuadPart);
                entry.size = static_cast<std::uint64_t>(info->EndOfFile.QuadPart);
                entry.lastWrite = static_cast<std::uint64_t>(info->LastWriteTime.QuadPart);
                entries.push_back(std::move(entry));
            }
            if (info->NextEntryOffset == 0) {
                break;
            }
            offset += info->NextEntryOffset;
        }
    }
}

// Junctions and directory symlinks carry both attributes. Refusing them keeps a removal from
// descending into a folder that lies elsewhere.
bool isEnterableDirectory(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Removes one entry that is not entered: a file, or a link of either kind.
DWORD removeSingleEntry(const std::wstring& path, DWORD attributes) {
    crashPoint(L"remove", path);
    // A link to a directory is itself a directory entry and needs the directory call; that takes
    // away the link and leaves its target.
    bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? removeDirectoryPath(path) : deleteFilePath(path);
    if (removed) {
        return 0;
    }
    DWORD error = GetLastError();
    // An entry that vanished in the meantime is as good as removed.
    return isNotFoundError(error) ? 0 : error;
}

// The resolved path of what path names; empty (error set) when it cannot be opened or read.
std::wstring resolvedPath(const std::wstring& path, DWORD& error) {
    // Access 0 asks for no reading or writing, which is enough to query the path. The open follows
    // links, so the result names the target rather than the link.
    HANDLE handle = openPath(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return std::wstring();
    }
    std::wstring resolved = finalPathOfHandle(handle, error);
    closeFileHandle(handle);
    return resolved;
}

// Splits at either separator and drops empty pieces, so doubled or trailing separators change
// nothing: "C:\a\\b\" gives "C:", "a", "b".
std::vector<std::wstring> componentsOf(const std::wstring& path) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    // A UNC root keeps its leading separators in the first component.
    if (path.rfind(L"\\\\", 0) == 0) {
        size_t end = path.find_first_of(L"\\/", 2);
        // "\\srv\share\x" becomes "\\srv", "share", "x", so a server name cannot match a plain
        // folder of the same name.
        parts.push_back(path.substr(0, end));
        if (end == std::wstring::npos) {
            return parts;
        }
        start = end + 1;
    }
    while (start <= path.size()) {
        size_t end = path.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

}  // namespace

// Removal takes these errors as done, and weaklyCanonicalPath as a reason to try the parent.
// Anything else, such as access denied, must stay out, or an unreadable path would pass for an
// absent one.
bool isNotFoundError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_NETNAME_DELETED:
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
            return true;
        default:
            return false;
    }
}

PathInfo inspectPath(const std::wstring& path) {
    PathInfo info;
    // Without a reparse point the attributes are those of the entry itself: one query suffices.
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (pathAttributesEx(path, attributes)) {
        if (!(attributes.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                info.kind = PathKind::directory;
            } else {
                info.kind = PathKind::regularFile;
                info.size = combined(attributes.nFileSizeHigh, attributes.nFileSizeLow);
            }
            return info;
        }
    } else if (isNotFoundError(GetLastError())) {
        // isNotFoundError calls no Windows function, so this second read still returns the same
        // error.
        info.error = GetLastError();
        info.kind = PathKind::missing;
        return info;
    }
    // Reached for a reparse point, or when the query failed for a reason other than absence. The
    // open follows links, so the data below describes the target, and a link whose target is gone
    // counts as missing.
    UniqueHandle handle(openPath(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS));
    if (!handle.valid()) {
        info.error = GetLastError();
        info.kind = isNotFoundError(info.error) ? PathKind::missing : PathKind::unknown;
        return info;
    }
    BY_HANDLE_FILE_INFORMATION data{};
    bool read = fileInformation(handle.get(), data);
    // Saved before the close, which may change the last error.
    DWORD error = GetLastError();
    // release gives up ownership first, so the destructor does not close the handle again.
    closeFileHandle(handle.release());
    if (!read) {
        info.error = error;
        info.kind = PathKind::unknown;
        return info;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        info.kind = PathKind::directory;
    } else {
        info.kind = PathKind::regularFile;
        info.size = combined(data.nFileSizeHigh, data.nFileSizeLow);
    }
    return info;
}

DWORD copyBesideAsNext(const std::wstring& source, const std::wstring& destination) {
    const std::wstring next = destination + L".next";
    crashPoint(L"copy", next, source);
    DWORD error = diskFullPoint(L"copy", next, source);
    if (error == 0 && copyFilePath(source, next, false)) {
        return 0;
    }
    // CopyFileW may leave what it wrote before the disk filled up; that room is needed back.
    error = error != 0 ? error : GetLastError();
    deleteFilePath(next);
    return error;
}

WholeCopy copyInWhole(const std::wstring& source, const std::wstring& destination) {
    const std::wstring next = destination + L".next";
    if (DWORD error = copyBesideAsNext(source, destination)) {
        return WholeCopy{WholeCopyStep::copy, error};
    }
    crashPoint(L"move", destination);
    if (!movePath(next, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return WholeCopy{WholeCopyStep::move, GetLastError()};
    }
    return WholeCopy{};
}

DWORD makeFolder(const std::wstring& path, bool& made) {
    made = createDirectoryPath(path);
    if (made) {
        return 0;
    }
    DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS && inspectPath(path).kind == PathKind::directory ? 0 : error;
}

DWORD createDirectoryTree(const std::wstring& path) {
    DWORD attributes = pathAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return 0;
    }
    std::wstring current = path;
    while (current.size() > 3 && (current.back() == L'\\' || current.back() == L'/')) {
        current.pop_back();
    }
    return createFolderTree(
        current,
        [](const std::wstring& path, DWORD& error) {
            PathInfo info = inspectPath(path);
            error = info.error;
            return folderStateOf(info.kind);
        },
        makeFolder);
}

bool createDirectories(const std::wstring& path) {
    std::wstring current = path;
    while (current.size() > 1 && (current.back() == L'\\' || current.back() == L'/') &&
           current[current.size() - 2] != L':') {
        current.pop_back();
    }
    if (current.empty()) {
        return true;
    }
    // Anything but a directory counts as missing: making it then fails.
    const auto isDirectory = [](const std::wstring& path) {
        DWORD attributes = pathAttributes(path);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    };
    return createFolderTree(
               current,
               [&isDirectory](const std::wstring& path, DWORD&) {
                   return isDirectory(path) ? FolderState::directory : FolderState::missing;
               },
               [&isDirectory](const std::wstring& path, bool& made) -> DWORD {
                   made = createDirectoryPath(path);
                   return made || isDirectory(path) ? 0 : ERROR_PATH_NOT_FOUND;
               }) == 0;
}

DWORD removeRecursively(const std::wstring& path) {
    DWORD rootAttributes = pathAttributes(path);
    if (rootAttributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        return isNotFoundError(error) ? 0 : error;
    }
    if (!isEnterableDirectory(rootAttributes)) {
        return removeSingleEntry(path, rootAttributes);
    }

    // Post-order without recursion: a hostile package may nest thousands of folders.
    struct Frame {
        std::wstring directory;
        DWORD attributes = 0;
        std::vector<DirectoryEntry> entries;
        size_t next = 0;
        // nullopt means not resolved yet, while an empty string means resolving failed. Keeping
        // the result saves one resolution per further file in the folder.
        std::optional<std::wstring> finalPath;  // resolved at its first file
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{path, rootAttributes, {}, 0, std::nullopt});
    if (DWORD error = readDirectory(path, stack.back().entries)) {
        return error;
    }
    while (!stack.empty()) {
        // This reference dies when the stack grows, so the loop goes straight to its next turn
        // after a push.
        Frame& top = stack.back();
        // A folder is removed once all its entries are dealt with. With "b" (holding "x") and "y"
        // in "a", the order is x, b, y, a.
        if (top.next == top.entries.size()) {
            if (DWORD error = removeSingleEntry(top.directory, top.attributes | FILE_ATTRIBUTE_DIRECTORY)) {
                return error;
            }
            stack.pop_back();
            continue;
        }
        // The index moves on before the entry is handled, so every continue below leads to the
        // next entry.
        const DirectoryEntry& entry = top.entries[top.next++];
        std::wstring child = joinPath(top.directory, entry.name);
        if (isEnterableDirectory(entry.attributes)) {
            Frame frame{child, entry.attributes, {}, 0, std::nullopt};
            if (DWORD error = readDirectory(child, frame.entries)) {
                return error;
            }
            stack.push_back(std::move(frame));
            continue;
        }
        // Wine deletes what a host link to a file leads to (and does not mark it as a link), so
        // a file that resolves anywhere but its own place is left alone.
        if (!(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (!top.finalPath) {
                DWORD error = 0;
                top.finalPath = resolvedPath(top.directory, error);
            }
            DWORD error = 0;
            const std::wstring resolved = resolvedPath(child, error);
            // The file must resolve to its folder's final path plus its own name. In a folder
            // resolving to "C:\t", entry "x" must give "C:\t\x"; if it gives "D:\y", the removal
            // stops with an error and the file stays.
            if (top.finalPath->empty() || resolved.empty() ||
                !sameFinalPath(resolved, joinPath(*top.finalPath, entry.name))) {
                // A file that disappeared after the listing needs no removal.
                if (resolved.empty() && isNotFoundError(error)) {
                    continue;
                }
                return ERROR_CANT_RESOLVE_FILENAME;
            }
        }
        // Links of both kinds arrive here without the check above, since removing one does not
        // touch its target.
        if (DWORD error = removeSingleEntry(child, entry.attributes)) {
            return error;
        }
    }
    return 0;
}

DirectoryWalk listRegularFiles(const std::wstring& root) {
    DirectoryWalk walk;
    struct Frame {
        std::wstring directory;
        std::vector<DirectoryEntry> entries;
        size_t next = 0;
    };
    std::vector<Frame> stack(1);
    stack.back().directory = root;
    if (DWORD error = readDirectory(root, stack.back().entries)) {
        walk.error = error;
        return walk;
    }
    walk.opened = true;
    walk.directories.push_back(root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        const DirectoryEntry& entry = top.entries[top.next++];
        std::wstring child = joinPath(top.directory, entry.name);
        if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // A link counts by what it leads to; linked folders are not entered.
            if (inspectPath(child).kind == PathKind::regularFile) {
                walk.files.push_back(std::move(child));
                walk.entries.push_back(entry);
            } else {
                walk.links.push_back(std::move(child));
            }
        } else if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            Frame frame{child, {}, 0};
            if (DWORD error = readDirectory(child, frame.entries)) {
                walk.error = error;
                return walk;
            }
            walk.directories.push_back(child);
            stack.push_back(std::move(frame));
        } else {
            walk.files.push_back(std::move(child));
            walk.entries.push_back(entry);
        }
    }
    walk.completed = true;
    return walk;
}

std::optional<std::vector<DirectoryEntry>> listDirectory(const std::wstring& directory, DWORD& error) {
    std::vector<DirectoryEntry> entries;
    // Sets error to 0 on success, so an empty folder gives an empty list and not nullopt.
    error = readDirectory(directory, entries);
    if (error != 0) {
        return std::nullopt;
    }
    return entries;
}

std::optional<std::wstring> weaklyCanonicalPath(const std::wstring& path) {
    std::wstring existing = path;
    std::vector<std::wstring> tail;
    // Tries the whole path, then drops one name per turn until something resolves. If "C:\link"
    // leads to "D:\data" and "new" does not exist, "C:\link\new\f" puts "f" and "new" in tail and
    // gives "D:\data\new\f".
    for (;;) {
        DWORD error = 0;
        std::wstring resolved = resolvedPath(existing, error);
        if (!resolved.empty()) {
            std::wstring result = resolved;
            // Names were collected last first, so they are put back in reverse.
            for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
                if (*it == L".") {
                    continue;
                }
                // Applied to the resolved path, so it steps up from a link's target and not from
                // the folder holding the link.
                if (*it == L"..") {
                    result = parentPath(result);
                    continue;
                }
                result = joinPath(result, *it);
            }
            return result;
        }
        // Climbing past a part that exists but cannot be read would return a path with a possible
        // link left unresolved.
        if (!isNotFoundError(error)) {
            return std::nullopt;
        }
        std::wstring parent = parentPath(existing);
        if (parent.empty() || parent == existing) {
            return std::nullopt;
        }
        tail.push_back(fileNameOf(existing));
        existing = parent;
    }
}

std::optional<std::wstring> relativePath(const std::wstring& path, const std::wstring& base) {
    std::optional<std::wstring> canonicalBase = weaklyCanonicalPath(base);
    if (!canonicalBase) {
        return std::nullopt;
    }
    return relativePathFromCanonicalBase(path, *canonicalBase);
}

std::optional<std::wstring> relativePathFromCanonicalBase(const std::wstring& path, const std::wstring& canonicalBase) {
    std::optional<std::wstring> canonicalPath = weaklyCanonicalPath(path);
    if (!canonicalPath) {
        return std::nullopt;
    }
    // The comparison is purely textual, so a base that is not canonical would give wrong steps.
    return lexicalRelativePath(*canonicalPath, canonicalBase);
}

std::wstring lexicalRelativePath(const std::wstring& path, const std::wstring& base) {
    // Both in the same form: a name below the volume drops the other's root as well.
    const bool belowVolume = (!path.empty() && path[0] == L'?') || (!base.empty() && base[0] == L'?');
    // If either path starts with "?", that character is dropped from it and a drive prefix from
    // the other. "?\dir\a" and "C:\dir" become "\dir\a" and "\dir", which leaves "a".
    auto comparable = [&](const std::wstring& value) {
        if (!belowVolume) {
            return value;
        }
        if (!value.empty() && value[0] == L'?') {
            return value.substr(1);
        }
        if (value.size() >= 2 && value[1] == L':') {
            return value.substr(2);
        }
        return value;
    };
    std::vector<std::wstring> pathParts = componentsOf(comparable(path));
    std::vector<std::wstring> baseParts = componentsOf(comparable(base));
    // Different roots have no relative path between them. The test is skipped when the roots were
    // dropped above, because the first parts are then ordinary folder names.
    if (!belowVolume &&
        (pathParts.empty() || baseParts.empty() || !namesEqualIgnoringCase(pathParts[0], baseParts[0]))) {
        return std::wstring();
    }
    size_t common = 0;
    while (common < pathParts.size() && common < baseParts.size() &&
           namesEqualIgnoringCase(pathParts[common], baseParts[common])) {
        ++common;
    }
    std::wstring result;
    // One step up for each base part that is not shared, then down the rest of path. From base
    // "C:\a\b\c" to "C:\a\x\f" two parts are shared, giving "..\..\x\f".
    for (size_t i = common; i < baseParts.size(); ++i) {
        result = joinPath(result, L"..");
    }
    for (size_t i = common; i < pathParts.size(); ++i) {
        result = joinPath(result, pathParts[i]);
    }
    return result;
}

bool namesEqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.empty() || b.empty()) {
        return a.empty() && b.empty();
    }
    // An ordinal comparison does not depend on the user's locale. A failed call returns 0, which
    // is not CSTR_EQUAL, so the names then count as different.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// "C:\" passes, but "C:x" does not, as it depends on the drive's current directory. The UNC form
// needs two backslashes and at least one more character; forward slashes do not count there.
bool isAbsolutePath(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) {
        wchar_t drive = path[0];
        return (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
    }
    return path.size() > 2 && path[0] == L'\\' && path[1] == L'\\';
}
