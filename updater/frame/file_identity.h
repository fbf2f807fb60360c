#pragma once
// Which file a path names, told apart by what the file system knows it by rather than by the
// text of the path: every spelling of one file (another letter case, a drive alias or subst
// drive, a junction or link on the way, 8.3 names) has the same identity.
#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

struct FileIdentity {
    std::uint64_t volume = 0;           // volume serial number
    std::array<std::uint8_t, 16> id{};  // file id on that volume (the 64-bit file index where only that is known)
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file or folder at path, links followed; nothing when it cannot be opened
// or asked. error receives the OS error then.
std::optional<FileIdentity> fileIdentityOf(const std::wstring& path, DWORD& error);

// Whether a and b name the same file: by identity when both can be asked, else (one of them is
// gone or closed to us) by their text, ASCII letters folded, as before identities were known.
bool sameFileAt(const std::wstring& a, const std::wstring& b);
