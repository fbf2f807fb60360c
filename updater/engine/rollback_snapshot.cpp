#include "engine/rollback_snapshot.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/directory_listings.h"
#include "engine/file_replacement.h"
#include "engine/runtime_dll.h"
#include "frame/crash_point.h"
#include "frame/disk_space.h"
#include "frame/failure.h"
#include "frame/file_calls.h"
#include "frame/file_system.h"
#include "frame/handle.h"
#include "frame/layout.h"
#include "frame/log.h"
#include "frame/paths.h"
#include "frame/test_settings.h"
#include "frame/text.h"

namespace {

// What a cut between writing the marker's or the journal's new text and putting it in place leaves.
const std::wstring markerTemporaryName = std::wstring(snapshotMarkerName) + L".tmp";
const std::wstring journalTemporaryName = std::wstring(rollbackJournalName) + L".tmp";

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

// What one of the snapshot's own small files holds: nothing, text, or something that cannot be
// read (then nobody can tell whose the snapshot is, or what its rollback was).
struct SnapshotText {
    enum class Kind { missing, text, unreadable } kind = Kind::missing;
    std::wstring text;
    DWORD error = 0;
};

SnapshotText readSnapshotText(const std::wstring& path) {
    SnapshotText read;
    const PathInfo info = inspectPath(path);
    if (info.kind == PathKind::missing) {
        return read;
    }
    if (info.kind == PathKind::regularFile) {
        SetLastError(0);
        read.text = readTextFile(path);
        if (!read.text.empty() || info.size == 0) {
            read.kind = SnapshotText::Kind::text;
            return read;
        }
        read.error = GetLastError();
    } else {
        read.error = info.error;
    }
    read.kind = SnapshotText::Kind::unreadable;
    if (read.error == 0) {
        read.error = info.kind == PathKind::directory ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT;
    }
    return read;
}

std::wstring snapshotOf(const std::wstring& installDirectory) {
    return joinPath(installDirectory, rollbackDirectoryName);
}

RestoreResult failRestore(const std::wstring& detail) {
    recordFailure(failures::rollbackRestore, detail);
    return RestoreResult::blocked;
}

// The snapshot's own files at its top: the marker, the journal, and what a cut write leaves of them.
bool isSnapshotOwnFile(const std::wstring& relative) {
    return namesEqualIgnoringCase(relative, snapshotMarkerName) ||
           namesEqualIgnoringCase(relative, markerTemporaryName) ||
           namesEqualIgnoringCase(relative, rollbackJournalName) ||
           namesEqualIgnoringCase(relative, journalTemporaryName);
}

// Every backup of the snapshot put back into the fixed directory, the main executable last: a
// rollback that stops part-way never leaves the old executable beside newer files.
RestoreResult putBackupsBack(const std::wstring& snapshot, const std::wstring& fixedDirectory,
                             const std::wstring& executableName) {
    DirectoryWalk walk = listRegularFiles(snapshot);
    if (!walk.completed) {
        return failRestore(L"directory=" + snapshot + L"; " + osErrorText(walk.error));
    }
    moveMainExecutableLast(walk, snapshot, executableName);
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
            return failRestore(L"directory=" + snapshot + L"; file=" + file);
        }
        const std::wstring relative = file.substr(snapshotRoot.size() + 1);
        // Only the top-level marker and journal are the snapshot's own; an application file of
        // such a name deeper down is a backup like any other. The runtime DLL is never written,
        // whatever the snapshot holds.
        if (isSnapshotOwnFile(relative) || namesEqualIgnoringCase(relative, runtimeDllName)) {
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
            return RestoreResult::blocked;
        }
    }
    return RestoreResult::restored;
}

// A test build may be told to hold a file of "app" from here on, as another program would.
void holdFileForTest(const std::wstring& fixedDirectory) {
    const std::wstring relative = fileToHoldDuringRestoreForTest();
    if (!relative.empty()) {
        static UniqueHandle held;
        held.reset(CreateFileW(extendedPath(joinPath(fixedDirectory, relative)).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    }
}

// The rollback the journal describes, finished: the journal goes only once every backup is back.
RestoreResult finishFromJournal(const std::wstring& snapshot, const std::wstring& fixedDirectory,
                                const RollbackJournal& journal) {
    holdFileForTest(fixedDirectory);
    const RestoreResult result = putBackupsBack(snapshot, fixedDirectory, journal.appExecutableName);
    if (result != RestoreResult::restored) {
        return result;
    }
    if (!renameFinishedSnapshot(snapshot)) {
        const std::wstring journalPath = joinPath(snapshot, rollbackJournalName);
        crashPoint(L"remove", journalPath);
        if (!deleteFilePath(journalPath) && !isNotFoundError(GetLastError())) {
            return failRestore(L"journal=" + journalPath + L"; " + osErrorText(GetLastError()));
        }
    }
    writeLogLine(L"Restored the fixed application payload from the rollback snapshot.");
    return RestoreResult::restored;
}

// The journal of a rollback under way in snapshot; nullopt (and one failure recorded) when it
// cannot be read. missing tells that there is none.
std::optional<RollbackJournal> readJournal(const std::wstring& snapshot, bool& missing) {
    const std::wstring journalPath = joinPath(snapshot, rollbackJournalName);
    const SnapshotText read = readSnapshotText(journalPath);
    missing = read.kind == SnapshotText::Kind::missing;
    if (missing) {
        return std::nullopt;
    }
    if (read.kind == SnapshotText::Kind::unreadable) {
        failRestore(L"journal=" + journalPath + L"; " + osErrorText(read.error));
        return std::nullopt;
    }
    std::optional<RollbackJournal> journal = parseRollbackJournal(read.text);
    if (!journal) {
        failRestore(L"journal=" + journalPath);
    }
    return journal;
}

}  // namespace

bool renameFinishedSnapshot(const std::wstring& snapshot) {
    const std::wstring finished = joinPath(parentPath(snapshot), finishedRollbackDirectoryName);
    const HeldFilesNotWaitedFor bestEffort;
    removeRecursively(finished);
    crashPoint(L"move", finished);
    return movePath(snapshot, finished, 0);
}

void removeFinishedRollback(const std::wstring& installDirectory) {
    const HeldFilesNotWaitedFor bestEffort;
    removeRecursively(joinPath(installDirectory, finishedRollbackDirectoryName));
}

std::wstring rollbackSnapshotDirectory(const UpdateState& state) {
    return snapshotOf(state.installDirectory);
}

std::wstring formatRollbackJournal(const RollbackJournal& journal) {
    auto line = [](const wchar_t* key, const std::wstring& value) {
        return std::wstring(L"  \"") + key + L"\": \"" + escapeJsonString(value) + L"\",\n";
    };
    return L"{\n" + line(L"rollbackOf", journal.targetVersion) + line(L"restoreVersion", journal.sourceVersion) +
           line(L"appExecutableName", journal.appExecutableName) + L"  \"relaunchAfterUpdate\": " +
           (journal.relaunchAfterUpdate ? L"true" : L"false") + L"\n}\n";
}

std::optional<RollbackJournal> parseRollbackJournal(const std::wstring& text) {
    std::optional<std::wstring> target = findJsonString(text, L"rollbackOf");
    std::optional<std::wstring> source = findJsonString(text, L"restoreVersion");
    std::optional<std::wstring> executable = findJsonString(text, L"appExecutableName");
    std::optional<bool> relaunch = findJsonBool(text, L"relaunchAfterUpdate");
    // The executable is a name in "app", never a path that leads elsewhere.
    if (!target || target->empty() || !source || !executable || !isPlainFileName(*executable) || !relaunch) {
        return std::nullopt;
    }
    return RollbackJournal{*target, *source, *executable, *relaunch};
}

bool rollbackPending(const std::wstring& installDirectory) {
    return inspectPath(joinPath(snapshotOf(installDirectory), rollbackJournalName)).kind != PathKind::missing;
}

bool prepareRollbackSnapshot(const UpdateState& state, const std::wstring& snapshotDirectory, bool* fresh) {
    // A rollback under way is finished before any update; its backups are never replaced.
    const std::wstring journal = joinPath(snapshotDirectory, rollbackJournalName);
    if (inspectPath(journal).kind != PathKind::missing) {
        recordFailure(failures::rollbackRestore, L"directory=" + snapshotDirectory + L"; journal=" + journal);
        return false;
    }
    const SnapshotText marker = readSnapshotText(joinPath(snapshotDirectory, snapshotMarkerName));
    // Whose backups these are cannot be told: they may be the only copy of files not yet back.
    if (marker.kind == SnapshotText::Kind::unreadable) {
        recordFailure(failures::rollbackClean, L"directory=" + snapshotDirectory + L"; " + osErrorText(marker.error));
        return false;
    }
    const std::wstring owner = normalizedMarker(marker.text);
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
    const std::wstring markerPath = joinPath(snapshotDirectory, snapshotMarkerName);
    if (!replaceFileWithText(markerPath, state.targetVersion)) {
        const DWORD error = GetLastError();
        recordFailure(failures::rollbackPrepare, L"directory=" + snapshotDirectory +
                                                     (error != 0 ? L"; " + writeErrorText(error, markerPath) : L""));
        return false;
    }
    return true;
}

bool prepareRollbackSnapshotQuietly(const UpdateState& state, const std::wstring& snapshotDirectory, bool& fresh) {
    if (inspectPath(joinPath(snapshotDirectory, rollbackJournalName)).kind != PathKind::missing) {
        return false;
    }
    const std::wstring markerPath = joinPath(snapshotDirectory, snapshotMarkerName);
    fresh = nothingExistsAt(snapshotDirectory);
    if (!fresh) {
        const SnapshotText marker = readSnapshotText(markerPath);
        if (marker.kind != SnapshotText::Kind::text || state.targetVersion.empty() ||
            normalizedMarker(marker.text) != state.targetVersion) {
            return false;
        }
    } else if (createDirectoryTree(snapshotDirectory) != 0) {
        return false;
    }
    // Replaced whole, as prepareRollbackSnapshot does.
    return replaceFileWithText(markerPath, state.targetVersion);
}

RestoreResult restoreRollbackSnapshot(const UpdateState& state) {
    const std::wstring snapshot = rollbackSnapshotDirectory(state);
    const PathInfo info = inspectPath(snapshot);
    if (info.kind == PathKind::unknown) {
        return failRestore(L"directory=" + snapshot + L"; " + osErrorText(info.error));
    }
    if (info.kind != PathKind::directory) {
        return RestoreResult::nothingToRestore;
    }
    const std::wstring fixedDirectory = joinPath(state.installDirectory, appDirectoryName);
    // A rollback already under way is finished as its journal says, whoever asks.
    bool noJournal = false;
    if (std::optional<RollbackJournal> pending = readJournal(snapshot, noJournal)) {
        return finishFromJournal(snapshot, fixedDirectory, *pending);
    }
    if (!noJournal) {
        return RestoreResult::blocked;
    }
    const std::wstring markerPath = joinPath(snapshot, snapshotMarkerName);
    const SnapshotText marker = readSnapshotText(markerPath);
    if (marker.kind == SnapshotText::Kind::unreadable) {
        return failRestore(L"marker=" + markerPath + L"; " + osErrorText(marker.error));
    }
    // A snapshot left by an earlier update holds the files of an older version: putting it back
    // over what that update installed would downgrade the application. This update has replaced
    // nothing yet (its marker comes before its first backup).
    const std::wstring owner = normalizedMarker(marker.text);
    if (owner.empty() || owner != state.targetVersion) {
        removeRecursively(snapshot);
        writeLogLine(L"Discarded a rollback snapshot that belongs to another update (target-version.txt: \"" + owner +
                     L"\"; this update: " + state.targetVersion + L").");
        return RestoreResult::nothingToRestore;
    }
    // Recorded before the first move: from here on every later run finishes this rollback first.
    const RollbackJournal journal{state.targetVersion, state.sourceVersion, fileNameOf(state.appPath),
                                  state.relaunchAfterUpdate};
    const std::wstring journalPath = joinPath(snapshot, rollbackJournalName);
    if (!replaceFileWithText(journalPath, formatRollbackJournal(journal))) {
        return failRestore(L"journal=" + journalPath + L"; " + writeErrorText(GetLastError(), journalPath));
    }
    return finishFromJournal(snapshot, fixedDirectory, journal);
}

RestoreResult resumePendingRollback(RollbackJournal& journal) {
    journal = RollbackJournal{};
    const std::wstring snapshot = snapshotOf(installDirectory());
    bool missing = false;
    std::optional<RollbackJournal> pending = readJournal(snapshot, missing);
    if (!pending) {
        return missing ? RestoreResult::nothingToRestore : RestoreResult::blocked;
    }
    journal = *pending;
    writeLogLine(L"Finishing the rollback of the update to " + journal.targetVersion + L" that an earlier run began.");
    return finishFromJournal(snapshot, appDirectory(), journal);
}

bool discardRollbackAfterReinstall(const std::wstring& installDirectory) {
    if (!rollbackPending(installDirectory)) {
        return false;
    }
    const std::wstring snapshot = snapshotOf(installDirectory);
    const std::wstring journalPath = joinPath(snapshot, rollbackJournalName);
    crashPoint(L"remove", journalPath);
    deleteFilePath(journalPath);
    {
        const HeldFilesNotWaitedFor bestEffort;
        removeRecursively(snapshot);
    }
    writeLogLine(L"Discarded an unfinished rollback: the installer has rewritten the application.");
    return true;
}
