#include "engine/version_number.h"

#include "frame/file_calls.h"

#include <windows.h>

#include <vector>

VersionNumber parseVersion(const std::wstring& text) {
    VersionNumber version;
    size_t partCount = 0;
    size_t position = 0;
    for (;;) {
        if (partCount == version.parts.size()) {
            return VersionNumber{};
        }
        std::uint32_t value = 0;
        size_t digits = 0;
        while (position < text.size() && text[position] >= L'0' && text[position] <= L'9') {
            value = value * 10 + static_cast<std::uint32_t>(text[position] - L'0');
            if (value > 65535) {
                return VersionNumber{};
            }
            ++position;
            ++digits;
        }
        if (digits == 0) {
            return VersionNumber{};
        }
        version.parts[partCount++] = static_cast<std::uint16_t>(value);
        if (position == text.size()) {
            break;
        }
        if (text[position] != L'.') {
            return VersionNumber{};
        }
        ++position;
    }
    if (partCount < 3) {
        return VersionNumber{};
    }
    version.valid = true;
    return version;
}

VersionNumber readExecutableVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const std::wstring handed = extendedPath(path);
    DWORD size = GetFileVersionInfoSizeW(handed.c_str(), &ignored);
    if (size == 0) {
        return VersionNumber{};
    }
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(handed.c_str(), 0, size, block.data())) {
        return VersionNumber{};
    }
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &value, &length) || value == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return VersionNumber{};
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    if (fixed->dwSignature != 0xFEEF04BD) {
        return VersionNumber{};
    }
    VersionNumber version;
    version.parts = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                     HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
    version.valid = true;
    return version;
}

bool versionLess(const VersionNumber& a, const VersionNumber& b) {
    return a.parts < b.parts;
}

bool versionEqual(const VersionNumber& a, const VersionNumber& b) {
    return a.parts == b.parts;
}

std::wstring formatVersion(const VersionNumber& version) {
    std::wstring text = std::to_wstring(version.parts[0]) + L"." + std::to_wstring(version.parts[1]) + L"." +
                        std::to_wstring(version.parts[2]);
    if (version.parts[3] != 0) {
        text += L"." + std::to_wstring(version.parts[3]);
    }
    return text;
}
