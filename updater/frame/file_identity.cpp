#include "frame/file_identity.h"

#include <cstring>

#include "frame/file_calls.h"
#include "frame/paths.h"

std::optional<FileIdentity> fileIdentityOf(const std::wstring& path, DWORD& error) {
    error = 0;
    OwnedFile file(openPath(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!file.valid()) {
        error = GetLastError();
        return std::nullopt;
    }
    FileIdentity identity;
    FILE_ID_INFO ids{};
    if (fileIdInformation(file.get(), ids)) {
        identity.volume = ids.VolumeSerialNumber;
        static_assert(sizeof ids.FileId.Identifier == sizeof identity.id);
        std::memcpy(identity.id.data(), ids.FileId.Identifier, identity.id.size());
        return identity;
    }
    // File systems without 128-bit ids answer the older question.
    BY_HANDLE_FILE_INFORMATION information{};
    if (!fileInformation(file.get(), information)) {
        error = GetLastError();
        return std::nullopt;
    }
    identity.volume = information.dwVolumeSerialNumber;
    const std::uint64_t index =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    std::memcpy(identity.id.data(), &index, sizeof index);
    return identity;
}

bool sameFileAt(const std::wstring& a, const std::wstring& b) {
    DWORD error = 0;
    std::optional<FileIdentity> first = fileIdentityOf(a, error);
    std::optional<FileIdentity> second = first ? fileIdentityOf(b, error) : std::nullopt;
    if (first && second) {
        return *first == *second;
    }
    return pathsEqualIgnoringCase(a, b);
}
