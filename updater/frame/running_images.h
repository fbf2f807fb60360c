#pragma once
// Which processes run an image file from given folders, whatever spelling of the path they were
// started with: each process's image path is followed up, folder by folder, and the folders are
// compared by identity (file_identity.h). Every process counts, not one pid: the application's
// helpers (GPU, utility, crash reporter) are the same executable, and so is a second instance.
#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frame/file_identity.h"
#include "frame/handle.h"

// What to look for, and what was learnt of folders on the way (kept from one look to the next).
struct ImageWatch {
    std::vector<FileIdentity> folders;
    // Image file names of the application: a process that cannot be looked into counts as
    // unseen (and is named) only under one of these names.
    std::vector<std::wstring> names;
    std::map<std::wstring, std::optional<FileIdentity>> knownFolders;
};

// A process whose image file lies below one of the watched folders; the handle can be waited on.
struct RunningImage {
    DWORD pid = 0;
    std::wstring image;
    UniqueHandle process;
};

// A process under one of the watched names that cannot be looked into (another user's session,
// a protected process), with the OS error that said so.
struct UnseenProcess {
    DWORD pid = 0;
    std::wstring name;
    DWORD error = 0;
};

struct ImageScan {
    bool listed = false;  // false: the processes could not be listed (error says why)
    DWORD error = 0;
    std::vector<RunningImage> running;
    std::vector<UnseenProcess> unseen;
};

// Watches folders (those that cannot be opened are left out: nothing runs from there) for
// processes with one of names.
ImageWatch watchFolders(const std::vector<std::wstring>& folders, const std::vector<std::wstring>& names);

// The processes other than this one that run an image below a watched folder now.
ImageScan scanRunningImages(ImageWatch& watch);

// The full Win32 path of the process's image; empty (with the OS error) when it cannot be read.
std::wstring processImagePath(HANDLE process, DWORD& error);

// OpenProcess for looking at and waiting on a process. Test builds: a pid listed in
// TARNIX_TEST_OTHER_SESSION_PIDS (comma-separated) cannot be opened (ERROR_ACCESS_DENIED), as a
// process of another user's session cannot be on Windows; under Wine every process can be.
HANDLE openProcessToWatch(DWORD pid);
