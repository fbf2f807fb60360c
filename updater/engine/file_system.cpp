#include "engine/file_system.h"

#include "frame/crash_point.h"
#include "frame/handle.h"
#include "frame/paths.h"

namespace {

struct UniqueFindHandle {
    HANDLE value = INVALID_HANDLE_VALUE;
    explicit UniqueFindHandle(HANDLE handle) : value(handle) {}
    UniqueFindHandle(const UniqueFindHandle&) = delete;
    UniqueFindHandle& operator=(const UniqueFindHandle&) = delete;
    ~UniqueFindHandle() {
        if (value != INVALID_HANDLE_VALUE) {
            DWORD lastError = GetLastError();
            FindClose(value);
            SetLastError(lastError);
        }
    }
};

struct DirectoryEntry {
    std::wstring name;
    DWORD attributes = 0;
};

bool isDotEntry(const wchar_t* name) {
    return (name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0');
}

// All entries of a directory, read before the caller changes anything in it.
DWORD readDirectory(const std::wstring& directory, std::vector<DirectoryEntry>& entries) {
    entries.clear();
    WIN32_FIND_DATAW data{};
    UniqueFindHandle find(FindFirstFileExW(joinPath(directory, L"*").c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (find.value == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // No match at all happens only for an empty directory without dot entries.
        if (error == ERROR_FILE_NOT_FOUND && inspectPath(directory).kind == PathKind::directory) {
            return 0;
        }
        return error == 0 ? ERROR_PATH_NOT_FOUND : error;
    }
    for (;;) {
        if (!isDotEntry(data.cFileName)) {
            entries.push_back(DirectoryEntry{data.cFileName, data.dwFileAttributes});
        }
        if (!FindNextFileW(find.value, &data)) {
            DWORD error = GetLastError();
            return error == ERROR_NO_MORE_FILES ? 0 : error;
        }
    }
}

bool isEnterableDirectory(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Removes one entry that is not entered: a file, or a link of either kind.
DWORD removeSingleEntry(const std::wstring& path, DWORD attributes) {
    crashPoint(L"remove", path);
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str())
                                                            : DeleteFileW(path.c_str());
    if (removed) {
        return 0;
    }
    DWORD error = GetLastError();
    return isNotFoundError(error) ? 0 : error;
}

std::optional<std::wstring> finalPathOf(const std::wstring& path, DWORD& error) {
    UniqueHandle handle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
        error = GetLastError();
        return std::nullopt;
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            error = GetLastError();
            return std::nullopt;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(length + 1);
    }
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        return L"\\" + buffer.substr(7);
    }
    if (buffer.rfind(L"\\\\?\\", 0) == 0) {
        return buffer.substr(4);
    }
    return buffer;
}

// A file that resolves to another place although the system does not mark it as a link (a
// host link under Wine): deleting it could delete what it leads to, so it is left alone.
// directoryPath is the directory's own final path, resolved once per directory.
bool leadsElsewhere(const std::optional<std::wstring>& directoryPath, const std::wstring& directory,
                    const std::wstring& name) {
    DWORD error = 0;
    std::optional<std::wstring> entryPath = finalPathOf(joinPath(directory, name), error);
    return directoryPath && entryPath &&
           !namesEqualIgnoringCase(*entryPath, joinPath(*directoryPath, name));
}

std::vector<std::wstring> componentsOf(const std::wstring& path) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    // A UNC root keeps its leading separators in the first component.
    if (path.rfind(L"\\\\", 0) == 0) {
        size_t end = path.find_first_of(L"\\/", 2);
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
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) {
        if (!(attributes.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                info.kind = PathKind::directory;
            } else {
                info.kind = PathKind::regularFile;
                info.size = (static_cast<std::uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
            }
            return info;
        }
    } else if (isNotFoundError(GetLastError())) {
        info.error = GetLastError();
        info.kind = PathKind::missing;
        return info;
    }
    UniqueHandle handle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
        info.error = GetLastError();
        info.kind = isNotFoundError(info.error) ? PathKind::missing : PathKind::unknown;
        return info;
    }
    BY_HANDLE_FILE_INFORMATION data{};
    if (!GetFileInformationByHandle(handle.get(), &data)) {
        info.error = GetLastError();
        info.kind = PathKind::unknown;
        return info;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        info.kind = PathKind::directory;
    } else {
        info.kind = PathKind::regularFile;
        info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return info;
}

DWORD createDirectoryTree(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return 0;
    }
    std::wstring current = path;
    while (current.size() > 3 && (current.back() == L'\\' || current.back() == L'/')) {
        current.pop_back();
    }
    std::vector<std::wstring> missing;
    for (;;) {
        PathInfo info = inspectPath(current);
        if (info.kind == PathKind::directory) {
            break;
        }
        if (info.kind == PathKind::regularFile) {
            return ERROR_ALREADY_EXISTS;
        }
        if (info.kind == PathKind::unknown) {
            return info.error;
        }
        missing.push_back(current);
        std::wstring parent = parentPath(current);
        if (parent.empty() || parent == current || (parent.size() == 2 && parent[1] == L':')) {
            break;
        }
        current = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        crashPoint(L"create-directory", *it);
        if (!CreateDirectoryW(it->c_str(), nullptr)) {
            DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS || inspectPath(*it).kind != PathKind::directory) {
                return error;
            }
        }
    }
    return 0;
}

DWORD removeRecursively(const std::wstring& path) {
    DWORD rootAttributes = GetFileAttributesW(path.c_str());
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
        std::optional<std::optional<std::wstring>> finalPath;  // resolved at its first file
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{path, rootAttributes, {}, 0, std::nullopt});
    if (DWORD error = readDirectory(path, stack.back().entries)) {
        return error;
    }
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.entries.size()) {
            if (DWORD error = removeSingleEntry(top.directory, top.attributes | FILE_ATTRIBUTE_DIRECTORY)) {
                return error;
            }
            stack.pop_back();
            continue;
        }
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
        if (!(entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            if (!top.finalPath) {
                DWORD error = 0;
                top.finalPath = finalPathOf(top.directory, error);
            }
            if (leadsElsewhere(*top.finalPath, top.directory, entry.name)) {
                return ERROR_CANT_RESOLVE_FILENAME;
            }
        }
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
            }
        } else if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            Frame frame{child, {}, 0};
            if (DWORD error = readDirectory(child, frame.entries)) {
                walk.error = error;
                return walk;
            }
            stack.push_back(std::move(frame));
        } else {
            walk.files.push_back(std::move(child));
        }
    }
    walk.completed = true;
    return walk;
}

std::optional<std::wstring> weaklyCanonicalPath(const std::wstring& path) {
    std::wstring existing = path;
    std::vector<std::wstring> tail;
    for (;;) {
        DWORD error = 0;
        if (std::optional<std::wstring> resolved = finalPathOf(existing, error)) {
            std::wstring result = *resolved;
            for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
                if (*it == L".") {
                    continue;
                }
                if (*it == L"..") {
                    result = parentPath(result);
                    continue;
                }
                result = joinPath(result, *it);
            }
            return result;
        }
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
    std::vector<std::wstring> pathParts = componentsOf(*canonicalPath);
    std::vector<std::wstring> baseParts = componentsOf(canonicalBase);
    if (pathParts.empty() || baseParts.empty() || !namesEqualIgnoringCase(pathParts[0], baseParts[0])) {
        return std::wstring();
    }
    size_t common = 0;
    while (common < pathParts.size() && common < baseParts.size() &&
           namesEqualIgnoringCase(pathParts[common], baseParts[common])) {
        ++common;
    }
    std::wstring result;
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
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

bool isAbsolutePath(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) {
        wchar_t drive = path[0];
        return (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
    }
    return path.size() > 2 && path[0] == L'\\' && path[1] == L'\\';
}
