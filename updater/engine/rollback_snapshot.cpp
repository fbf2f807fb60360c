#include "engine/rollback_snapshot.h"

#include <algorithm>
#include <vector>

#include "engine/directory_listings.h"
#include "engine/file_replacement.h"
#include "engine/payload_completeness.h"
#include "engine/runtime_dll.h"
#include "frame/failure.h"
#include "frame/file_calls.h"
#include "frame/file_system.h"
#include "frame/handle.h"
#include "frame/layout.h"
#include "frame/log.h"
#include "frame/paths.h"
#include "frame/text.h"

namespace {

// What a cut between writing the marker's new text and putting it in place leaves.
constexpr wchar_t markerTemporaryName[] = L"target-version.txt.tmp";

bool isMarkerSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

std::wstring normalizedMarker(std::wstring text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isMarkerSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isMarkerSpace(text[end - 1])) {
        --end;
    }
    text = text.substr(begin, end - begin);
    if (text.size() >= 2 && (text.front() == L'"' || text.front() == L'\'') && text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
    }
    return text;
}

// The bytes of two files are the same (a likely twin: same size and time, on another volume).
bool sameContent(const std::wstring& first, const std::wstring& second) {
    OwnedFile a(openPath(first, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                        FILE_FLAG_SEQUENTIAL_SCAN));
    OwnedFile b(openPath(second, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                        FILE_FLAG_SEQUENTIAL_SCAN));
    std::vector<char> aBytes(1 << 20);
    std::vector<char> bBytes(aBytes.size());
    for (;;) {
        DWORD aRead = 0;
        DWORD bRead = 0;
        if (!a.valid() || !b.valid() ||
            !ReadFile(a.get(), aBytes.data(), static_cast<DWORD>(aBytes.size()), &aRead, nullptr) ||
            !ReadFile(b.get(), bBytes.data(), static_cast<DWORD>(bBytes.size()), &bRead, nullptr) || aRead != bRead ||
            !std::equal(aBytes.begin(), aBytes.begin() + aRead, bBytes.begin())) {
            return false;
        }
        if (aRead == 0) {
            return true;
        }
    }
}

// The volume a folder lies on; 0 when it cannot be read.
DWORD volumeOf(const std::wstring& folder) {
    OwnedFile handle(openPath(folder, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS));
    BY_HANDLE_FILE_INFORMATION information{};
    return handle.valid() && fileInformation(handle.get(), information) ? information.dwVolumeSerialNumber : 0;
}

// True when the file still holds its backup's content: both names lead to one file (hard links
// of each other), or, where the backup had to be a copy, the bytes are the same. Then the file
// was never replaced and there is nothing to put back. The listings say which file each name
// is; only a likely twin on another volume is read through.
bool holdsBackupContent(const DirectoryEntry& backup, const std::wstring& backupPath, const ListedPath& file,
                        const std::wstring& filePath, bool sameVolume) {
    if (file.kind != ListedKind::regularFile) {
        return false;
    }
    if (sameVolume && file.entry.fileId == backup.fileId) {
        return true;
    }
    // A backup copy keeps the time its source was last written; a file replaced since has its own.
    return file.entry.size == backup.size && file.entry.lastWrite == backup.lastWrite &&
           sameContent(backupPath, filePath);
}

}  // namespace

std::wstring rollbackSnapshotDirectory(const UpdateState& state) {
    return joinPath(state.installDirectory, rollbackDirectoryName);
}

bool prepareRollbackSnapshot(const UpdateState& state, const std::wstring& snapshotDirectory, bool* fresh) {
    const std::wstring marker = joinPath(snapshotDirectory, snapshotMarkerName);
    const std::wstring owner = normalizedMarker(readTextFile(marker));
    bool ownedByTarget = !owner.empty() && owner == state.targetVersion;
    const bool existed = !nothingExistsAt(snapshotDirectory);
    if (fresh != nullptr) {
        *fresh = !existed || !ownedByTarget;
    }
    if (existed && !ownedByTarget) {
        if (DWORD error = removeRecursively(snapshotDirectory)) {
            recordFailure(failures::rollbackClean, L"directory=" + snapshotDirectory + L"; " + osErrorText(error));
            return false;
        }
    }
    if (DWORD error = createDirectoryTree(snapshotDirectory)) {
        recordFailure(failures::rollbackPrepare, L"directory=" + snapshotDirectory + L"; " + osErrorText(error));
        return false;
    }
    // Replaced whole, never rewritten in place: a marker cut while a kept snapshot is prepared
    // again would no longer name the target, and the next attempt would delete every backup.
    if (!replaceFileWithText(marker, state.targetVersion)) {
        recordFailure(failures::rollbackPrepare, L"directory=" + snapshotDirectory);
        return false;
    }
    return true;
}

bool restoreRollbackSnapshot(const UpdateState& state) {
    const std::wstring snapshot = rollbackSnapshotDirectory(state);
    if (inspectPath(snapshot).kind != PathKind::directory) {
        return false;
    }
    // A snapshot left by an earlier update holds the files of an older version: putting it back
    // over what that update installed would downgrade the application.
    const std::wstring owner = normalizedMarker(readTextFile(joinPath(snapshot, snapshotMarkerName)));
    if (owner.empty() || owner != state.targetVersion) {
        removeRecursively(snapshot);
        writeLogLine(L"Discarded a rollback snapshot that belongs to another update (target-version.txt: \"" + owner +
                     L"\"; this update: " + state.targetVersion + L").");
        return false;
    }
    const std::wstring fixedDirectory = joinPath(state.installDirectory, appDirectoryName);
    DirectoryWalk walk = listRegularFiles(snapshot);
    if (!walk.completed) {
        return false;
    }
    // The executable that makes a version runnable goes back last, as the replacement wrote it
    // last: a restore that stops part-way never leaves the old executable beside newer files.
    moveMainExecutableLast(walk, snapshot, fileNameOf(state.appPath));
    // Backups are hard links where snapshot and application share a volume: a backup is then
    // moved back and needs no copy; elsewhere it is copied back and stays until the end.
    const DWORD snapshotVolume = volumeOf(snapshot);
    const bool sameVolume = snapshotVolume != 0 && snapshotVolume == volumeOf(fixedDirectory);
    const std::wstring snapshotRoot = withoutTrailingSeparators(snapshot);
    DirectoryListings listings;
    for (size_t i = 0; i < walk.files.size(); ++i) {
        const std::wstring& file = walk.files[i];
        // The walk enters no folder link, so a backup's place below the snapshot is its place in "app".
        if (file.size() <= snapshotRoot.size() + 1 || file.compare(0, snapshotRoot.size(), snapshotRoot) != 0) {
            return false;
        }
        const std::wstring relative = file.substr(snapshotRoot.size() + 1);
        // Only the top-level marker (and its temporary) is ours; an application file of that
        // name deeper down is a backup like any other. The runtime DLL is never written,
        // whatever the snapshot holds.
        if (namesEqualIgnoringCase(relative, snapshotMarkerName) || namesEqualIgnoringCase(relative, markerTemporaryName) ||
            namesEqualIgnoringCase(relative, runtimeDllName)) {
            continue;
        }
        // A backup copy cut short never got its name; it is no backup.
        const std::wstring suffix = siblingSuffix;
        if (relative.size() > suffix.size() &&
            namesEqualIgnoringCase(relative.substr(relative.size() - suffix.size()), suffix)) {
            continue;
        }
        const std::wstring destination = joinPath(fixedDirectory, relative);
        // Putting such a file back could only fail (a file the failed update could not replace
        // is often one still held open) and would stop the restore of every file after it.
        if (holdsBackupContent(walk.entries[i], file, listings.find(destination), destination, sameVolume)) {
            continue;
        }
        if (!restoreFileFromBackup(listings, file, walk.entries[i], destination, sameVolume)) {
            return false;
        }
    }

    UpdateState restored = state;
    restored.targetVersion = state.sourceVersion;
    restored.appPath = joinPath(fixedDirectory, fileNameOf(state.appPath));
    if (!isPayloadComplete(restored)) {
        return false;
    }
    {
        const HeldFilesNotWaitedFor bestEffort;
        removeRecursively(snapshot);
    }
    writeLogLine(L"Restored the fixed application payload from the rollback snapshot.");
    return true;
}
