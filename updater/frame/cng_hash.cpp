#include "frame/cng_hash.h"

#include "frame/file_calls.h"

#include <bcrypt.h>

#include "frame/handle.h"

namespace {

constexpr DWORD hashChunkBytes = 1024 * 1024;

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

bool readProperty(BCRYPT_ALG_HANDLE algorithm, const wchar_t* name, DWORD& value) {
    ULONG written = 0;
    return BCRYPT_SUCCESS(BCryptGetProperty(algorithm, name, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                            &written, 0)) &&
           written == sizeof value;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> hashFileContent(const wchar_t* algorithmName, const std::wstring& path,
                                                         DWORD shareMode, size_t expectedDigestBytes) {
    AlgorithmProvider algorithm;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm.value, algorithmName, nullptr, 0))) {
        algorithm.value = nullptr;
        return std::nullopt;
    }
    DWORD objectLength = 0;
    DWORD digestLength = 0;
    if (!readProperty(algorithm.value, BCRYPT_OBJECT_LENGTH, objectLength) ||
        !readProperty(algorithm.value, BCRYPT_HASH_LENGTH, digestLength) ||
        (expectedDigestBytes != 0 && digestLength != expectedDigestBytes)) {
        return std::nullopt;
    }
    // The hash object lives in this buffer, so it is declared before the hash that uses it.
    std::vector<UCHAR> hashState(objectLength);
    HashObject hash;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.value, &hash.value, hashState.data(), objectLength, nullptr, 0,
                                         0))) {
        hash.value = nullptr;
        return std::nullopt;
    }

    OwnedFile file(openPath(path, GENERIC_READ, shareMode, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
    if (!file.valid()) {
        return std::nullopt;
    }
    std::vector<UCHAR> chunk(hashChunkBytes);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), chunk.data(), hashChunkBytes, &read, nullptr)) {
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        if (!BCRYPT_SUCCESS(BCryptHashData(hash.value, chunk.data(), read, 0))) {
            return std::nullopt;
        }
    }
    std::vector<std::uint8_t> digest(digestLength);
    if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.value, digest.data(), digestLength, 0))) {
        return std::nullopt;
    }
    return digest;
}
