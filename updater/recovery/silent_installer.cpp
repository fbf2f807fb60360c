#include "recovery/silent_installer.h"

#include "frame/child_process.h"
#include "frame/failure.h"
#include "frame/paths.h"
#include "frame/test_settings.h"
#include "frame/text.h"

std::wstring silentInstallerCommandLine(const std::wstring& installerPath, const std::wstring& installDirectory) {
    return quoteArgument(installerPath) + L" --updated /S " + quoteArgument(L"/D=" + installDirectory);
}

bool runSilentInstaller(const std::wstring& installerPath, const std::wstring& installDirectory) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ChildProcess installer;
    if (DWORD error = startChildProcess(installerPath, silentInstallerCommandLine(installerPath, installDirectory),
                                        parentPath(installerPath), FALSE, 0, &startup, installer)) {
        recordFailure(failures::recoveryInstallerStart, L"installerPath=" + installerPath + L"; " + osErrorText(error));
        return false;
    }

    const DWORD limitMs = waitLimitMs(BoundedWait::installer, silentInstallerLimitMinutes * 60 * 1000);
    DWORD exitCode = 0;
    if (waitForChildProcess(installer, limitMs, exitCode) == ChildEnd::endedAtLimit) {
        recordFailure(failures::recoveryInstallerTimeout,
                      L"installerPath=" + installerPath + L"; limitMs=" + std::to_wstring(limitMs));
        return false;
    }
    if (exitCode != 0) {
        recordFailure(failures::recoveryInstallerExit,
                      L"installerPath=" + installerPath + L"; exitCode=" + std::to_wstring(exitCode));
        return false;
    }
    return true;
}
