#include "recovery/silent_installer.h"

#include <windows.h>

#include "frame/failure.h"
#include "frame/handle.h"
#include "frame/paths.h"
#include "frame/text.h"

std::wstring silentInstallerCommandLine(const std::wstring& installerPath, const std::wstring& installDirectory) {
    return quoteArgument(installerPath) + L" --updated /S " + quoteArgument(L"/D=" + installDirectory);
}

bool runSilentInstaller(const std::wstring& installerPath, const std::wstring& installDirectory) {
    std::wstring commandLine = silentInstallerCommandLine(installerPath, installDirectory);
    const std::wstring currentDirectory = parentPath(installerPath);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(installerPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        currentDirectory.empty() ? nullptr : currentDirectory.c_str(), &startup, &created)) {
        recordFailure(failures::recoveryInstallerStart,
                      L"installerPath=" + installerPath + L"; " + osErrorText(GetLastError()));
        return false;
    }
    UniqueHandle process(created.hProcess);
    UniqueHandle thread(created.hThread);
    thread.reset();

    WaitForSingleObject(process.get(), INFINITE);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.get(), &exitCode)) {
        exitCode = 1;
    }
    process.reset();

    if (exitCode != 0) {
        recordFailure(failures::recoveryInstallerExit,
                      L"installerPath=" + installerPath + L"; exitCode=" + std::to_wstring(exitCode));
        return false;
    }
    return true;
}
