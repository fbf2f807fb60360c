#pragma once
// The release feed: its URLs and the narrow line-based reader of its latest.yml.
#include <optional>
#include <string>

struct ReleaseManifest {
    std::wstring version;
    std::wstring path;    // the installer's file name on the feed
    std::wstring sha512;  // base64 of the installer's SHA-512 digest
};

struct RecoveryPackage {
    std::wstring version;
    std::wstring path;
    std::wstring sha512;
    std::wstring installerPath;  // recovery directory joined with path
};

// The feed as a directory (trailing slashes dropped) and the percent-encoded file name in it.
std::wstring joinFeedUrl(const std::wstring& feed, const std::wstring& path);

// Top-level "key: value" lines only; valid only with a plain version, a bare file name and a
// digest.
std::optional<ReleaseManifest> parseReleaseManifest(const std::wstring& text);
