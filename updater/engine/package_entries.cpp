/*
 * Reads 7-Zip's listing of a package, names the first entry whose path or kind breaks a rule, and
 * compares an unpacked tree with that listing. Data runs from the raw bytes of readListingOutput
 * through parsePackageListing, which turns them into entries with backslash paths, to
 * findEntryDefect and findStagedTreeDifference. The two checks answer with one defect, and an
 * empty result there means that none was found, whereas an empty result from readListingOutput
 * means the listing could not be read. Nothing is kept between calls, and the comparison with the
 * tree relies on the entries having passed findEntryDefect first.
 */
#include "engine/package_entries.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/file_replacement.h"
#include "frame/file_system.h"
#include "frame/layout.h"
#include "frame/paths.h"
#include "frame/text.h"

namespace {

// Far more than the listing of any real package (about 150 bytes an entry).
constexpr size_t maxListingBytes = 256u * 1024 * 1024;
// 7-Zip shows a backslash stored inside a name (a zip made on Unix) as this private character.
constexpr wchar_t storedBackslash = 0xF05C;
// Every folder and file of the updater's own in the install directory starts so: the staging
// folders, the rollback snapshot and its finished form, the recovery folder, the write probe.
constexpr std::wstring_view updaterNamePrefix = L".tarnix-update";

bool startsWithIgnoringCase(std::wstring_view text, std::wstring_view start) {
    return text.size() >= start.size() &&
           namesEqualIgnoringCase(std::wstring(text.substr(0, start.size())), std::wstring(start));
}

// The length test has to come first: with a shorter text the subtraction would wrap around and
// substr would throw.
bool endsWithIgnoringCase(std::wstring_view text, std::wstring_view end) {
    return text.size() >= end.size() &&
           namesEqualIgnoringCase(std::wstring(text.substr(text.size() - end.size())), std::wstring(end));
}

// Returns the rule that one path component breaks, or nullptr when it breaks none; the texts are
// literals, so the pointer stays valid. The order matters: the empty test protects the back() call
// further down, and the specific tests precede isPlainFileName so that its refusal can be reported
// as a device name.
const wchar_t* componentDefect(const std::wstring& component, bool topLevel) {
    if (component.empty()) {
        return L"empty component";
    }
    if (component == L"..") {
        return L"parent component (..)";
    }
    if (component == L".") {
        return L"current-folder component (.)";
    }
    for (wchar_t c : component) {
        if (c < 0x20) {
            return L"control character";
        }
        if (c == storedBackslash) {
            return L"backslash inside a name";
        }
        if (std::wstring_view(L"<>:\"|?*").find(c) != std::wstring_view::npos) {
            return L"character Windows forbids in names";
        }
    }
    // Win32 path handling drops trailing dots and blanks, so "a.txt." would land on "a.txt"
    // without the two names ever comparing equal here.
    if (component.back() == L'.' || component.back() == L' ') {
        return L"ends with a dot or a blank";
    }
    if (component.size() > 255) {
        return L"longer than 255 characters";
    }
    // Everything else isPlainFileName refuses has been named above.
    if (!isPlainFileName(component)) {
        return L"reserved device name";
    }
    if (startsWithIgnoringCase(component, updaterNamePrefix) || endsWithIgnoringCase(component, siblingSuffix) ||
        (topLevel && (namesEqualIgnoringCase(component, rollbackJournalName) ||
                      namesEqualIgnoringCase(component, snapshotMarkerName)))) {
        // A top-level file of "app" is backed up at the top of the rollback snapshot, beside
        // its journal and marker.
        return L"name the updater uses";
    }
    return nullptr;
}

// Returns the first rule broken by a whole path, or nullptr. Both separators are accepted, so it
// does not depend on the slashes having been converted.
const wchar_t* pathDefect(const std::wstring& path) {
    if (path.empty()) {
        return L"empty name";
    }
    // OR with 0x20 folds an ASCII letter to lower case, so "C:" and "c:\x" both count as drives.
    // "C:x" does not, but is still refused below, because the colon is a forbidden character. The
    // size test guards path[2].
    const bool drive = path.size() >= 2 && path[1] == L':' && ((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z') &&
                       (path.size() == 2 || path[2] == L'\\' || path[2] == L'/');
    if (path[0] == L'\\' || path[0] == L'/' || drive) {
        return L"root, drive or UNC prefix";
    }
    // Without any separator the path is a single component, the one case in which componentDefect
    // also compares with the journal and marker names.
    const size_t last = path.find_last_of(L"\\/");
    for (size_t start = 0;;) {
        const size_t end = path.find_first_of(L"\\/", start);
        const std::wstring component = path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (const wchar_t* rule = componentDefect(component, last == std::wstring::npos)) {
            return rule;
        }
        if (end == std::wstring::npos) {
            return nullptr;
        }
        // After a trailing separator start equals the path's length, so "a\" yields "a" and then
        // an empty component, which is refused.
        start = end + 1;
    }
}

// The path with every parent folder it implies: "a\b\c" gives "a\b" and "a".
template <typename Visit>
void forEachParent(const std::wstring& path, Visit visit) {
    // Goes from the nearest parent upwards until parentPath gives an empty string; visit returns
    // false to stop early.
    for (std::wstring parent = parentPath(path); !parent.empty(); parent = parentPath(parent)) {
        if (!visit(parent)) {
            return;
        }
    }
}

struct Collision {
    size_t index;
    EntryDefect defect;
};

// Two entries that would be one file or folder on the volume: the same name twice (unless both
// are folders), a file's name used as a folder, or names equal under the file system's
// case-insensitive comparison. Reports the entry listed later.
std::optional<Collision> firstCollision(const std::vector<PackageEntry>& entries) {
    struct Name {
        std::wstring path;
        bool folder;
        size_t index;  // of the entry that names or implies it
    };
    // Holds each distinct path once, whether listed or only implied as a parent; byPath gives its
    // position here, not the position in entries.
    std::vector<Name> names;
    std::unordered_map<std::wstring, size_t> byPath;
    std::optional<Collision> first;
    // Keeps the finding with the lowest entry index, since the case-insensitive pass below runs in
    // name order and not in listing order. At equal indexes the finding noted first stays.
    auto note = [&](size_t index, const std::wstring& entry, const std::wstring& rule) {
        if (!first || index < first->index) {
            first = Collision{index, EntryDefect{entry, rule}};
        }
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const PackageEntry& entry = entries[i];
        // A folder may be listed after a file inside it has already implied it: "a\b" and then
        // folder "a" is accepted. If "a" is then listed as a file, it is reported here, and the
        // reverse order is caught in the parent walk below.
        if (auto found = byPath.find(entry.path); found != byPath.end()) {
            if (!entry.folder || !names[found->second].folder) {
                note(i, entry.path, L"same name as another entry");
            }
            continue;
        }
        byPath.emplace(entry.path, names.size());
        names.push_back(Name{entry.path, entry.folder, i});
        forEachParent(entry.path, [&](const std::wstring& parent) {
            if (auto found = byPath.find(parent); found != byPath.end()) {
                if (!names[found->second].folder) {
                    note(i, entry.path, L"inside an entry that is a file (" + parent + L")");
                }
                // Holds because a name is never added without its parents being walked in the same
                // pass, so stopping here skips nothing new.
                return false;  // its own parents are known already
            }
            byPath.emplace(parent, names.size());
            names.push_back(Name{parent, true, i});
            return true;
        });
    }
    // The file system's own comparison (NTFS's upcase table; Wine folds with the same table when
    // it looks a name up), so names that differ only in Unicode normalization stay apart, as
    // NTFS keeps them.
    auto compare = [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                    TRUE);
    };
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // Sorting makes names that fold together neighbours, so comparing adjacent pairs is enough to
    // find out whether such names exist, without testing every pair.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return compare(names[a].path, names[b].path) == CSTR_LESS_THAN;
    });
    for (size_t i = 1; i < order.size(); ++i) {
        const Name& a = names[order[i - 1]];
        const Name& b = names[order[i]];
        if (compare(a.path, b.path) == CSTR_EQUAL) {
            const Name& later = a.index > b.index ? a : b;
            const Name& earlier = a.index > b.index ? b : a;
            // Implied folders take part as well: "Dir\a" followed by "dir\b" collides on the
            // folder, and the report names the entry "dir\b" with "Dir" as the earlier name.
            note(later.index, entries[later.index].path,
                 L"folds onto another entry under case-insensitive comparison (" + earlier.path + L")");
        }
    }
    return first;
}

// The file type of a Unix mode as 7-Zip prints it ("-rw-r--r--", "lrwxrwxrwx"); 0 when text is
// not one (7-Zip prints unknown attribute bits in hexadecimal instead).
wchar_t unixFileType(std::wstring_view text) {
    if (text.size() != 10 || std::wstring_view(L"-dlpcbs").find(text[0]) == std::wstring_view::npos) {
        return 0;
    }
    for (size_t i = 1; i < text.size(); ++i) {
        if (std::wstring_view(L"-rwxsStT").find(text[i]) == std::wstring_view::npos) {
            return 0;
        }
    }
    return text[0];
}

// Raw values of one listing block; a field whose key did not occur stays empty, which entryOf
// reads as "not stated".
struct EntryFields {
    std::wstring path, folder, attributes, mode, symbolicLink, hardLink, anti;
};

// Only records a wrong kind in kindDefect and refuses nothing itself, so findEntryDefect can
// report a bad path of the same entry first.
PackageEntry entryOf(const EntryFields& fields) {
    PackageEntry entry;
    entry.path = fields.path;
    // One separator form is needed because paths serve as exact keys in firstCollision and are
    // matched against the staged tree's paths.
    std::replace(entry.path.begin(), entry.path.end(), L'/', L'\\');
    // "Attributes" is Windows letters ("A", "DL"), then, after a blank, a Unix mode when the
    // archive has one; tar archives give the mode alone as "Mode".
    const size_t blank = fields.attributes.find(L' ');
    const std::wstring letters = fields.attributes.substr(0, blank);
    // "Mode" wins when it parses. Otherwise the part after the blank is tried: "D drwxr-xr-x"
    // splits into the letters "D" and the type 'd'. Without a blank, substr takes the whole value
    // as letters.
    wchar_t type = unixFileType(fields.mode);
    if (type == 0 && blank != std::wstring::npos) {
        type = unixFileType(std::wstring_view(fields.attributes).substr(blank + 1));
    }
    entry.folder = fields.folder == L"+" || letters.find(L'D') != std::wstring::npos || type == L'd';
    // A single sign of a link is enough, and hard links count too. Links are tested first, so an
    // entry that is also a deletion entry is reported as a link.
    if (!fields.symbolicLink.empty() || !fields.hardLink.empty() || letters.find(L'L') != std::wstring::npos ||
        type == L'l') {
        entry.kindDefect = L"link";
    } else if (type != 0 && type != L'-' && type != L'd') {
        entry.kindDefect = L"not a plain file or folder (device, pipe or socket)";
    } else if (fields.anti == L"+") {
        entry.kindDefect = L"not a plain file or folder (deletion entry)";
    }
    return entry;
}

}  // namespace

// Accepts the text whole or not at all: undecodable UTF-8, a line without " = " or a property
// outside an entry gives up everything parsed so far. Only reaching the end sets readable, so
// decoded text without any lines is a readable listing with no entries.
PackageListing parsePackageListing(const std::string& output) {
    PackageListing listing;
    std::optional<std::wstring> text = fromUtf8(output);
    if (!text) {
        return listing;
    }
    std::optional<EntryFields> current;
    auto finish = [&] {
        if (current) {
            listing.entries.push_back(entryOf(*current));
            current.reset();
        }
    };
    // Lines end with CR LF; a CR inside a name stays in it (and breaks a rule).
    for (size_t start = 0; start < text->size();) {
        size_t end = text->find(L'\n', start);
        if (end == std::wstring::npos) {
            end = text->size();
        }
        std::wstring line = text->substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == L'\r') {
            line.pop_back();
        }
        if (line.empty()) {
            finish();
            continue;
        }
        // The first " = " splits the line, so a value may contain another one: "Path = a = b"
        // gives the path "a = b".
        const size_t equals = line.find(L" = ");
        if (equals == std::wstring::npos) {
            return PackageListing{};
        }
        const std::wstring key = line.substr(0, equals);
        std::wstring value = line.substr(equals + 3);
        // A new path closes the entry before it even when no blank line separates them.
        if (key == L"Path") {
            finish();
            current = EntryFields{};
            current->path = std::move(value);
            continue;
        }
        if (!current) {
            return PackageListing{};
        }
        // Keys not named here are skipped without failing the listing; a repeated key overwrites
        // the earlier value.
        std::wstring* field = key == L"Folder"          ? &current->folder
                              : key == L"Attributes"    ? &current->attributes
                              : key == L"Mode"          ? &current->mode
                              : key == L"Symbolic Link" ? &current->symbolicLink
                              : key == L"Hard Link"     ? &current->hardLink
                              : key == L"Anti"          ? &current->anti
                                                        : nullptr;
        if (field != nullptr) {
            *field = std::move(value);
        }
    }
    // The last entry has no blank line after it when the output ends directly with its properties.
    finish();
    listing.readable = true;
    return listing;
}

// Reports the earliest defective entry. With a collision at index 7, entries 0 to 6 are checked
// for defects of their own first, then entry 7's path and kind, and only then is the collision
// itself returned. Later entries need no check, as one defect already decides the answer.
std::optional<EntryDefect> findEntryDefect(const std::vector<PackageEntry>& entries) {
    std::optional<Collision> collision = firstCollision(entries);
    const size_t limit = collision ? collision->index : entries.size();
    for (size_t i = 0; i < limit; ++i) {
        if (const wchar_t* rule = pathDefect(entries[i].path)) {
            return EntryDefect{entries[i].path, rule};
        }
        if (!entries[i].kindDefect.empty()) {
            return EntryDefect{entries[i].path, entries[i].kindDefect};
        }
    }
    if (collision) {
        const PackageEntry& entry = entries[collision->index];
        if (const wchar_t* rule = pathDefect(entry.path)) {
            return EntryDefect{entry.path, rule};
        }
        if (!entry.kindDefect.empty()) {
            return EntryDefect{entry.path, entry.kindDefect};
        }
        return collision->defect;
    }
    return std::nullopt;
}

// Compares in both directions: everything staged must be listed with the same kind, and every
// listed entry must be staged. Names match exactly, including case, so a file unpacked under an
// altered name is noticed.
std::optional<EntryDefect> findStagedTreeDifference(const std::wstring& stagingDirectory, const DirectoryWalk& walk,
                                                    const std::vector<PackageEntry>& entries) {
    std::unordered_map<std::wstring, bool> listed;  // path -> folder, implied parents included
    for (const PackageEntry& entry : entries) {
        // emplace keeps the first kind stored for a path. That is harmless once findEntryDefect
        // has passed, since no path is then both a file and a folder.
        listed.emplace(entry.path, entry.folder);
        forEachParent(entry.path, [&](const std::wstring& parent) { return listed.emplace(parent, true).second; });
    }
    const std::wstring root = withoutTrailingSeparators(stagingDirectory);
    auto relativeOf = [&](const std::wstring& path) {
        // With the root "C:\s", "C:\s\a\b" becomes "a\b"; a path not below the root comes back
        // unchanged and so matches no listed name.
        return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 ? path.substr(root.size() + 1)
                                                                                       : path;
    };
    std::unordered_set<std::wstring> staged;
    auto check = [&](const std::wstring& relative, bool folder) -> std::optional<EntryDefect> {
        auto found = listed.find(relative);
        if (found == listed.end()) {
            return EntryDefect{relative, L"staged but not in the package"};
        }
        if (folder != found->second) {
            return EntryDefect{relative,
                               folder ? L"staged as a folder, listed as a file" : L"staged as a file, listed as a folder"};
        }
        staged.insert(relative);
        return std::nullopt;
    };
    if (!walk.links.empty()) {
        return EntryDefect{relativeOf(walk.links.front()), L"link in the staged tree"};
    }
    // Starts at 1 because the first directory is taken as the walked root, which has no name in
    // the listing.
    for (size_t i = 1; i < walk.directories.size(); ++i) {
        if (std::optional<EntryDefect> difference = check(relativeOf(walk.directories[i]), true)) {
            return difference;
        }
    }
    for (size_t i = 0; i < walk.files.size(); ++i) {
        const std::wstring relative = relativeOf(walk.files[i]);
        // walk.entries runs parallel to walk.files, so index i must describe the same file in
        // both.
        if (walk.entries[i].attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            return EntryDefect{relative, L"link in the staged tree"};
        }
        if (std::optional<EntryDefect> difference = check(relative, false)) {
            return difference;
        }
    }
    for (const PackageEntry& entry : entries) {
        if (!staged.contains(entry.path)) {
            return EntryDefect{entry.path, L"listed but not staged under its own name"};
        }
    }
    return std::nullopt;
}

// Reads the whole file from its start, wherever the handle's position stands, and leaves the
// handle open. An empty file gives an empty string, not a failure.
std::optional<std::string> readListingOutput(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > maxListingBytes ||
        !SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
        return std::nullopt;
    }
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    for (size_t done = 0; done < bytes.size();) {
        DWORD read = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        // ReadFile may deliver less than asked, so the loop goes on from what arrived. Zero bytes
        // before the measured size means the file became shorter, and stopping there also prevents
        // an endless loop.
        if (!ReadFile(file, bytes.data() + done, wanted, &read, nullptr) || read == 0) {
            return std::nullopt;
        }
        done += read;
    }
    return bytes;
}
