#include "frame/process.h"

#include "frame/failure.h"
#include "frame/file_identity.h"
#include "frame/file_system.h"
#include "frame/handle.h"
#include "frame/paths.h"
#include "frame/running_images.h"
#include "frame/text.h"

bool isProcessRunningAs(std::uint32_t pid, const std::wstring& path) {
    if (pid == 0) {
        return false;
    }
    UniqueHandle process(openProcessToWatch(pid));
    if (!process.valid() || WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) {
        return false;
    }
    if (path.empty()) {
        return true;
    }
    DWORD error = 0;
    const std::wstring image = processImagePath(process.get(), error);
    return !image.empty() && sameFileAt(image, path);
}

DWORD startIndependentProcess(const std::wstring& executable, const std::wstring& commandLine,
                              const std::wstring& currentDirectory) {
    std::wstring mutableCommandLine = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(executable.c_str(), mutableCommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        currentDirectory.empty() ? nullptr : currentDirectory.c_str(), &startup, &created)) {
        return GetLastError();
    }
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return 0;
}

bool startApplication(const std::wstring& path) {
    if (nothingExistsAt(path)) {
        recordFailure(failures::appMissing, L"path=" + path);
        return false;
    }
    if (DWORD error = startIndependentProcess(path, quoteArgument(path), parentPath(path))) {
        recordFailure(failures::appStart, L"path=" + path + L"; " + osErrorText(error));
        return false;
    }
    return true;
}
