#include "engine/file_digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "frame/handle.h"

namespace {

constexpr DWORD digestChunkBytes = 1024 * 1024;
constexpr size_t sha256Bytes = 32;

struct AlgorithmProvider {
    BCRYPT_ALG_HANDLE value = nullptr;
    AlgorithmProvider() = default;
    AlgorithmProvider(const AlgorithmProvider&) = delete;
    AlgorithmProvider& operator=(const AlgorithmProvider&) = delete;
    ~AlgorithmProvider() {
        if (value != nullptr) {
            BCryptCloseAlgorithmProvider(value, 0);
        }
    }
};

struct HashObject {
    BCRYPT_HASH_HANDLE value = nullptr;
    HashObject() = default;
    HashObject(const HashObject&) = delete;
    HashObject& operator=(const HashObject&) = delete;
    ~HashObject() {
        if (value != nullptr) {
            BCryptDestroyHash(value);
        }
    }
};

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

bool readProperty(BCRYPT_ALG_HANDLE algorithm, const wchar_t* name, DWORD& value) {
    ULONG written = 0;
    return BCRYPT_SUCCESS(BCryptGetProperty(algorithm, name, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                            &written, 0)) &&
           written == sizeof value;
}

}  // namespace

bool verifyFileDigest(const std::wstring& path, const std::wstring& expectedHex) {
    std::optional<std::array<std::uint8_t, sha256Bytes>> expected = parseDigest(expectedHex);
    if (!expected) {
        return false;
    }
    AlgorithmProvider algorithm;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm.value, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        algorithm.value = nullptr;
        return false;
    }
    DWORD objectLength = 0;
    DWORD digestLength = 0;
    if (!readProperty(algorithm.value, BCRYPT_OBJECT_LENGTH, objectLength) ||
        !readProperty(algorithm.value, BCRYPT_HASH_LENGTH, digestLength) || digestLength != sha256Bytes) {
        return false;
    }
    std::vector<UCHAR> hashState(objectLength);
    HashObject hash;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.value, &hash.value, hashState.data(), objectLength, nullptr,
                                         0, 0))) {
        hash.value = nullptr;
        return false;
    }

    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        return false;
    }
    std::vector<UCHAR> chunk(digestChunkBytes);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), chunk.data(), digestChunkBytes, &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            break;
        }
        if (!BCRYPT_SUCCESS(BCryptHashData(hash.value, chunk.data(), read, 0))) {
            return false;
        }
    }
    std::array<std::uint8_t, sha256Bytes> actual{};
    if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.value, actual.data(), sha256Bytes, 0))) {
        return false;
    }
    return actual == *expected;
}
