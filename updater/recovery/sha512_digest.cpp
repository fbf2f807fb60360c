#include "recovery/sha512_digest.h"

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <vector>

#include "frame/cng_hash.h"
#include "frame/text.h"

namespace {

bool decodeBase64(const std::wstring& text, std::vector<BYTE>& bytes) {
    std::string ascii = toUtf8(text);
    if (ascii.empty()) {
        return false;
    }
    DWORD size = 0;
    if (!CryptStringToBinaryA(ascii.data(), static_cast<DWORD>(ascii.size()), CRYPT_STRING_BASE64, nullptr, &size,
                              nullptr, nullptr)) {
        return false;
    }
    bytes.resize(size);
    if (!CryptStringToBinaryA(ascii.data(), static_cast<DWORD>(ascii.size()), CRYPT_STRING_BASE64, bytes.data(), &size,
                              nullptr, nullptr)) {
        return false;
    }
    bytes.resize(size);
    return true;
}

}  // namespace

bool verifySha512(const std::wstring& path, const std::wstring& sha512) {
    std::vector<BYTE> expected;
    if (!decodeBase64(sha512, expected)) {
        return false;
    }

    std::optional<std::vector<std::uint8_t>> actual =
        hashFileContent(BCRYPT_SHA512_ALGORITHM, path, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    return actual && std::equal(actual->begin(), actual->end(), expected.begin(), expected.end());
}
