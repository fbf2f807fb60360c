#include "frame/running_images.h"

#include <tlhelp32.h>

#include <algorithm>

#include "frame/environment.h"
#include "frame/file_system.h"
#include "frame/paths.h"

namespace {

#if TARNIX_CRASH_POINTS
bool deniedForTest(DWORD pid) {
    static const std::wstring listed = L"," + usableEnvironmentValue(L"TARNIX_TEST_OTHER_SESSION_PIDS") + L",";
    return listed.find(L"," + std::to_wstring(pid) + L",") != std::wstring::npos;
}
#else
constexpr bool deniedForTest(DWORD) {
    return false;
}
#endif

std::optional<FileIdentity> folderIdentity(ImageWatch& watch, const std::wstring& folder) {
    auto known = watch.knownFolders.find(folder);
    if (known != watch.knownFolders.end()) {
        return known->second;
    }
    DWORD error = 0;
    std::optional<FileIdentity> identity = fileIdentityOf(folder, error);
    watch.knownFolders.emplace(folder, identity);
    return identity;
}

// Whether image lies below a watched folder: its folders, from the nearest up to the root, each
// compared by identity.
bool isBelowWatchedFolder(ImageWatch& watch, const std::wstring& image) {
    for (std::wstring folder = parentPath(image); !folder.empty(); folder = parentPath(folder)) {
        // "X:" alone would name the current folder of drive X; its root is meant (a subst drive
        // may be the watched folder itself).
        const bool driveRoot = folder.size() == 2 && folder[1] == L':';
        if (driveRoot) {
            folder += L'\\';
        }
        std::optional<FileIdentity> identity = folderIdentity(watch, folder);
        if (identity && std::find(watch.folders.begin(), watch.folders.end(), *identity) != watch.folders.end()) {
            return true;
        }
        if (driveRoot) {
            break;
        }
    }
    return false;
}

bool hasWatchedName(const ImageWatch& watch, const std::wstring& name) {
    return std::any_of(watch.names.begin(), watch.names.end(),
                       [&](const std::wstring& watched) { return namesEqualIgnoringCase(watched, name); });
}

}  // namespace

HANDLE openProcessToWatch(DWORD pid) {
    if (deniedForTest(pid)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
}

std::wstring processImagePath(HANDLE process, DWORD& error) {
    std::wstring image(32768, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process, 0, image.data(), &length)) {
        error = GetLastError();
        return std::wstring();
    }
    error = 0;
    image.resize(length);
    return image;
}

ImageWatch watchFolders(const std::vector<std::wstring>& folders, const std::vector<std::wstring>& names) {
    ImageWatch watch;
    for (const std::wstring& folder : folders) {
        DWORD error = 0;
        std::optional<FileIdentity> identity = fileIdentityOf(folder, error);
        if (identity && std::find(watch.folders.begin(), watch.folders.end(), *identity) == watch.folders.end()) {
            watch.folders.push_back(*identity);
        }
    }
    for (const std::wstring& name : names) {
        if (!name.empty() && !hasWatchedName(watch, name)) {
            watch.names.push_back(name);
        }
    }
    return watch;
}

ImageScan scanRunningImages(ImageWatch& watch) {
    ImageScan scan;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) {
        scan.error = GetLastError();
        return scan;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!Process32FirstW(snapshot.get(), &entry)) {
        scan.error = GetLastError();
        return scan;
    }
    scan.listed = true;
    const DWORD self = GetCurrentProcessId();
    do {
        const DWORD pid = entry.th32ProcessID;
        if (pid == 0 || pid == self) {
            continue;
        }
        UniqueHandle process(openProcessToWatch(pid));
        DWORD error = process.valid() ? 0 : GetLastError();
        std::wstring image;
        if (process.valid()) {
            // Ended since the list was taken: nothing to wait for.
            if (WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) {
                continue;
            }
            image = processImagePath(process.get(), error);
        }
        if (image.empty()) {
            if (error != ERROR_INVALID_PARAMETER && hasWatchedName(watch, entry.szExeFile)) {
                scan.unseen.push_back(UnseenProcess{pid, entry.szExeFile, error});
            }
            continue;
        }
        if (isBelowWatchedFolder(watch, image)) {
            scan.running.push_back(RunningImage{pid, image, std::move(process)});
        }
    } while (Process32NextW(snapshot.get(), &entry));
    return scan;
}
