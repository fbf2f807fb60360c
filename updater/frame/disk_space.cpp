#include "frame/disk_space.h"

#include "frame/file_calls.h"
#include "frame/paths.h"

bool isDiskFullError(DWORD error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

bool availableDiskBytes(const std::wstring& path, std::uint64_t& available) {
    // A file that was never written has no volume of its own to ask about: its folder has.
    for (std::wstring at = path; !at.empty(); at = parentPath(at)) {
        ULARGE_INTEGER free{};
        if (diskFreeSpace(at, free)) {
            available = free.QuadPart;
            return true;
        }
    }
    return false;
}

std::wstring writeErrorText(DWORD error, const std::wstring& path, std::uint64_t neededBytes) {
    if (!isDiskFullError(error)) {
        return osErrorText(error);
    }
    std::wstring text = diskFullCause;
    std::uint64_t available = 0;
    if (availableDiskBytes(path, available)) {
        text += L"; availableDiskBytes=" + std::to_wstring(available);
    }
    if (neededBytes > 0) {
        text += L"; neededBytes=" + std::to_wstring(neededBytes);
    }
    return text + L"; " + osErrorText(error);
}

bool failureShowsDiskFull(const FailureReport& report) {
    return report.detail.find(diskFullCause) != std::wstring::npos;
}

const FailureCode& failureForWrite(const FailureCode& usual, const FailureCode& diskFull, DWORD error) {
    return isDiskFullError(error) ? diskFull : usual;
}
