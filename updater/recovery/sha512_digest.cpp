#include "recovery/sha512_digest.h"

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <vector>

#include "frame/handle.h"
#include "frame/text.h"

namespace {

constexpr DWORD hashBlockBytes = 1048576;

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

bool readProperty(BCRYPT_ALG_HANDLE algorithm, const wchar_t* name, DWORD& value) {
    ULONG written = 0;
    return BCRYPT_SUCCESS(BCryptGetProperty(algorithm, name, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                            &written, 0)) &&
           written == sizeof value;
}

}  // namespace

bool verifySha512(const std::wstring& path, const std::wstring& sha512) {
    std::vector<BYTE> expected;
    if (!decodeBase64(sha512, expected)) {
        return false;
    }

    AlgorithmProvider algorithm;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm.value, BCRYPT_SHA512_ALGORITHM, nullptr, 0))) {
        algorithm.value = nullptr;
        return false;
    }
    DWORD objectLength = 0;
    DWORD digestLength = 0;
    if (!readProperty(algorithm.value, BCRYPT_OBJECT_LENGTH, objectLength) ||
        !readProperty(algorithm.value, BCRYPT_HASH_LENGTH, digestLength)) {
        return false;
    }
    std::vector<UCHAR> hashState(objectLength);
    HashObject hash;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.value, &hash.value, hashState.data(), objectLength, nullptr, 0, 0))) {
        hash.value = nullptr;
        return false;
    }

    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        return false;
    }
    std::vector<UCHAR> block(hashBlockBytes);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), block.data(), hashBlockBytes, &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            break;
        }
        if (!BCRYPT_SUCCESS(BCryptHashData(hash.value, block.data(), read, 0))) {
            return false;
        }
    }
    std::vector<UCHAR> actual(digestLength);
    if (!BCRYPT_SUCCESS(BCryptFinishHash(hash.value, actual.data(), digestLength, 0))) {
        return false;
    }
    return actual.size() == expected.size() && std::equal(actual.begin(), actual.end(), expected.begin());
}
