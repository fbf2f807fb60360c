// parseVersion, parseReleaseManifest, joinFeedUrl and quoteArgument over generated input: what
// they accept is exactly what their rules describe, and what they produce can be taken apart
// again (versions print and parse back, encoded names decode to the UTF-8 of the name, quoted
// arguments split back through CommandLineToArgvW).
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/version_number.h"
#include "frame/text.h"
#include "hostile/hostile_random.h"
#include "recovery/release_manifest.h"

namespace {

constexpr int rounds = 20000;

// The version form described in words: 3 or 4 runs of digits, single dots, each at most 65535.
std::optional<std::vector<unsigned>> versionParts(const std::wstring& text) {
    std::vector<unsigned> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = text.find(L'.', start);
        std::wstring part = text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
        if (part.empty() || part.find_first_not_of(L"0123456789") != std::wstring::npos) {
            return std::nullopt;
        }
        size_t first = part.find_first_not_of(L'0');
        std::wstring significant = first == std::wstring::npos ? L"0" : part.substr(first);
        if (significant.size() > 5 || std::stoul(std::string(significant.begin(), significant.end())) > 65535) {
            return std::nullopt;
        }
        parts.push_back(std::stoul(std::string(significant.begin(), significant.end())));
        if (dot == std::wstring::npos) {
            break;
        }
        start = dot + 1;
    }
    if (parts.size() < 3 || parts.size() > 4) {
        return std::nullopt;
    }
    parts.resize(4, 0);
    return parts;
}

std::wstring versionLikeText(HostileRandom& random) {
    static const std::vector<std::wstring> pieces = {
        L"0", L"1", L"9", L"10", L"255", L"65535", L"65536", L"99999", L"007", L"00000000000000000001",
        L"4294967296", L"18446744073709551617", L"", L"-1", L"+1", L"v1", L"1-beta", L" 1", L"1 ", L"\uFF11",
    };
    std::wstring text;
    size_t parts = 1 + random.below(6);
    for (size_t i = 0; i < parts; ++i) {
        if (i > 0) {
            text += random.chance(90) ? L"." : random.pick(std::vector<std::wstring>{L"..", L",", L"", L"。"});
        }
        text += random.chance(60) ? std::to_wstring(random.below(70000)) : random.pick(pieces);
    }
    if (random.chance(10)) {
        text += random.pick(std::vector<std::wstring>{L".", L"\n", L"\0", L"-rc.1", L"+build"});
    }
    return text;
}

std::vector<std::wstring> splitLikeWindows(const std::wstring& commandLine) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::wstring> args;
    for (int i = 0; argv != nullptr && i < count; ++i) {
        args.emplace_back(argv[i]);
    }
    LocalFree(argv);
    return args;
}

std::string percentDecoded(const std::wstring& encoded, bool& wellFormed) {
    std::string bytes;
    wellFormed = true;
    auto hex = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;  // lower-case digits are not what the encoder writes
    };
    for (size_t i = 0; i < encoded.size(); ++i) {
        wchar_t c = encoded[i];
        if (c == L'%' && i + 2 < encoded.size() && hex(encoded[i + 1]) >= 0 && hex(encoded[i + 2]) >= 0) {
            bytes += static_cast<char>(hex(encoded[i + 1]) * 16 + hex(encoded[i + 2]));
            i += 2;
        } else if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
                   c == L'-' || c == L'.' || c == L'_' || c == L'~') {
            bytes += static_cast<char>(c);
        } else {
            wellFormed = false;
        }
    }
    return bytes;
}

std::wstring base64Text(HostileRandom& random) {
    static const std::wstring alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::wstring text(86, L'A');
    for (wchar_t& c : text) {
        c = alphabet[random.below(alphabet.size())];
    }
    return text + L"==";
}

// A file name the feed and the recovery directory agree on: no separators or reserved characters.
std::wstring plainFileName(HostileRandom& random) {
    static const std::wstring alphabet = L"abcXYZ019 -_.~()[]{}!@$&+=,;'%#中文é";
    std::wstring name(1 + random.below(20), L'a');
    for (wchar_t& c : name) {
        c = alphabet[random.below(alphabet.size())];
    }
    name[0] = L'n';  // blanks around a value are trimmed away
    name += random.pick(std::vector<std::wstring>{L".exe", L"e", L"1", L".7z"});
    return name;
}

std::wstring quotedMaybe(HostileRandom& random, const std::wstring& value) {
    switch (random.below(4)) {
        case 0: return L"\"" + value + L"\"";
        case 1: return L"'" + value + L"'";
        default: return value;
    }
}

std::wstring manifestLine(HostileRandom& random, const std::wstring& key, const std::wstring& value) {
    static const std::vector<std::wstring> blanks = {L"", L" ", L"\t", L"  "};
    return quotedMaybe(random, key) + random.pick(blanks) + L":" + random.pick(blanks) + quotedMaybe(random, value) +
           random.pick(blanks);
}

// Lines a reader of top-level keys must pass over.
std::wstring noiseLine(HostileRandom& random) {
    switch (random.below(7)) {
        case 0: {
            std::wstring url = random.hostileText(12);
            return L"  - url: " + url.substr(0, url.find_first_of(L"\r\n"));
        }
        case 1: return L"    path: evil\\..\\x.exe";
        case 2: return L"# path: commented.exe";
        case 3: return L"\tsha512: ";
        case 4: return L"releaseDate: '2026-01-01T00:00:00.000Z'";
        case 5: return L"files:";
        default: {
            std::wstring junk = random.hostileText(20);
            // Junk must not start a line the reader would take as one of the three keys.
            return L"x" + junk.substr(0, junk.find_first_of(L"\r\n"));
        }
    }
}

}  // namespace

TEST(HostileParsers, parseVersionAcceptsExactlyTheDottedForm) {
    HostileRandom random;
    for (int round = 0; round < rounds; ++round) {
        std::wstring text = random.chance(85) ? versionLikeText(random) : random.hostileText(12);
        std::optional<std::vector<unsigned>> expected = versionParts(text);
        VersionNumber parsed = parseVersion(text);
        ASSERT_EQ(parsed.valid, expected.has_value()) << "text: " << visible(text);
        if (expected) {
            for (size_t i = 0; i < 4; ++i) {
                ASSERT_EQ(parsed.parts[i], (*expected)[i]) << "text: " << visible(text);
            }
        }
    }
}

TEST(HostileParsers, versionsPrintAndParseBack) {
    HostileRandom random;
    for (int round = 0; round < rounds; ++round) {
        VersionNumber version;
        for (std::uint16_t& part : version.parts) {
            part = static_cast<std::uint16_t>(random.chance(30) ? random.pick(std::vector<unsigned>{0, 1, 65535})
                                                                : random.below(65536));
        }
        version.valid = true;
        std::wstring text = formatVersion(version);
        VersionNumber parsed = parseVersion(text);
        ASSERT_TRUE(parsed.valid) << visible(text);
        ASSERT_TRUE(versionEqual(parsed, version)) << visible(text);
        ASSERT_EQ(std::count(text.begin(), text.end(), L'.'), version.parts[3] == 0 ? 2 : 3) << visible(text);
    }
}

TEST(HostileParsers, manifestsReadTheirTopLevelKeysWhateverSurroundsThem) {
    HostileRandom random;
    for (int round = 0; round < rounds / 4; ++round) {
        ReleaseManifest wanted{std::to_wstring(random.below(100)) + L"." + std::to_wstring(random.below(100)) + L"." +
                                   std::to_wstring(random.below(65536)),
                               plainFileName(random), base64Text(random)};
        std::vector<std::wstring> lines;
        for (size_t i = random.below(4); i > 0; --i) {
            lines.push_back(noiseLine(random));
        }
        // Earlier values of the same keys are replaced by the later ones.
        if (random.chance(30)) {
            lines.push_back(manifestLine(random, L"path", L"dir/old.exe"));
        }
        lines.push_back(manifestLine(random, L"version", wanted.version));
        for (size_t i = random.below(3); i > 0; --i) {
            lines.push_back(noiseLine(random));
        }
        lines.push_back(manifestLine(random, L"path", wanted.path));
        lines.push_back(manifestLine(random, L"sha512", wanted.sha512));
        for (size_t i = random.below(3); i > 0; --i) {
            lines.push_back(noiseLine(random));
        }
        std::wstring text;
        const std::wstring end = random.chance(50) ? L"\r\n" : L"\n";
        for (const std::wstring& line : lines) {
            text += line + end;
        }
        if (random.chance(30)) {
            text.resize(text.size() - end.size());
        }

        std::optional<ReleaseManifest> parsed = parseReleaseManifest(text);
        ASSERT_TRUE(parsed.has_value()) << "text: " << visible(text);
        ASSERT_EQ(parsed->version, wanted.version) << "text: " << visible(text);
        ASSERT_EQ(parsed->path, wanted.path) << "text: " << visible(text);
        ASSERT_EQ(parsed->sha512, wanted.sha512) << "text: " << visible(text);

        // A directory part, a parent step, or a version with a suffix makes the manifest invalid.
        std::wstring hostilePath = random.pick(std::vector<std::wstring>{
            L"win/" + wanted.path, L"..\\" + wanted.path, L"..", L".", L"C:" + wanted.path, L"\\\\host\\share\\x.exe",
            wanted.path + L"/"});
        ASSERT_FALSE(parseReleaseManifest(text + end + L"path: " + hostilePath).has_value()) << visible(hostilePath);
        std::wstring badVersion = wanted.version + random.pick(std::vector<std::wstring>{L"-beta.1", L".", L".0.0", L"x"});
        ASSERT_FALSE(parseReleaseManifest(text + end + L"version: " + badVersion).has_value()) << visible(badVersion);
    }
}

TEST(HostileParsers, garbageManifestsNeverCrashAndOnlyYieldWhatTheRulesAllow) {
    HostileRandom random;
    for (int round = 0; round < rounds; ++round) {
        std::wstring text;
        for (size_t i = random.below(6); i > 0; --i) {
            switch (random.below(3)) {
                case 0: text += random.pick(std::vector<std::wstring>{L"version", L"path", L"sha512", L"'path'"}) +
                                L":" + random.hostileText(16); break;
                case 1: text += random.hostileText(30); break;
                default: text += L"version: " + versionLikeText(random); break;
            }
            text += random.chance(50) ? L"\n" : L"\r\n";
        }
        std::optional<ReleaseManifest> parsed = parseReleaseManifest(text);
        if (parsed) {
            ASSERT_TRUE(parseVersion(parsed->version).valid) << "text: " << visible(text);
            ASSERT_FALSE(parsed->sha512.empty());
            ASSERT_FALSE(parsed->path.empty());
            ASSERT_EQ(parsed->path.find_first_of(L"\\/:"), std::wstring::npos) << "text: " << visible(text);
            ASSERT_NE(parsed->path, L"..");
            ASSERT_NE(parsed->path, L".");
        }
    }
}

TEST(HostileParsers, feedUrlsKeepTheFeedAndEncodeTheNameAsOneSegment) {
    HostileRandom random;
    for (int round = 0; round < rounds; ++round) {
        std::wstring feed = random.pick(std::vector<std::wstring>{L"https://127.0.0.1:8443/release/latest",
                                                                  L"https://h", L"", L"https://h/a b/%41"}) +
                            std::wstring(random.below(4), L'/');
        std::wstring trimmedFeed = feed.substr(0, feed.find_last_not_of(L'/') + 1);
        if (feed.find_last_not_of(L'/') == std::wstring::npos) {
            trimmedFeed.clear();
        }
        bool wellFormedText = random.chance(50);
        std::wstring name = wellFormedText ? random.scalarText(16) : random.hostileText(16);

        std::wstring url = joinFeedUrl(feed, name);
        ASSERT_EQ(url.rfind(trimmedFeed + L"/", 0), 0u) << visible(url);
        std::wstring encoded = url.substr(trimmedFeed.size() + 1);
        bool wellFormed = false;
        std::string decoded = percentDecoded(encoded, wellFormed);
        ASSERT_TRUE(wellFormed) << visible(encoded);
        ASSERT_EQ(encoded.find(L'/'), std::wstring::npos);
        ASSERT_EQ(decoded, toUtf8(name)) << visible(name);
        if (wellFormedText) {
            std::optional<std::wstring> back = fromUtf8(decoded);
            ASSERT_EQ(back, name) << visible(name);
        }
    }
}

TEST(HostileParsers, quotedArgumentsSplitBackExactly) {
    HostileRandom random;
    static const std::wstring alphabet = L"\\\\\\\"\" \tab中/:-";
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::wstring> arguments(1 + random.below(4));
        for (std::wstring& argument : arguments) {
            if (random.chance(70)) {
                argument.resize(random.below(12));
                for (wchar_t& c : argument) {
                    c = alphabet[random.below(alphabet.size())];
                }
            } else {
                argument = random.hostileText(12);
                std::erase(argument, L'\0');  // a command line ends at NUL
            }
        }
        std::wstring commandLine = L"x.exe";
        for (const std::wstring& argument : arguments) {
            commandLine += L" " + quoteArgument(argument);
        }
        std::vector<std::wstring> split = splitLikeWindows(commandLine);
        ASSERT_EQ(split.size(), arguments.size() + 1) << visible(commandLine);
        for (size_t i = 0; i < arguments.size(); ++i) {
            ASSERT_EQ(split[i + 1], arguments[i]) << visible(commandLine);
        }
    }
}
