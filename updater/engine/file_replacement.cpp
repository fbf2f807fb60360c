#include "engine/file_replacement.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "frame/crash_point.h"
#include "frame/disk_space.h"
#include "frame/failure.h"
#include "frame/file_calls.h"
#include "frame/log.h"
#include "frame/paths.h"

namespace {

ReplacementFaultProbe replacementFaultProbe = nullptr;

// Once the volume refuses a hard link for good (a share or file system without them, a filter
// that denies them), the rest of the run copies without asking again: each refused link costs a
// call, and, where the refusal is a denial, a look at the file as well.
bool hardLinksRefused = false;

bool refusedByTheVolume(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_NOT_SAME_DEVICE;
}

// A hard link at link to existing, unless links are known to be refused. On false the last
// error is the link's, or ERROR_NOT_SUPPORTED when none was asked for.
bool linkUnlessRefused(const std::wstring& link, const std::wstring& existing) {
    if (hardLinksRefused) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    crashPoint(L"hard-link", link);
    if (createHardLinkPath(link, existing)) {
        return true;
    }
    const DWORD error = GetLastError();
    if (refusedByTheVolume(error)) {
        hardLinksRefused = true;
        writeLogLine(L"Hard links are refused here (" + link + L"; " + osErrorText(error) +
                     L"): the rest of this run copies instead.");
    }
    SetLastError(error);
    return false;
}

DWORD injectedFault(const std::wstring& destination, ReplacementStep step) {
    return replacementFaultProbe == nullptr ? 0 : replacementFaultProbe(destination, step);
}

void recordBackupFailure(const std::wstring& destination, const std::wstring& errorText = std::wstring()) {
    recordFailure(failures::payloadBackup,
                  errorText.empty() ? L"destination=" + destination : L"destination=" + destination + L"; " + errorText);
}

// A folder this replacement needs: the listing says whether it is there; made (with the parents
// that are missing) when it is not, and each folder made is known to be empty from then on.
// 0 or the OS error.
DWORD ensureFolder(DirectoryListings& listings, const std::wstring& folder,
                   std::vector<std::wstring>* made = nullptr) {
    return createFolderTree(
        folder,
        [&listings](const std::wstring& path, DWORD& error) {
            ListedPath listed = listings.find(path);
            error = listed.error;
            return folderStateOf(listed.kind);
        },
        [&listings, made](const std::wstring& path, bool& madeHere) {
            DWORD error = makeFolder(path, madeHere);
            if (error != 0) {
                return error;
            }
            if (madeHere) {
                listings.recordNewFolder(path);
                if (made != nullptr) {
                    made->push_back(path);
                }
                return error;
            }
            listings.forget(path);
            DirectoryEntry found;
            found.name = fileNameOf(path);
            found.attributes = FILE_ATTRIBUTE_DIRECTORY;
            listings.record(path, found);
            return error;
        });
}

// The destination's folder, made when missing. On false one failure has been recorded.
bool ensureParentFolder(DirectoryListings& listings, const std::wstring& destination) {
    DWORD error = injectedFault(destination, ReplacementStep::createParent);
    if (error == 0) {
        error = ensureFolder(listings, parentPath(destination));
    }
    if (error != 0) {
        recordBackupFailure(destination, osErrorText(error));
        return false;
    }
    return true;
}

// CopyFileW to `to`; a copy that fails (a full disk) leaves nothing there to eat the room the road
// back needs. The copy's error stays the last one.
bool copyWithoutLeftover(const std::wstring& from, const std::wstring& to) {
    DWORD error = diskFullPoint(L"copy", to, from);
    if (error == 0 && copyFilePath(from, to, false)) {
        return true;
    }
    error = error != 0 ? error : GetLastError();
    deleteFilePath(to);
    SetLastError(error);
    return false;
}

// A copy gets the backup's name only once it is whole: an existing backup is never taken
// again, so a cut copy under that name would be restored as the old content. A small file is
// copied through one handle that then names it (most of a module tree: there the calls of
// CopyFileW and a move cost more than the bytes); a large one by CopyFileW, which copies big
// files the way the volume does best.
bool copyBackup(const std::wstring& destination, std::uint64_t listedSize, const std::wstring& backup) {
    const std::wstring partial = backup + siblingSuffix;
    if (listedSize <= smallCopyBytes) {
        return copyFileIntoPlace(destination, partial, backup);
    }
    crashPoint(L"copy", partial, destination);
    if (!copyWithoutLeftover(destination, partial)) {
        return false;
    }
    crashPoint(L"move", backup);
    return movePath(partial, backup, MOVEFILE_WRITE_THROUGH);
}

// Old content first: a hard link costs nothing on the same volume, a copy otherwise.
bool takeBackup(DirectoryListings& listings, const std::wstring& destination, std::uint64_t listedSize,
                const std::wstring& backup, ReplacementRecord* record) {
    if (injectedFault(destination, ReplacementStep::backup) != 0 ||
        ensureFolder(listings, parentPath(backup), record != nullptr ? &record->snapshotFolders : nullptr) != 0) {
        recordBackupFailure(destination);
        return false;
    }
    if (!linkUnlessRefused(backup, destination) && !copyBackup(destination, listedSize, backup)) {
        // A full disk is named: it passes, where most other causes of a failed copy do not.
        const DWORD error = GetLastError();
        recordBackupFailure(destination, isDiskFullError(error) ? writeErrorText(error, backup, listedSize) : L"");
        return false;
    }
    if (record != nullptr) {
        record->backups.push_back(backup);
    }
    return true;
}

// The new content beside the destination, then moved over it: a hard link to the source where
// the volume allows, a copy otherwise (also for a Windows link, whose hard link would be a link).
bool placeBeside(const std::wstring& source, DWORD sourceAttributes, const std::wstring& sibling) {
    if (!(sourceAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (linkUnlessRefused(sibling, source)) {
            return true;
        }
        // A leftover of an interrupted run is ours to replace.
        if (GetLastError() == ERROR_ALREADY_EXISTS && deleteFilePath(sibling) && linkUnlessRefused(sibling, source)) {
            return true;
        }
    }
    crashPoint(L"copy", sibling, source);
    return copyWithoutLeftover(source, sibling);
}

bool recordPlacementFailure(const std::wstring& source, const std::wstring& destination, DWORD error) {
    const std::wstring sibling = destination + siblingSuffix;
    recordFailure(failureForWrite(failures::payloadCopy, failures::payloadCopyDiskFull, error),
                  L"source=" + source + L"; destination=" + sibling + L"; " + writeErrorText(error, sibling));
    return false;
}

bool recordActivationFailure(const std::wstring& destination, DWORD error) {
    recordFailure(failures::payloadActivate, L"destination=" + destination + L"; " + osErrorText(error));
    return false;
}

// The new content over the destination in one atomic step. A consumed source is renamed there
// directly (nothing is written, and the staging tree is left with folders only); otherwise, or
// across volumes, through the ".tarnix-next" sibling.
bool putInPlace(const std::wstring& source, DWORD sourceAttributes, const std::wstring& destination, SourceUse use,
                bool throughSibling) {
    DWORD error = injectedFault(destination, ReplacementStep::copy);
    if (error != 0) {
        return recordPlacementFailure(source, destination, error);
    }
    const std::wstring sibling = destination + siblingSuffix;
    // A consumed source goes through the sibling only where one is left from an interrupted run
    // (it takes its place) or a folder is in the way (the new content then waits beside it).
    if (use == SourceUse::consume && throughSibling) {
        crashPoint(L"move", sibling);
        if (!movePath(source, sibling, MOVEFILE_REPLACE_EXISTING)) {
            return recordPlacementFailure(source, destination, GetLastError());
        }
        error = injectedFault(destination, ReplacementStep::activate);
        crashPoint(L"move", destination);
        if (error == 0 && !movePath(sibling, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            error = GetLastError();
        }
        return error == 0 || recordActivationFailure(destination, error);
    }
    bool besides = use == SourceUse::keep;
    if (!besides) {
        error = injectedFault(destination, ReplacementStep::activate);
        if (error != 0) {
            return recordActivationFailure(destination, error);
        }
        crashPoint(L"move", destination);
        if (movePath(source, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        error = GetLastError();
        if (error != ERROR_NOT_SAME_DEVICE) {
            return recordActivationFailure(destination, error);
        }
        besides = true;
    }
    if (!placeBeside(source, sourceAttributes, sibling)) {
        return recordPlacementFailure(source, destination, GetLastError());
    }
    error = use == SourceUse::keep ? injectedFault(destination, ReplacementStep::activate) : 0;
    crashPoint(L"move", destination);
    if (error == 0 && !movePath(sibling, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    return error == 0 || recordActivationFailure(destination, error);
}

}  // namespace

// One file of the replacement: the old content backed up (unless a backup is there already, or
// nothing was there), then the new content in its place.
bool replaceOneFile(DirectoryListings& listings, const std::wstring& source, const DirectoryEntry& sourceEntry,
                    const std::wstring& destination, const std::wstring& backup, SourceUse use,
                    ReplacementRecord* record) {
    if (!ensureParentFolder(listings, destination)) {
        return false;
    }

    // Without knowing what is at either path the old content could be lost, so an unreadable
    // type stops the file like a failed backup.
    ListedPath existing = listings.find(destination);
    if (existing.kind == ListedKind::regularFile) {
        ListedPath backedUp = listings.find(backup);
        if (backedUp.kind == ListedKind::unknown) {
            recordBackupFailure(destination, osErrorText(backedUp.error));
            return false;
        }
        // A folder where the backup belongs could never hold the old content.
        if (backedUp.kind == ListedKind::directory) {
            recordBackupFailure(destination);
            return false;
        }
        if (backedUp.kind == ListedKind::missing &&
            !takeBackup(listings, destination, existing.entry.size, backup, record)) {
            return false;
        }
    } else if (existing.kind == ListedKind::unknown) {
        recordBackupFailure(destination, osErrorText(existing.error));
        return false;
    }

    // 7-Zip keeps the read-only attribute an archive gives a file; no file of "app" keeps it, or
    // Windows would refuse to replace it in the next update.
    if ((sourceEntry.attributes & FILE_ATTRIBUTE_READONLY) && use == SourceUse::consume) {
        clearReadOnly(source);
    }
    const bool throughSibling = existing.kind == ListedKind::directory ||
                                listings.find(destination + siblingSuffix).kind != ListedKind::missing;
    if (!putInPlace(source, sourceEntry.attributes, destination, use, throughSibling)) {
        return false;
    }
    if (sourceEntry.attributes & FILE_ATTRIBUTE_READONLY) {
        clearReadOnly(destination);
    }
    listings.record(destination, sourceEntry);
    listings.record(destination + siblingSuffix, std::nullopt);
    return true;
}

bool linkBackupAhead(DirectoryListings& listings, const std::wstring& destination, const std::wstring& backup,
                     ReplacementRecord* record) {
    if (hardLinksRefused) {
        return false;
    }
    const ListedPath existing = listings.find(destination);
    if (existing.kind != ListedKind::regularFile || listings.find(backup).kind != ListedKind::missing ||
        ensureFolder(listings, parentPath(backup), record != nullptr ? &record->snapshotFolders : nullptr) != 0) {
        return true;
    }
    if (!linkUnlessRefused(backup, destination)) {
        // What the link ran into is not known: the folder is listed again when next asked.
        listings.forget(parentPath(backup));
        return !hardLinksRefused;
    }
    DirectoryEntry linked = existing.entry;
    linked.name = fileNameOf(backup);
    listings.record(backup, linked);
    if (record != nullptr) {
        record->backups.push_back(backup);
    }
    return true;
}

bool restoreFileFromBackup(DirectoryListings& listings, const std::wstring& backup, const DirectoryEntry& backupEntry,
                           const std::wstring& destination, bool moveBackup) {
    if (!ensureParentFolder(listings, destination)) {
        return false;
    }
    const ListedKind existing = listings.find(destination).kind;
    const bool throughSibling = existing == ListedKind::directory ||
                                listings.find(destination + siblingSuffix).kind != ListedKind::missing;
    if (!putInPlace(backup, backupEntry.attributes, destination, moveBackup ? SourceUse::consume : SourceUse::keep,
                    throughSibling)) {
        return false;
    }
    if (backupEntry.attributes & FILE_ATTRIBUTE_READONLY) {
        clearReadOnly(destination);
    }
    listings.record(destination, backupEntry);
    return true;
}

void moveMainExecutableLast(DirectoryWalk& walk, const std::wstring& root, const std::wstring& mainExecutableName) {
    const std::wstring top = withoutTrailingSeparators(root);
    std::vector<size_t> order(walk.files.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_partition(order.begin(), order.end(), [&](size_t i) {
        return !(namesEqualIgnoringCase(fileNameOf(walk.files[i]), mainExecutableName) &&
                 parentPath(walk.files[i]) == top);
    });
    std::vector<std::wstring> files;
    std::vector<DirectoryEntry> entries;
    for (size_t i : order) {
        files.push_back(std::move(walk.files[i]));
        entries.push_back(std::move(walk.entries[i]));
    }
    walk.files = std::move(files);
    walk.entries = std::move(entries);
}

void setReplacementFaultProbe(ReplacementFaultProbe probe) {
    replacementFaultProbe = probe;
}

bool replaceFileWithBackup(const std::wstring& source, const std::wstring& destination, const std::wstring& backup) {
    DirectoryListings listings;
    DirectoryEntry sourceEntry;
    sourceEntry.attributes = pathAttributes(source);
    if (sourceEntry.attributes == INVALID_FILE_ATTRIBUTES) {
        sourceEntry.attributes = 0;
    }
    return replaceOneFile(listings, source, sourceEntry, destination, backup, SourceUse::keep, nullptr);
}
