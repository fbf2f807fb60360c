#pragma once
// Host-side file-system faults for tests under Wine: a shell command run on the host, and
// mounts (a small tmpfs, a read-only bind) that are undone when the scope ends, or, should the
// test process die first, by a watchdog that waits for it.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "frame/file_system.h"
#include "frame/paths.h"
#include "frame/text.h"
#include "support/support.h"

// The host path Wine maps a Windows path to; empty when there is none.
inline std::string hostPathOf(const std::wstring& path) {
    using UnixName = char*(CDECL*)(const wchar_t*);
    auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* name = unixName == nullptr ? nullptr : unixName(path.c_str());
    std::string result = name == nullptr ? std::string() : std::string(name);
    if (name != nullptr) {
        HeapFree(GetProcessHeap(), 0, name);
    }
    return result;
}

// The host's single-quoted form of text.
inline std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs script with the host's sh and returns its exit status. Wine starts host programs
// detached, so the status comes back through a file.
inline std::optional<int> runHostShell(const std::string& script, DWORD timeoutMs = 20000) {
    TempDirectory directory;
    const std::wstring status = joinPath(directory.path, L"status");
    const std::string hostStatus = hostPathOf(status);
    if (hostStatus.empty()) {
        return std::nullopt;
    }
    std::string wrapped = "(" + script + ") </dev/null >/dev/null 2>&1; echo $? > " + shellQuoted(hostStatus + ".tmp") +
                          " && mv " + shellQuoted(hostStatus + ".tmp") + " " + shellQuoted(hostStatus);
    if (!startProcess(L"Z:\\bin\\sh", L"-c " + quoteArgument(widen(wrapped)))) {
        return std::nullopt;
    }
    for (ULONGLONG deadline = GetTickCount64() + timeoutMs; GetTickCount64() < deadline; Sleep(20)) {
        if (std::optional<std::string> text = readFileBytes(status)) {
            return std::atoi(text->c_str());
        }
    }
    return std::nullopt;
}

// This process as the host sees it, for a watchdog to wait on.
inline std::string hostProcessId() {
    std::string stat = readFileBytes(L"Z:\\proc\\self\\stat").value_or(std::string());
    size_t end = stat.find(' ');
    return end == std::string::npos || end == 0 ? std::string() : stat.substr(0, end);
}

// Runs change (a host shell command) and, should this test process die before it undoes the
// change itself, a watchdog that runs undo once it has gone; the watchdog's pid is written to the
// host file watchdog. The exit status of change, or nothing when the host shell did not run.
inline std::optional<int> runWatchedHostChange(const std::string& change, const std::string& undo,
                                               const std::string& watchdog) {
    const std::string pid = hostProcessId();
    if (pid.empty() || watchdog.empty()) {
        return std::nullopt;
    }
    return runHostShell(change + "; status=$?; [ $status = 0 ] || exit $status; (while kill -0 " + pid +
                        " 2>/dev/null; do sleep 1; done; " + undo + ") </dev/null >/dev/null 2>&1 & echo $! > " +
                        shellQuoted(watchdog));
}

// A mount over directory for the scope. mounted is false (with the reason) when the host does
// not allow it: not root, or no permission to mount in this container.
struct HostMount {
    std::string target;    // host path of the mount point
    std::string watchdog;  // host path of the file holding the watchdog's pid
    TempDirectory control;
    bool mounted = false;
    std::string reason;

    // mountCommand receives the quoted target, e.g. "mount -t tmpfs -o size=8m tmpfs".
    HostMount(const std::wstring& directory, const std::string& mountCommand) {
        createDirectories(directory);
        target = hostPathOf(directory);
        watchdog = hostPathOf(joinPath(control.path, L"watchdog.pid"));
        if (target.empty()) {
            reason = "the host path of the test directory is unknown";
            return;
        }
        // Should the test process die without unmounting, the mount goes with it.
        std::optional<int> status = runWatchedHostChange(
            "[ \"$(id -u)\" = 0 ] || exit 77; " + mountCommand + " " + shellQuoted(target) + " || exit 78",
            "umount -l " + shellQuoted(target), watchdog);
        if (status == 77) {
            reason = "mounting needs root on the host, and the tests run as another user";
        } else if (status == 78) {
            reason = "the host refused the mount (no mount permission in this container?)";
        } else if (status != 0) {
            reason = "the host shell did not run";
        } else {
            mounted = true;
        }
    }

    // Changes the mount's options in place (for a tmpfs: its size).
    bool remount(const std::string& options) {
        return mounted && runHostShell("mount -o remount," + options + " " + shellQuoted(target)) == 0;
    }

    void unmount() {
        if (!mounted) {
            return;
        }
        // Wine may still hold a handle inside for a moment; a lazy unmount detaches it anyway.
        runHostShell("kill $(cat " + shellQuoted(watchdog) + ") 2>/dev/null; umount " + shellQuoted(target) +
                     " || umount -l " + shellQuoted(target));
        mounted = false;
    }

    ~HostMount() { unmount(); }
    HostMount(const HostMount&) = delete;
    HostMount& operator=(const HostMount&) = delete;
};

// A folder nobody may add to, remove from or rename in, root included (the host's immutable
// flag; Wine reports the refusal as access denied, as Windows does for a folder whose ACL gives
// the user no write access), for the scope; undone when it ends or, should the test process die
// first, by a watchdog. made is false (with the reason) where the host file system has no such flag.
struct HostImmutableFolder {
    std::string target;
    std::string watchdog;
    TempDirectory control;
    bool made = false;
    std::string reason;

    explicit HostImmutableFolder(const std::wstring& folder) {
        target = hostPathOf(folder);
        watchdog = hostPathOf(joinPath(control.path, L"watchdog.pid"));
        if (target.empty()) {
            reason = "the host path of the folder is unknown";
            return;
        }
        std::optional<int> status = runWatchedHostChange(
            "command -v chattr >/dev/null || exit 77; chattr +i " + shellQuoted(target) + " || exit 78",
            "chattr -i " + shellQuoted(target), watchdog);
        if (status == 77) {
            reason = "the host has no chattr";
        } else if (status == 78) {
            reason = "the host file system or its permissions refuse the immutable flag";
        } else if (status != 0) {
            reason = "the host shell did not run";
        } else {
            made = true;
        }
    }

    void undo() {
        if (made) {
            runHostShell("kill $(cat " + shellQuoted(watchdog) + ") 2>/dev/null; chattr -i " + shellQuoted(target));
            made = false;
        }
    }

    ~HostImmutableFolder() { undo(); }
    HostImmutableFolder(const HostImmutableFolder&) = delete;
    HostImmutableFolder& operator=(const HostImmutableFolder&) = delete;
};

// Bytes in use on the volume that holds directory.
inline std::optional<std::uint64_t> usedBytes(const std::wstring& directory) {
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(directory.c_str(), &available, &total, &free)) {
        return std::nullopt;
    }
    return total.QuadPart - free.QuadPart;
}

inline std::uint64_t inspectFileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}
