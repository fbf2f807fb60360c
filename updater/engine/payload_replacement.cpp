#include "engine/payload_replacement.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "engine/file_digest.h"
#include "engine/file_system.h"
#include "engine/rollback_snapshot.h"
#include "engine/runtime_dll.h"
#include "frame/crash_point.h"
#include "frame/failure.h"
#include "frame/paths.h"

namespace {

ReplacementFaultProbe replacementFaultProbe = nullptr;

DWORD injectedFault(const std::wstring& destination, ReplacementStep step) {
    return replacementFaultProbe == nullptr ? 0 : replacementFaultProbe(destination, step);
}

std::wstring withoutTrailingSeparators(std::wstring path) {
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    return path;
}

// Folders this run has already seen or made: most files share their folder with the file
// before them, and asking again would only repeat the answer.
using KnownDirectories = std::unordered_set<std::wstring>;

DWORD ensureDirectory(const std::wstring& directory, KnownDirectories* known) {
    if (known != nullptr && known->count(directory) != 0) {
        return 0;
    }
    DWORD error = createDirectoryTree(directory);
    if (error == 0 && known != nullptr) {
        known->insert(directory);
    }
    return error;
}

void recordBackupFailure(const std::wstring& destination, const std::wstring& errorText = std::wstring()) {
    recordFailure(L"E_PAYLOAD_BACKUP", L"无法备份即将替换的应用文件",
                  errorText.empty() ? L"destination=" + destination : L"destination=" + destination + L"; " + errorText);
}

// Makes room when a leftover of an interrupted run (a sibling, a partial backup copy) refuses a
// new file; the leftover is ours, and read-only when its source was.
bool removeOwnLeftover(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    crashPoint(L"remove", path);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return DeleteFileW(path.c_str()) != 0;
}

// Old content first: a hard link costs nothing on the same volume, a copy otherwise.
bool takeBackup(const std::wstring& destination, const std::wstring& backup, KnownDirectories* known) {
    if (injectedFault(destination, ReplacementStep::backup) != 0 || ensureDirectory(parentPath(backup), known) != 0) {
        recordBackupFailure(destination);
        return false;
    }
    crashPoint(L"hard-link", backup);
    if (CreateHardLinkW(backup.c_str(), destination.c_str(), nullptr)) {
        return true;
    }
    // A copy gets the backup's name only once it is whole: an existing backup is never taken
    // again, so a cut copy under that name would be restored as the old content.
    const std::wstring partial = backup + siblingSuffix;
    auto copyToPartial = [&] {
        crashPoint(L"copy", partial, destination);
        return CopyFileW(destination.c_str(), partial.c_str(), FALSE) != 0;
    };
    if (!copyToPartial() && !(removeOwnLeftover(partial) && copyToPartial())) {
        recordBackupFailure(destination);
        return false;
    }
    crashPoint(L"move", backup);
    if (!MoveFileExW(partial.c_str(), backup.c_str(), MOVEFILE_WRITE_THROUGH)) {
        recordBackupFailure(destination);
        return false;
    }
    return true;
}

// What may happen to the source once its content is beside the destination: a staged file is
// never read again (a failed or interrupted apply extracts anew), a backup being restored must
// stay until the restore has finished.
enum class SourceUse { keep, consume };

// The new content beside the destination without writing it again where the volume allows: a
// consumed staged file is renamed into the sibling (so the staging tree empties as the apply
// goes and costs nothing to remove), a kept source gets a hard link; either way the source is
// never written, and replacing and restoring need no free space on one volume. Across volumes,
// and for a Windows link (whose rename or hard link would be a link itself), a copy.
bool placeSibling(const std::wstring& source, const std::wstring& sibling, SourceUse use) {
    DWORD attributes = GetFileAttributesW(source.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        auto place = [&] {
            if (use == SourceUse::consume) {
                crashPoint(L"move", sibling);
                return MoveFileExW(source.c_str(), sibling.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
            }
            crashPoint(L"hard-link", sibling);
            return CreateHardLinkW(sibling.c_str(), source.c_str(), nullptr) != 0;
        };
        if (place()) {
            return true;
        }
        DWORD error = GetLastError();
        if ((error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) && removeOwnLeftover(sibling) &&
            place()) {
            return true;
        }
    }
    crashPoint(L"copy", sibling, source);
    return CopyFileW(source.c_str(), sibling.c_str(), FALSE) != 0;
}

bool replaceOneFile(const std::wstring& source, const std::wstring& destination, const std::wstring& backup,
                    KnownDirectories* known, SourceUse use) {
    DWORD error = injectedFault(destination, ReplacementStep::createParent);
    if (error == 0) {
        error = ensureDirectory(parentPath(destination), known);
    }
    if (error != 0) {
        recordBackupFailure(destination, osErrorText(error));
        return false;
    }

    // Without knowing what is at either path the old content could be lost, so an unreadable
    // type stops the file like a failed backup.
    PathInfo existing = inspectPath(destination);
    PathInfo backupInfo = inspectPath(backup);
    if (existing.kind == PathKind::unknown || backupInfo.kind == PathKind::unknown) {
        recordBackupFailure(destination,
                            osErrorText(existing.kind == PathKind::unknown ? existing.error : backupInfo.error));
        return false;
    }
    if (existing.kind == PathKind::regularFile) {
        // A folder where the backup belongs could never hold the old content.
        if (backupInfo.kind == PathKind::directory) {
            recordBackupFailure(destination);
            return false;
        }
        if (backupInfo.kind == PathKind::missing && !takeBackup(destination, backup, known)) {
            return false;
        }
    }

    const std::wstring sibling = destination + siblingSuffix;
    error = injectedFault(destination, ReplacementStep::copy);
    if (error == 0 && !placeSibling(source, sibling, use)) {
        error = GetLastError();
    }
    if (error != 0) {
        recordFailure(L"E_PAYLOAD_COPY", L"无法写入新的应用文件，可能没有权限或被安全软件占用",
                      L"source=" + source + L"; destination=" + sibling + L"; " + osErrorText(error));
        return false;
    }

    error = injectedFault(destination, ReplacementStep::activate);
    crashPoint(L"move", destination);
    if (error == 0 &&
        !MoveFileExW(sibling.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error != 0) {
        recordFailure(L"E_PAYLOAD_ACTIVATE", L"无法原子替换应用文件",
                      L"destination=" + destination + L"; " + osErrorText(error));
        return false;
    }
    return true;
}

}  // namespace

void moveMainExecutableLast(std::vector<std::wstring>& files, const std::wstring& root,
                            const std::wstring& mainExecutableName) {
    const std::wstring top = withoutTrailingSeparators(root);
    std::stable_partition(files.begin(), files.end(), [&](const std::wstring& file) {
        return !(namesEqualIgnoringCase(fileNameOf(file), mainExecutableName) && parentPath(file) == top);
    });
}

void setReplacementFaultProbe(ReplacementFaultProbe probe) {
    replacementFaultProbe = probe;
}

bool replaceFileWithBackup(const std::wstring& source, const std::wstring& destination, const std::wstring& backup) {
    return replaceOneFile(source, destination, backup, nullptr, SourceUse::keep);
}

bool replacePayload(const UpdateState& state, const std::wstring& stagingDirectory,
                    const std::wstring& applicationDirectory) {
    const std::wstring runtimeDll = joinPath(applicationDirectory, runtimeDllName);
    if (!verifyFileDigest(runtimeDll, ExpectedRuntimeDllSha256)) {
        recordFailure(L"E_RUNTIME_DLL_MISMATCH", L"更新前的 d3dcompiler_47.dll 校验失败，已停止覆盖应用文件",
                      L"path=" + runtimeDll);
        return false;
    }

    if (!nothingExistsAt(joinPath(stagingDirectory, runtimeDllName))) {
        recordFailure(L"E_RUNTIME_DLL_EXCLUSION", L"解压组件未按预期排除 d3dcompiler_47.dll",
                      L"stagingDirectory=" + stagingDirectory);
        return false;
    }

    const std::wstring snapshot = rollbackSnapshotDirectory(state);
    if (!prepareRollbackSnapshot(state, snapshot)) {
        return false;
    }

    DirectoryWalk walk = listRegularFiles(stagingDirectory);
    if (!walk.completed) {
        // A walk that broke off part-way would leave files unreplaced; nothing has changed yet.
        recordFailure(L"E_STAGING_ENUMERATE", L"无法读取已解压的更新文件",
                      L"stagingDirectory=" + stagingDirectory + L"; " + osErrorText(walk.error));
        return false;
    }

    // The executable that makes a version runnable is the last file to change.
    moveMainExecutableLast(walk.files, stagingDirectory, fileNameOf(state.appPath));
    const std::wstring stagingRoot = withoutTrailingSeparators(stagingDirectory);

    // Every file's place, resolved before the first one changes: a staged file may only be
    // renamed away when no link in the tree could lead to it.
    const std::optional<std::wstring> canonicalBase = weaklyCanonicalPath(stagingDirectory);
    std::vector<std::optional<std::wstring>> relatives;
    relatives.reserve(walk.files.size());
    bool treeHasLinks = false;
    for (const std::wstring& file : walk.files) {
        std::optional<std::wstring> relative =
            canonicalBase ? relativePathFromCanonicalBase(file, *canonicalBase) : std::nullopt;
        bool atItsOwnName = relative && file.size() > stagingRoot.size() + 1 &&
                            file.compare(0, stagingRoot.size(), stagingRoot) == 0 &&
                            namesEqualIgnoringCase(file.substr(stagingRoot.size() + 1), *relative);
        treeHasLinks = treeHasLinks || !atItsOwnName;
        relatives.push_back(std::move(relative));
    }
    const SourceUse use = treeHasLinks ? SourceUse::keep : SourceUse::consume;

    KnownDirectories knownDirectories;
    for (size_t i = 0; i < walk.files.size(); ++i) {
        const std::wstring& file = walk.files[i];
        const std::optional<std::wstring>& relative = relatives[i];
        if (!relative || relative->empty() || relative->rfind(L"..", 0) == 0) {
            recordFailure(L"E_STAGING_PATH", L"更新包包含无法处理的文件路径", L"source=" + file);
            return false;
        }
        if (namesEqualIgnoringCase(*relative, runtimeDllName)) {
            continue;
        }
        if (!replaceOneFile(file, joinPath(applicationDirectory, *relative), joinPath(snapshot, *relative),
                            &knownDirectories, use)) {
            return false;
        }
    }

    if (!verifyFileDigest(runtimeDll, ExpectedRuntimeDllSha256)) {
        recordFailure(L"E_RUNTIME_DLL_POSTCHECK", L"更新后 d3dcompiler_47.dll 的内容发生变化", L"path=" + runtimeDll);
        return false;
    }
    return true;
}
