#pragma once
// Version numbers of application payloads: four 16-bit parts, from text or from an
// executable's version resource.
#include <array>
#include <cstdint>
#include <string>

struct VersionNumber {
    std::array<std::uint16_t, 4> parts{};
    bool valid = false;
};

// Three or four dot-separated decimal parts, each at most 65535; anything else is invalid.
VersionNumber parseVersion(const std::wstring& text);

// The file version of an executable's fixed version information.
VersionNumber readExecutableVersion(const std::wstring& path);

// Lexicographic on the four parts.
bool versionLess(const VersionNumber& a, const VersionNumber& b);

// All four parts equal.
bool versionEqual(const VersionNumber& a, const VersionNumber& b);

// Three parts, and the fourth only when it is not 0.
std::wstring formatVersion(const VersionNumber& version);
