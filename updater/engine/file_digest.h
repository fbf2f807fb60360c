#pragma once
// SHA-256 file digests through Windows CNG.
#include <string>

// True when the file's SHA-256 equals expectedHex (64 hex digits, either case). A file that
// cannot be read to its end, malformed expected text or any CNG failure gives false.
bool verifyFileDigest(const std::wstring& path, const std::wstring& expectedHex);
