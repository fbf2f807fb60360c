#include "frame/text.h"

#include <windows.h>

#include <algorithm>
#include <climits>

#include "frame/crash_point.h"
#include "frame/file_calls.h"
#include "frame/handle.h"

namespace {

// Larger files are not ours to read (the config and state files are a few hundred bytes);
// refusing them keeps a hostile file from exhausting memory.
constexpr LONGLONG maximumTextFileBytes = 16LL * 1024 * 1024;

std::optional<std::string> readAllBytes(const std::wstring& path) {
    OwnedFile file(openPath(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL));
    if (!file.valid()) {
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > maximumTextFileBytes) {
        return std::nullopt;
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr)) {
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        bytes.append(chunk, read);
        if (static_cast<LONGLONG>(bytes.size()) > maximumTextFileBytes) {
            return std::nullopt;
        }
    }
    return bytes;
}

std::wstring decode(UINT codePage, DWORD flags, const std::string& bytes) {
    if (bytes.empty()) {
        return std::wstring();
    }
    int length = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring text(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), text.data(), length);
    return text;
}

bool isWhitespace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

bool isDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

int hexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Position of the first character of the value of key, or npos when there is none.
size_t findValueStart(const std::wstring& text, const std::wstring& key) {
    std::wstring needle = L"\"" + key + L"\"";
    size_t at = text.find(needle);
    if (at == std::wstring::npos) {
        return std::wstring::npos;
    }
    size_t colon = text.find(L':', at + needle.size());
    if (colon == std::wstring::npos) {
        return std::wstring::npos;
    }
    size_t value = colon + 1;
    while (value < text.size() && isWhitespace(text[value])) {
        ++value;
    }
    return value;
}

}  // namespace

std::wstring readTextFile(const std::wstring& path) {
    std::optional<std::string> bytes = readAllBytes(path);
    if (!bytes) {
        return std::wstring();
    }
    if (bytes->size() >= 2 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
        static_cast<unsigned char>((*bytes)[1]) == 0xFE) {
        size_t units = (bytes->size() - 2) / 2;
        std::wstring text(units, L'\0');
        for (size_t i = 0; i < units; ++i) {
            auto low = static_cast<unsigned char>((*bytes)[2 + 2 * i]);
            auto high = static_cast<unsigned char>((*bytes)[3 + 2 * i]);
            text[i] = static_cast<wchar_t>(low | (high << 8));
        }
        return text;
    }
    std::wstring text = decode(CP_UTF8, MB_ERR_INVALID_CHARS, *bytes);
    if (!text.empty() || bytes->empty()) {
        return text;
    }
    return decode(CP_ACP, 0, *bytes);
}

std::optional<std::wstring> fromUtf8(const std::string& bytes) {
    if (bytes.empty()) {
        return std::wstring();
    }
    if (bytes.size() > static_cast<size_t>(INT_MAX)) {
        return std::nullopt;
    }
    std::wstring text = decode(CP_UTF8, MB_ERR_INVALID_CHARS, bytes);
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

bool writeUtf8File(const std::wstring& path, const std::wstring& text) {
    std::string bytes = toUtf8(text);
    if (!text.empty() && bytes.empty()) {
        return false;
    }
    crashPoint(L"write", path);
    OwnedFile file(openPath(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL));
    if (!file.valid()) {
        return false;
    }
    // What a write cut short (a full disk) leaves would take room the road needs later, and
    // could be taken for the whole text: it goes, and the write's error stays the last one.
    auto discardPartial = [&file, &path](DWORD error) {
        file = OwnedFile();
        deleteFilePath(path);
        SetLastError(error);
        return false;
    };
    if (DWORD full = diskFullPoint(L"write", path, std::wstring(), bytes.size())) {
        return discardPartial(full);
    }
    size_t offset = 0;
    while (offset < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - offset, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data() + offset, chunk, &written, nullptr) || written == 0) {
            return discardPartial(written == 0 && GetLastError() == 0 ? ERROR_WRITE_FAULT : GetLastError());
        }
        offset += written;
    }
    // Best effort: the content should be on disk before a rename makes it the live file.
    FlushFileBuffers(file.get());
    return true;
}

bool replaceFileWithText(const std::wstring& path, const std::wstring& text) {
    std::wstring temporary = path + L".tmp";
    if (!writeUtf8File(temporary, text)) {
        return false;
    }
    crashPoint(L"rename", path);
    if (movePath(temporary, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    // The text that could not be put in place is nobody's; its room is given back.
    const DWORD error = GetLastError();
    deleteFilePath(temporary);
    SetLastError(error);
    return false;
}

std::wstring escapeJsonString(const std::wstring& value) {
    std::wstring escaped;
    escaped.reserve(value.size() + 8);
    for (wchar_t c : value) {
        switch (c) {
            case L'\\': escaped += L"\\\\"; break;
            case L'"': escaped += L"\\\""; break;
            case L'\r': escaped += L"\\r"; break;
            case L'\n': escaped += L"\\n"; break;
            case L'\t': escaped += L"\\t"; break;
            default: escaped += c; break;
        }
    }
    return escaped;
}

std::optional<std::wstring> findJsonString(const std::wstring& text, const std::wstring& key) {
    size_t at = findValueStart(text, key);
    if (at >= text.size() || text[at] != L'"') {
        return std::nullopt;
    }
    std::wstring value;
    for (size_t i = at + 1; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'"') {
            return value;
        }
        if (c != L'\\') {
            value += c;
            continue;
        }
        if (++i >= text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
            case L'"': value += L'"'; break;
            case L'/': value += L'/'; break;
            case L'\\': value += L'\\'; break;
            case L'b': value += L'\b'; break;
            case L'f': value += L'\f'; break;
            case L'n': value += L'\n'; break;
            case L'r': value += L'\r'; break;
            case L't': value += L'\t'; break;
            case L'u': {
                if (text.size() - (i + 1) < 4) {
                    return std::nullopt;
                }
                unsigned unit = 0;
                for (size_t k = 1; k <= 4; ++k) {
                    int digit = hexValue(text[i + k]);
                    if (digit < 0) {
                        return std::nullopt;
                    }
                    unit = unit * 16 + static_cast<unsigned>(digit);
                }
                value += static_cast<wchar_t>(unit);
                i += 4;
                break;
            }
            default: return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<bool> findJsonBool(const std::wstring& text, const std::wstring& key) {
    size_t at = findValueStart(text, key);
    if (at == std::wstring::npos) {
        return std::nullopt;
    }
    if (text.compare(at, 4, L"true") == 0) {
        return true;
    }
    if (text.compare(at, 5, L"false") == 0) {
        return false;
    }
    return std::nullopt;
}

std::optional<std::int64_t> findJsonInt(const std::wstring& text, const std::wstring& key) {
    size_t at = findValueStart(text, key);
    if (at >= text.size()) {
        return std::nullopt;
    }
    bool negative = text[at] == L'-';
    size_t i = negative ? at + 1 : at;
    if (i >= text.size() || !isDigit(text[i])) {
        return std::nullopt;
    }
    // Accumulate as a negative number so that the most negative value fits too.
    std::int64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        int digit = text[i] - L'0';
        if (value < (INT64_MIN + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (negative) {
        return value;
    }
    if (value == INT64_MIN) {
        return std::nullopt;
    }
    return -value;
}

std::wstring quoteArgument(const std::wstring& arg) {
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(2 * backslashes + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted += c;
        backslashes = 0;
    }
    quoted.append(2 * backslashes, L'\\');
    quoted += L'"';
    return quoted;
}
