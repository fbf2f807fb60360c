#pragma once
// Whole-file digests through Windows CNG, shared by the runtime DLL guard (SHA-256) and the
// recovery installer's checksum (SHA-512).
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The digest of the file's content under the CNG algorithm (BCRYPT_SHA256_ALGORITHM, ...),
// read in 1 MiB chunks through one buffer; the file is opened with shareMode. nullopt when the
// provider or hash cannot be set up, the digest length is not expectedDigestBytes (0 accepts
// any), the file cannot be opened, or a read stops before the end of the file.
std::optional<std::vector<std::uint8_t>> hashFileContent(const wchar_t* algorithm, const std::wstring& path,
                                                         DWORD shareMode, size_t expectedDigestBytes);
