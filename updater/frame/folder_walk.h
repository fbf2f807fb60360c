#pragma once
// The one walk that makes a folder with its missing parents. Each caller says how it looks at a
// path and how it makes one folder: the engine through the file calls and its cached listings,
// the log through plain system calls (its writes must never wait on the file calls' retries,
// which log).
#include <windows.h>

#include <string>
#include <vector>

#include "frame/crash_point.h"
#include "frame/paths.h"

// What a walk up from a folder learns of each path on the way.
enum class FolderState { directory, missing, regularFile, unreadable };

// The state for a kind with the enumerators directory, regularFile, unknown and missing.
template <typename Kind>
FolderState folderStateOf(Kind kind) {
    return kind == Kind::directory     ? FolderState::directory
           : kind == Kind::regularFile ? FolderState::regularFile
           : kind == Kind::unknown     ? FolderState::unreadable
                                       : FolderState::missing;
}

// From folder up to the first directory (or a drive root), asking stateOf(path, error) once per
// step. missing receives the folders to create, deepest first. 0, ERROR_ALREADY_EXISTS where a
// file is in the way, or the error stateOf reported for a path it could not read.
template <typename StateOf>
DWORD findMissingFolders(const std::wstring& folder, StateOf stateOf, std::vector<std::wstring>& missing) {
    for (std::wstring current = folder;;) {
        DWORD error = 0;
        const FolderState state = stateOf(current, error);
        if (state == FolderState::directory) {
            break;
        }
        if (state == FolderState::unreadable) {
            return error;
        }
        if (state == FolderState::regularFile) {
            return ERROR_ALREADY_EXISTS;
        }
        missing.push_back(current);
        std::wstring parent = parentPath(current);
        if (parent.empty() || parent == current || (parent.size() == 2 && parent[1] == L':')) {
            break;
        }
        current = parent;
    }
    return 0;
}

// Makes folder and every missing parent, shallowest first. makeOne(path, made) makes one folder
// and answers 0 when it is there now (made says whether this call made it, or another was
// quicker), else the OS error, which ends the walk.
template <typename StateOf, typename MakeOne>
DWORD createFolderTree(const std::wstring& folder, StateOf stateOf, MakeOne makeOne) {
    std::vector<std::wstring> missing;
    if (DWORD error = findMissingFolders(folder, stateOf, missing)) {
        return error;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        crashPoint(L"create-directory", *it);
        bool made = false;
        if (DWORD error = makeOne(*it, made)) {
            return error;
        }
    }
    return 0;
}
