#pragma once
// The installer's checksum as the release feed publishes it: SHA-512 in base64.
#include <string>

// True only when the file's SHA-512 digest equals the decoded sha512 text byte for byte; text
// that is not base64, a file that cannot be read or any CNG failure gives false.
bool verifySha512(const std::wstring& path, const std::wstring& sha512);
