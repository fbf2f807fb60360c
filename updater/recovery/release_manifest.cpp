#include "recovery/release_manifest.h"

#include <cwctype>
#include <string_view>

#include "engine/version_number.h"
#include "frame/paths.h"
#include "frame/text.h"

namespace {

bool isUnreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

std::wstring trimmed(const std::wstring& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::iswspace(text[first])) {
        ++first;
    }
    while (last > first && std::iswspace(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

std::wstring unquoted(const std::wstring& text) {
    if (text.size() >= 2 && (text.front() == L'"' || text.front() == L'\'') && text.back() == text.front()) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace

std::wstring joinFeedUrl(const std::wstring& feed, const std::wstring& path) {
    std::wstring url = feed;
    while (!url.empty() && url.back() == L'/') {
        url.pop_back();
    }
    url += L'/';
    static const wchar_t hex[] = L"0123456789ABCDEF";
    for (unsigned char byte : toUtf8(path)) {
        if (isUnreserved(byte)) {
            url += static_cast<wchar_t>(byte);
        } else {
            url += L'%';
            url += hex[byte >> 4];
            url += hex[byte & 0x0F];
        }
    }
    return url;
}

std::optional<ReleaseManifest> parseReleaseManifest(const std::wstring& text) {
    ReleaseManifest manifest;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        std::wstring line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == L'\r') {
            line.pop_back();
        }
        if (line.empty() || std::iswspace(line.front()) || line.front() == L'#') {
            continue;
        }
        size_t colon = line.find(L':');
        if (colon == std::wstring::npos) {
            continue;
        }
        std::wstring key = unquoted(trimmed(line.substr(0, colon)));
        std::wstring value = unquoted(trimmed(line.substr(colon + 1)));
        if (key == L"version") {
            manifest.version = value;
        } else if (key == L"path") {
            manifest.path = value;
        } else if (key == L"sha512") {
            manifest.sha512 = value;
        }
    }
    if (!parseVersion(manifest.version).valid || !isPlainFileName(manifest.path) || manifest.sha512.empty()) {
        return std::nullopt;
    }
    return manifest;
}
