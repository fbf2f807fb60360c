/*
 * Holds an update back until no process of the application is left, or until a time limit passes
 * and the failure is recorded. Each round takes a fresh scan of the processes, logs what could not
 * be examined, then decides between success, failure and another short wait. The folders and file
 * names to look for are fixed once from the update state before the first round. The limit comes
 * from a process-wide override if one is set, otherwise from the build's default.
 */
#include "engine/application_exit.h"

#include <algorithm>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "frame/environment.h"
#include "frame/failure.h"
#include "frame/file_identity.h"
#include "frame/layout.h"
#include "frame/log.h"
#include "frame/paths.h"
#include "frame/process.h"
#include "frame/running_images.h"

namespace {

// A new helper or instance started while the apply waits is seen within this.
constexpr DWORD rescanIntervalMs = 250;

// Empty means no override. A stored 0 is a real value and makes the wait fail on the first scan
// that finds something running.
std::optional<DWORD> exitWaitOverride;

// Precedence is override, then the environment variable in builds with crash points, then the
// default.
DWORD exitWaitBound() {
    if (exitWaitOverride) {
        return *exitWaitOverride;
    }
#if TARNIX_CRASH_POINTS
    const std::wstring text = usableEnvironmentValue(L"TARNIX_TEST_APP_EXIT_WAIT_MS");
    // At most nine digits are accepted, so the largest value, 999999999, fits a DWORD and the
    // conversion cannot overflow. Empty text, signs, spaces or longer numbers fall through to the
    // default.
    if (!text.empty() && text.size() < 10 && text.find_first_not_of(L"0123456789") == std::wstring::npos) {
        return static_cast<DWORD>(std::wcstoul(text.c_str(), nullptr, 10));
    }
#endif
    return applicationExitWaitMs;
}

// The folders the apply changes: "app", and the legacy version folder the application runs from
// (moved to "app" before the update) when the state names one directly in the install directory.
std::vector<std::wstring> applicationFolders(const UpdateState& state) {
    std::vector<std::wstring> folders{joinPath(state.installDirectory, appDirectoryName)};
    // With install directory C:\T, the path C:\T\v1\x.exe adds C:\T\v1, while C:\T\a\b\x.exe adds
    // nothing because the parent of its folder is C:\T\a. The same folder can be added more than
    // once.
    for (const std::wstring* path : {&state.sourceAppPath, &state.appPath}) {
        const std::wstring folder = parentPath(*path);
        if (!folder.empty() && sameFileAt(parentPath(folder), state.installDirectory)) {
            folders.push_back(folder);
        }
    }
    return folders;
}

std::wstring described(const std::vector<RunningImage>& running) {
    std::wstring text;
    for (const RunningImage& process : running) {
        text += (text.empty() ? L"" : L", ") + std::to_wstring(process.pid) + L" " + process.image;
    }
    return text;
}

// Everything that counts as the application now: the processes of its folders and the one that
// asked for the update, wherever that runs from.
ImageScan applicationProcesses(const UpdateState& state, ImageWatch& watch) {
    ImageScan scan = scanRunningImages(watch);
    const bool requesterListed = std::any_of(scan.running.begin(), scan.running.end(),
                                             [&](const RunningImage& process) { return process.pid == state.appPid; });
    // A process id can be reused after the requester exits, so the id counts only while it still
    // runs the expected image. Skipping a requester already listed keeps it from appearing twice
    // in the log and the wait.
    if (!requesterListed && isProcessRunningAs(state.appPid, state.sourceAppPath)) {
        UniqueHandle requester(openProcessToWatch(state.appPid));
        // Without a handle there is nothing to wait on, so the requester is then left out of the
        // result.
        if (requester.valid()) {
            scan.running.push_back(RunningImage{state.appPid, state.sourceAppPath, std::move(requester)});
        }
    }
    return scan;
}

// Names, once each, what may be the application but cannot be looked into.
void logUnseen(const ImageScan& scan, std::set<DWORD>& named, bool& listingFailureNamed) {
    if (!scan.listed && !listingFailureNamed) {
        listingFailureNamed = true;
        writeLogLine(L"Processes cannot be listed (" + osErrorText(scan.error) +
                     L"); only the application that asked for the update is waited for.");
    }
    for (const UnseenProcess& process : scan.unseen) {
        // The set outlives the single scan, so an id seen again in later rounds is not logged
        // again.
        if (named.insert(process.pid).second) {
            writeLogLine(L"Process " + std::to_wstring(process.pid) + L" (" + process.name +
                         L") cannot be looked into (" + osErrorText(process.error) +
                         L"); it may be the application in another user's session and is not waited for.");
        }
    }
}

}  // namespace

void setApplicationExitWaitOverride(std::optional<DWORD> waitMs) {
    exitWaitOverride = waitMs;
}

// Returns true once a scan finds nothing running, and false after recording the failure. It blocks
// the calling thread meanwhile.
bool waitForApplicationExit(const UpdateState& state) {
    const ULONGLONG started = GetTickCount64();
    const DWORD bound = exitWaitBound();
    ImageWatch watch =
        watchFolders(applicationFolders(state), {fileNameOf(state.appPath), fileNameOf(state.sourceAppPath)});
    std::set<DWORD> named;
    bool listingFailureNamed = false;
    bool announced = false;
    for (;;) {
        // The scan owns the process handles, so it must stay alive until the wait at the end of
        // this round is over.
        ImageScan scan = applicationProcesses(state, watch);
        logUnseen(scan, named, listingFailureNamed);
        const ULONGLONG waited = GetTickCount64() - started;
        if (scan.running.empty()) {
            if (announced) {
                writeLogLine(L"The application has exited after " + std::to_wstring(waited) + L" ms.");
            }
            return true;
        }
        if (!announced) {
            announced = true;
            writeLogLine(L"Waiting up to " + std::to_wstring(bound) + L" ms for the application to exit: " +
                         described(scan.running) + L".");
        }
        // Checked after the scan, so even a limit of 0 gets one look, and an application found
        // gone counts as exited however late it is.
        if (waited >= bound) {
            writeLogLine(L"Still running after " + std::to_wstring(waited) + L" ms: " + described(scan.running) + L".");
            // The requesting application is named as before; else the first process still there.
            auto asked = std::find_if(scan.running.begin(), scan.running.end(),
                                      [&](const RunningImage& process) { return process.pid == state.appPid; });
            const bool requester = asked != scan.running.end();
            const RunningImage& shown = requester ? *asked : scan.running.front();
            recordFailure(failures::appStillRunning, L"pid=" + std::to_wstring(shown.pid) + L"; appPath=" +
                                                         (requester ? state.sourceAppPath : shown.image));
            return false;
        }
        std::vector<HANDLE> handles;
        for (const RunningImage& process : scan.running) {
            // Windows refuses a wait on more than MAXIMUM_WAIT_OBJECTS handles. Processes beyond
            // that still count as running, and the next scan sees them again.
            if (handles.size() < MAXIMUM_WAIT_OBJECTS) {
                handles.push_back(process.process.get());
            }
        }
        // The subtraction cannot wrap, since waited is below bound here. With a bound of 10000 and
        // 9900 ms waited, the slice is 100 ms instead of 250.
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(bound - waited, rescanIntervalMs));
        // Any single exit ends the wait early. The result is not needed, because only the next
        // scan decides whether the application is gone.
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, slice);
    }
}
