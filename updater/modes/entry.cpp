#include "modes/entry.h"

#include <windows.h>

#include <cwchar>

#include "frame/handle.h"
#include "frame/log.h"
#include "modes/launcher_mode.h"
#include "modes/updater_mode.h"

UpdaterMode modeFromCommandLine(const wchar_t* rawCommandLine) {
    if (rawCommandLine != nullptr && std::wcsstr(rawCommandLine, L"--apply") != nullptr) {
        return UpdaterMode::updater;
    }
    return UpdaterMode::launcher;
}

std::wstring modeWord(UpdaterMode mode) {
    return mode == UpdaterMode::updater ? L"updater" : L"launcher";
}

int runEntry(const wchar_t* rawCommandLine) {
    UpdaterMode mode = modeFromCommandLine(rawCommandLine);
    const wchar_t* mutexName = mode == UpdaterMode::updater ? updaterMutexName : launcherMutexName;
    // Only an existence flag: never waited on, never released, held until exit.
    UniqueHandle guard(CreateMutexW(nullptr, FALSE, mutexName));
    if (guard.valid() && GetLastError() == ERROR_ALREADY_EXISTS) {
        writeLogLine(mode == UpdaterMode::updater
                         ? L"Updater launch skipped because another updater owns the update mutex."
                         : L"Launcher duplicate skipped because another launcher is active.");
        return 0;
    }
    writeLogLine(L"Update bootstrap started. mode=" + modeWord(mode) + L" pid=" +
                 std::to_wstring(GetCurrentProcessId()));
    return mode == UpdaterMode::updater ? runUpdaterMode() : runLauncherMode();
}
