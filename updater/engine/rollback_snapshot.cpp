#include "engine/rollback_snapshot.h"

#include <algorithm>
#include <vector>

#include "engine/file_system.h"
#include "engine/payload_completeness.h"
#include "engine/payload_replacement.h"
#include "engine/runtime_dll.h"
#include "frame/failure.h"
#include "frame/handle.h"
#include "frame/log.h"
#include "frame/paths.h"
#include "frame/text.h"

namespace {

constexpr wchar_t markerName[] = L"target-version.txt";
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

// True when the file still holds its backup's content: both paths name one file (hard links of
// each other), or, where the backup had to be a copy, the bytes are the same. Then the file was
// never replaced and there is nothing to put back.
bool holdsBackupContent(const std::wstring& backup, const std::wstring& file) {
    // No data access for the identity: a file held open without read sharing is still the same.
    auto open = [](const std::wstring& path, DWORD access) {
        return UniqueHandle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    };
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    {
        UniqueHandle a = open(backup, 0);
        UniqueHandle b = open(file, 0);
        if (!a.valid() || !b.valid() || !GetFileInformationByHandle(a.get(), &first) ||
            !GetFileInformationByHandle(b.get(), &second)) {
            return false;
        }
    }
    if (first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
        first.nFileIndexLow == second.nFileIndexLow) {
        return true;
    }
    // A backup copy keeps the time its source was last written; a file replaced since has its
    // own, so only a likely twin is read through.
    if (first.nFileSizeHigh != second.nFileSizeHigh || first.nFileSizeLow != second.nFileSizeLow ||
        CompareFileTime(&first.ftLastWriteTime, &second.ftLastWriteTime) != 0) {
        return false;
    }
    UniqueHandle a = open(backup, GENERIC_READ);
    UniqueHandle b = open(file, GENERIC_READ);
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

}  // namespace

std::wstring rollbackSnapshotDirectory(const UpdateState& state) {
    return joinPath(state.installDirectory, L".tarnix-update-rollback");
}

bool prepareRollbackSnapshot(const UpdateState& state, const std::wstring& snapshotDirectory) {
    const std::wstring marker = joinPath(snapshotDirectory, markerName);
    const std::wstring owner = normalizedMarker(readTextFile(marker));
    bool ownedByTarget = !owner.empty() && owner == state.targetVersion;
    if (!nothingExistsAt(snapshotDirectory) && !ownedByTarget) {
        if (DWORD error = removeRecursively(snapshotDirectory)) {
            recordFailure(L"E_ROLLBACK_CLEAN", L"无法清理上一次更新的回滚目录",
                          L"directory=" + snapshotDirectory + L"; " + osErrorText(error));
            return false;
        }
    }
    if (DWORD error = createDirectoryTree(snapshotDirectory)) {
        recordFailure(L"E_ROLLBACK_PREPARE", L"无法创建更新回滚目录",
                      L"directory=" + snapshotDirectory + L"; " + osErrorText(error));
        return false;
    }
    // Replaced whole, never rewritten in place: a marker cut while a kept snapshot is prepared
    // again would no longer name the target, and the next attempt would delete every backup.
    if (!replaceFileWithText(marker, state.targetVersion)) {
        recordFailure(L"E_ROLLBACK_PREPARE", L"无法创建更新回滚目录", L"directory=" + snapshotDirectory);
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
    const std::wstring owner = normalizedMarker(readTextFile(joinPath(snapshot, markerName)));
    if (owner.empty() || owner != state.targetVersion) {
        removeRecursively(snapshot);
        writeLogLine(L"Discarded a rollback snapshot that belongs to another update (target-version.txt: \"" + owner +
                     L"\"; this update: " + state.targetVersion + L").");
        return false;
    }
    const std::wstring fixedDirectory = joinPath(state.installDirectory, L"app");
    DirectoryWalk walk = listRegularFiles(snapshot);
    if (!walk.completed) {
        return false;
    }
    // The executable that makes a version runnable goes back last, as the replacement wrote it
    // last: a restore that stops part-way never leaves the old executable beside newer files.
    moveMainExecutableLast(walk.files, snapshot, fileNameOf(state.appPath));
    const std::optional<std::wstring> canonicalBase = weaklyCanonicalPath(snapshot);
    for (const std::wstring& file : walk.files) {
        std::optional<std::wstring> relative =
            canonicalBase ? relativePathFromCanonicalBase(file, *canonicalBase) : std::nullopt;
        // A link leading out of the snapshot must not make the restore write outside "app".
        if (!relative || relative->empty() || relative->rfind(L"..", 0) == 0) {
            return false;
        }
        // Only the top-level marker (and its temporary) is ours; an application file of that
        // name deeper down is a backup like any other. The runtime DLL is never written,
        // whatever the snapshot holds.
        if (namesEqualIgnoringCase(*relative, markerName) || namesEqualIgnoringCase(*relative, markerTemporaryName) ||
            namesEqualIgnoringCase(*relative, runtimeDllName)) {
            continue;
        }
        // A backup copy cut short never got its name; it is no backup.
        const std::wstring suffix = siblingSuffix;
        if (relative->size() > suffix.size() &&
            namesEqualIgnoringCase(relative->substr(relative->size() - suffix.size()), suffix)) {
            continue;
        }
        const std::wstring destination = joinPath(fixedDirectory, *relative);
        // Putting such a file back could only fail (a file the failed update could not replace
        // is often one still held open) and would stop the restore of every file after it.
        if (holdsBackupContent(file, destination)) {
            continue;
        }
        if (!replaceFileWithBackup(file, destination, file)) {
            return false;
        }
    }

    UpdateState restored = state;
    restored.targetVersion = state.sourceVersion;
    restored.appPath = joinPath(fixedDirectory, fileNameOf(state.appPath));
    if (!isPayloadComplete(restored)) {
        return false;
    }
    removeRecursively(snapshot);
    writeLogLine(L"Restored the fixed application payload from the rollback snapshot.");
    return true;
}
