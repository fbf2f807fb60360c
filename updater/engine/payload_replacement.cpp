#include "engine/payload_replacement.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/directory_listings.h"
#include "engine/file_digest.h"
#include "engine/file_replacement.h"
#include "engine/rollback_snapshot.h"
#include "engine/runtime_dll.h"
#include "frame/crash_point.h"
#include "frame/failure.h"
#include "frame/file_calls.h"
#include "frame/file_system.h"
#include "frame/layout.h"
#include "frame/paths.h"

bool replacePayload(const UpdateState& state, const std::wstring& stagingDirectory,
                    const std::wstring& applicationDirectory, ReplacementRecord* record,
                    const std::vector<PackageEntry>* listed, AheadBackups* ahead) {
    const std::wstring runtimeDll = joinPath(applicationDirectory, runtimeDllName);
    // These refuse the update before a snapshot is of any use: one taken ahead goes again.
    auto refuseBeforeTheSnapshot = [&](const FailureCode& failure, const std::wstring& detail) {
        recordFailure(failure, detail);
        if (ahead != nullptr) {
            discardAheadSnapshot(state, *ahead);
        }
        return false;
    };
    if (!verifyFileDigest(runtimeDll, ExpectedRuntimeDllSha256)) {
        return refuseBeforeTheSnapshot(failures::runtimeDllPrecheck, L"path=" + runtimeDll);
    }
    if (!nothingExistsAt(joinPath(stagingDirectory, runtimeDllName))) {
        return refuseBeforeTheSnapshot(failures::runtimeDllExclusion, L"stagingDirectory=" + stagingDirectory);
    }

    const std::wstring snapshot = rollbackSnapshotDirectory(state);
    const bool goneAhead = ahead != nullptr && ahead->prepared;
    bool freshSnapshot = false;  // made here; one made ahead is in the listings already
    if (!goneAhead && !prepareRollbackSnapshot(state, snapshot, &freshSnapshot)) {
        return false;
    }

    DirectoryWalk walk = listRegularFiles(stagingDirectory);
    if (!walk.completed) {
        // A walk that broke off part-way would leave files unreplaced; nothing has changed yet.
        recordFailure(failures::stagingEnumerate,
                      L"stagingDirectory=" + stagingDirectory + L"; " + osErrorText(walk.error));
        return false;
    }
    // A linked folder is never followed: what it leads to may lie anywhere.
    if (!walk.links.empty()) {
        recordFailure(failures::stagingPath, L"source=" + walk.links.front() + L"; rule=link in the staged tree");
        return false;
    }
    // 7-Zip renamed nothing and made nothing the package did not list.
    if (listed != nullptr) {
        if (std::optional<EntryDefect> difference = findStagedTreeDifference(stagingDirectory, walk, *listed)) {
            recordFailure(failures::stagingPath, L"source=" + joinPath(withoutTrailingSeparators(stagingDirectory),
                                                                       difference->entry) +
                                                     L"; rule=" + difference->rule);
            return false;
        }
    }

    // The executable that makes a version runnable is the last file to change.
    moveMainExecutableLast(walk, stagingDirectory, fileNameOf(state.appPath));
    const std::wstring stagingRoot = withoutTrailingSeparators(stagingDirectory);

    // Every file's place, resolved before the first one changes: a file that leads elsewhere keeps
    // the place it resolves to, and a staged file may only be renamed away when nothing in the tree
    // leads to another. Windows lists every link as a reparse point, so an entry that is none lies
    // where the walk found it once its folder does: each folder is resolved once, each link alone.
    const std::optional<std::wstring> canonicalBase = weaklyCanonicalPath(stagingDirectory);
    auto resolve = [](const std::wstring& path) {
        DWORD error = 0;
        OwnedFile handle(openPath(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS));
        return handle.valid() ? finalPathOfHandle(handle.get(), error) : std::wstring();
    };
    std::unordered_map<std::wstring, bool> folderInPlace;
    if (canonicalBase) {
        folderInPlace.emplace(stagingRoot, true);
    }
    auto inPlace = [&](const std::wstring& folder) {
        auto known = folderInPlace.find(folder);
        if (known != folderInPlace.end()) {
            return known->second;
        }
        const bool below =
            folder.size() > stagingRoot.size() + 1 && folder.compare(0, stagingRoot.size(), stagingRoot) == 0;
        const bool own =
            below && sameFinalPath(resolve(folder), joinPath(*canonicalBase, folder.substr(stagingRoot.size() + 1)));
        folderInPlace.emplace(folder, own);
        return own;
    };
    std::vector<std::optional<std::wstring>> relatives;
    relatives.reserve(walk.files.size());
    bool treeHasLinks = false;
    for (size_t i = 0; i < walk.files.size(); ++i) {
        const std::wstring& file = walk.files[i];
        std::optional<std::wstring> relative;
        const std::wstring ownRelative = file.size() > stagingRoot.size() + 1 &&
                                                 file.compare(0, stagingRoot.size(), stagingRoot) == 0
                                             ? file.substr(stagingRoot.size() + 1)
                                             : std::wstring();
        if (canonicalBase) {
            if (!ownRelative.empty() && !(walk.entries[i].attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                inPlace(parentPath(file))) {
                relative = ownRelative;
            } else if (const std::wstring resolved = resolve(file); !resolved.empty()) {
                relative = lexicalRelativePath(resolved, *canonicalBase);
                treeHasLinks = true;
            } else {
                treeHasLinks = true;
            }
        }
        relatives.push_back(std::move(relative));
    }
    const SourceUse use = treeHasLinks ? SourceUse::keep : SourceUse::consume;

    DirectoryListings ownListings;
    DirectoryListings& listings = goneAhead ? ahead->listings : ownListings;
    if (freshSnapshot) {
        recordFreshSnapshot(listings, snapshot);
    }
    for (size_t i = 0; i < walk.files.size(); ++i) {
        const std::wstring& file = walk.files[i];
        const std::optional<std::wstring>& relative = relatives[i];
        // Leading out is a ".." component; "..config" is a name like any other.
        if (!relative || relative->empty() || *relative == L".." || relative->rfind(L"..\\", 0) == 0) {
            recordFailure(failures::stagingPath, L"source=" + file);
            return false;
        }
        if (namesEqualIgnoringCase(*relative, runtimeDllName)) {
            continue;
        }
        if (!replaceOneFile(listings, file, walk.entries[i], joinPath(applicationDirectory, *relative),
                            joinPath(snapshot, *relative), use, record)) {
            return false;
        }
    }
    if (record != nullptr && use == SourceUse::consume) {
        record->emptiedStagingFolders = walk.directories;
    }

    if (!verifyFileDigest(runtimeDll, ExpectedRuntimeDllSha256)) {
        recordFailure(failures::runtimeDllPostcheck, L"path=" + runtimeDll);
        return false;
    }
    return true;
}
