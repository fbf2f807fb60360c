// The tolerant key lookups over generated text: values written with any mix of escapes read
// back exactly, broken strings and escapes read as absent, and no input crashes or hangs them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "frame/text.h"
#include "hostile/hostile_random.h"

namespace {

constexpr int rounds = 20000;

std::wstring whitespace(HostileRandom& random) {
    static const std::wstring blanks = L" \t\r\n";
    std::wstring text(random.below(4), L' ');
    for (wchar_t& c : text) {
        c = blanks[random.below(blanks.size())];
    }
    return text;
}

wchar_t hexDigit(unsigned value, bool upper) {
    return static_cast<wchar_t>(value < 10 ? L'0' + value : (upper ? L'A' : L'a') + value - 10);
}

std::wstring unicodeEscape(HostileRandom& random, wchar_t c) {
    std::wstring escape = L"\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        escape += hexDigit((static_cast<unsigned>(c) >> shift) & 0xF, random.chance(50));
    }
    return escape;
}

// The value as a JSON string body, each unit written raw, as a short escape or as \uXXXX.
std::wstring encodeValue(HostileRandom& random, const std::wstring& value) {
    std::wstring encoded;
    for (wchar_t c : value) {
        const wchar_t* shortEscape = nullptr;
        switch (c) {
            case L'"': shortEscape = L"\\\""; break;
            case L'\\': shortEscape = L"\\\\"; break;
            case L'/': shortEscape = L"\\/"; break;
            case L'\b': shortEscape = L"\\b"; break;
            case L'\f': shortEscape = L"\\f"; break;
            case L'\n': shortEscape = L"\\n"; break;
            case L'\r': shortEscape = L"\\r"; break;
            case L'\t': shortEscape = L"\\t"; break;
            default: break;
        }
        bool mustEscape = c == L'"' || c == L'\\';
        size_t form = random.below(3);
        if (form == 0 && !mustEscape) {
            encoded += c;
        } else if (form == 1 && shortEscape != nullptr) {
            encoded += shortEscape;
        } else {
            encoded += unicodeEscape(random, c);
        }
    }
    return encoded;
}

struct Document {
    std::wstring key;
    std::wstring beforeValue;  // everything up to the first character of the value
    std::wstring suffix;
};

// Text whose first occurrence of the quoted key is the one written here, followed by junk
// without a colon, the colon and blanks.
std::optional<Document> documentFor(HostileRandom& random) {
    Document document;
    document.key = random.chance(20) ? std::wstring(L"currentVersion") : random.hostileText(6);
    std::wstring needle = L"\"" + document.key + L"\"";
    std::wstring prefix = random.hostileText(24);
    std::wstring betweenKeyAndColon = whitespace(random);
    if (random.chance(20)) {
        std::wstring junk = random.hostileText(6);
        std::erase(junk, L':');
        betweenKeyAndColon += junk;
    }
    document.beforeValue = prefix + needle + betweenKeyAndColon + L":" + whitespace(random);
    document.suffix = random.hostileText(12);
    if (document.beforeValue.find(needle) != prefix.size()) {
        return std::nullopt;
    }
    return document;
}

// Oracle for findJsonInt: the decimal run against the 64-bit limits, compared as text.
std::optional<std::int64_t> expectedInteger(bool negative, const std::wstring& digits) {
    size_t first = digits.find_first_not_of(L'0');
    std::wstring significant = first == std::wstring::npos ? L"0" : digits.substr(first);
    std::wstring limit = negative ? L"9223372036854775808" : L"9223372036854775807";
    if (significant.size() > limit.size() || (significant.size() == limit.size() && significant > limit)) {
        return std::nullopt;
    }
    std::uint64_t magnitude = std::stoull(std::string(significant.begin(), significant.end()));
    if (negative) {
        return magnitude == 9223372036854775808ull ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace

TEST(HostileJsonLookup, stringsWrittenWithAnyEscapesReadBackExactly) {
    HostileRandom random;
    int checked = 0;
    for (int round = 0; round < rounds; ++round) {
        std::optional<Document> document = documentFor(random);
        if (!document) {
            continue;
        }
        std::wstring value = random.hostileText(40);
        std::wstring encoded = random.chance(30) ? escapeJsonString(value) : encodeValue(random, value);
        // escapeJsonString leaves other units raw; a raw quote or backslash cannot come out of it.
        std::wstring text = document->beforeValue + L"\"" + encoded + L"\"" + document->suffix;
        std::optional<std::wstring> read = findJsonString(text, document->key);
        ASSERT_EQ(read, value) << "text: " << visible(text);
        ++checked;
    }
    EXPECT_GT(checked, rounds / 2);
}

TEST(HostileJsonLookup, unterminatedStringsAndBrokenEscapesAreAbsent) {
    HostileRandom random;
    const std::wstring badEscapeLetters = L"xXaUv0 '\x00e9\x4e2d";
    for (int round = 0; round < rounds; ++round) {
        std::optional<Document> document = documentFor(random);
        if (!document) {
            continue;
        }
        std::wstring encoded = encodeValue(random, random.hostileText(30));
        std::wstring opened = document->beforeValue + L"\"";

        // Cut anywhere inside the value: the closing quote never comes.
        std::wstring cut = opened + encoded.substr(0, random.below(encoded.size() + 1));
        ASSERT_EQ(findJsonString(cut, document->key), std::nullopt) << "text: " << visible(cut);

        // One broken escape at an escape boundary makes the whole value absent.
        std::wstring broken;
        switch (random.below(3)) {
            case 0: broken = std::wstring(L"\\") + badEscapeLetters[random.below(badEscapeLetters.size())]; break;
            case 1: {
                broken = L"\\u" + unicodeEscape(random, random.hostileUnit()).substr(2);
                broken[2 + random.below(4)] = L"gG:\" zx-"[random.below(8)];
                break;
            }
            default: broken = L"\\u" + std::wstring(random.below(4), L'a'); break;  // text ends early
        }
        std::wstring head = encodeValue(random, random.hostileText(10));
        std::wstring text = broken.size() < 6 && broken[1] == L'u'
                                ? opened + head + broken
                                : opened + head + broken + encoded + L"\"" + document->suffix;
        ASSERT_EQ(findJsonString(text, document->key), std::nullopt) << "text: " << visible(text);
    }
}

TEST(HostileJsonLookup, integersHugeNumbersAndSignsReadAsTheDecimalRunSays) {
    HostileRandom random;
    // The end of the number: nothing at all, or a character that is neither a digit nor a sign.
    const std::vector<std::wstring> tails = {L"", L",", L"}", L".9", L"e5", L" 1", L"abc", L"\"", L"\r\n"};
    for (int round = 0; round < rounds; ++round) {
        std::optional<Document> document = documentFor(random);
        if (!document) {
            continue;
        }
        bool negative = random.chance(40);
        std::wstring digits;
        if (random.chance(50)) {
            // Around the limits, with leading zeros now and then.
            std::uint64_t magnitude = random.chance(30) ? 9223372036854775800ull + random.below(16) : random.next() >> random.below(64);
            digits = std::wstring(random.chance(20) ? random.below(5) : 0, L'0') + std::to_wstring(magnitude);
        } else {
            digits.resize(random.below(42));
            for (wchar_t& c : digits) {
                c = static_cast<wchar_t>(L'0' + random.below(10));
            }
        }
        std::wstring tail = random.pick(tails);
        if (digits.empty() && !negative && (tail == L" 1" || tail == L"\r\n")) {
            tail = L",";  // blanks before a digit would be skipped as the value's leading blanks
        }
        std::wstring text = document->beforeValue + (negative ? L"-" : L"") + digits + tail +
                            (tail.empty() ? std::wstring() : document->suffix);
        std::optional<std::int64_t> expected = digits.empty() ? std::nullopt : expectedInteger(negative, digits);
        ASSERT_EQ(findJsonInt(text, document->key), expected) << "text: " << visible(text);
    }
}

TEST(HostileJsonLookup, booleansAreTheirPrefixAndTheThreeLookupsNeverAgreeOnOneValue) {
    HostileRandom random;
    const std::vector<std::wstring> starts = {L"true", L"false", L"tru", L"fals", L"True", L"\"true\"", L"1", L""};
    for (int round = 0; round < rounds; ++round) {
        std::optional<Document> document = documentFor(random);
        if (!document) {
            continue;
        }
        std::wstring start = random.pick(starts);
        // Blanks right after the colon belong to the lookup's skip, not to the value.
        std::wstring value = (start.empty() ? L"x" : start) + random.hostileText(6);
        std::wstring text = document->beforeValue + value;
        std::optional<bool> expected;
        if (value.rfind(L"true", 0) == 0) {
            expected = true;
        } else if (value.rfind(L"false", 0) == 0) {
            expected = false;
        }
        ASSERT_EQ(findJsonBool(text, document->key), expected) << "text: " << visible(text);
    }
    // Garbage: each lookup judges the same first character, so at most one can be present.
    for (int round = 0; round < rounds; ++round) {
        std::wstring text = random.hostileText(64);
        std::wstring key = random.chance(50) ? random.hostileText(3) : std::wstring();
        int present = findJsonString(text, key).has_value() + findJsonBool(text, key).has_value() +
                      findJsonInt(text, key).has_value();
        ASSERT_LE(present, 1) << "text: " << visible(text) << " key: " << visible(key);
    }
}
