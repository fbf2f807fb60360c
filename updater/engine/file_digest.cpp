#include "engine/file_digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "frame/cng_hash.h"

namespace {

constexpr size_t sha256Bytes = 32;

int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

std::optional<std::array<std::uint8_t, sha256Bytes>> parseDigest(const std::wstring& hex) {
    if (hex.size() != sha256Bytes * 2) {
        return std::nullopt;
    }
    std::array<std::uint8_t, sha256Bytes> bytes{};
    for (size_t i = 0; i < sha256Bytes; ++i) {
        int high = hexDigit(hex[2 * i]);
        int low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

}  // namespace

bool verifyFileDigest(const std::wstring& path, const std::wstring& expectedHex) {
    std::optional<std::array<std::uint8_t, sha256Bytes>> expected = parseDigest(expectedHex);
    if (!expected) {
        return false;
    }
    std::optional<std::vector<std::uint8_t>> actual =
        hashFileContent(BCRYPT_SHA256_ALGORITHM, path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        sha256Bytes);
    return actual && std::equal(actual->begin(), actual->end(), expected->begin(), expected->end());
}
