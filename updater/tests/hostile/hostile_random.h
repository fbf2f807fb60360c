#pragma once
// Seeded generators of hostile inputs. Every run prints its seed; TARNIX_HOSTILE_SEED=<n>
// replays a run exactly.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

inline std::uint64_t hostileSeed() {
    static const std::uint64_t seed = [] {
        if (const char* fixed = std::getenv("TARNIX_HOSTILE_SEED"); fixed != nullptr && *fixed != '\0') {
            return static_cast<std::uint64_t>(std::strtoull(fixed, nullptr, 10));
        }
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        return static_cast<std::uint64_t>(now.QuadPart) ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32);
    }();
    return seed;
}

// One Unicode scalar value as UTF-16 (a surrogate pair above the basic plane).
inline void appendUtf16(std::wstring& text, std::uint32_t point) {
    if (point >= 0x10000) {
        point -= 0x10000;
        text += static_cast<wchar_t>(0xD800 + (point >> 10));
        text += static_cast<wchar_t>(0xDC00 + (point & 0x3FF));
    } else {
        text += static_cast<wchar_t>(point);
    }
}

struct HostileRandom {
    std::mt19937_64 engine;

    HostileRandom() : engine(hostileSeed()) {
        std::printf("hostile seed: %llu (replay with TARNIX_HOSTILE_SEED=%llu)\n",
                    static_cast<unsigned long long>(hostileSeed()), static_cast<unsigned long long>(hostileSeed()));
        std::fflush(stdout);
        testing::Test::RecordProperty("hostileSeed", std::to_string(hostileSeed()));
    }

    std::uint64_t next() { return engine(); }
    size_t below(size_t bound) { return bound == 0 ? 0 : static_cast<size_t>(engine() % bound); }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <typename T>
    const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

    // One UTF-16 unit, biased towards what trips text scanners: quotes, backslashes, escape
    // letters, digits, signs, separators, lone surrogates, BOM, NUL and CJK.
    wchar_t hostileUnit() {
        static const std::wstring interesting = L"\"\\:/ \t\r\n{}[],-+.0123456789abcdefABCDEFuUxtrnbfls'#%~_";
        switch (below(8)) {
            case 0: return static_cast<wchar_t>(0xD800 + below(0x800));  // surrogate, usually unpaired
            case 1: return static_cast<wchar_t>(below(0x20));             // control, NUL included
            case 2: return static_cast<wchar_t>(0x4E00 + below(0x5000));  // CJK
            case 3: return pick(std::vector<wchar_t>{0xFEFF, 0xFFFE, 0xFFFF, 0x3000, 0x00A0, 0x0085, 0x2028});
            case 4: return static_cast<wchar_t>(1 + below(0xFFFF));
            default: return interesting[below(interesting.size())];
        }
    }

    std::wstring hostileText(size_t maxLength) {
        std::wstring text(below(maxLength + 1), L'\0');
        for (wchar_t& c : text) {
            c = hostileUnit();
        }
        return text;
    }

    // A well-formed string of Unicode scalar values (surrogates only as complete pairs).
    std::wstring scalarText(size_t maxCodePoints) {
        std::wstring text;
        size_t count = below(maxCodePoints + 1);
        for (size_t i = 0; i < count; ++i) {
            appendUtf16(text, randomScalar());
        }
        return text;
    }

    std::uint32_t randomScalar() {
        for (;;) {
            std::uint32_t point = 0;
            switch (below(4)) {
                case 0: point = static_cast<std::uint32_t>(below(0x80)); break;
                case 1: point = static_cast<std::uint32_t>(0x80 + below(0x780)); break;
                case 2: point = static_cast<std::uint32_t>(0x800 + below(0xF800)); break;
                default: point = static_cast<std::uint32_t>(0x10000 + below(0x100000)); break;
            }
            if (point < 0xD800 || point > 0xDFFF) {
                return point;
            }
        }
    }

    std::string bytes(size_t maxLength) {
        std::string data(below(maxLength + 1), '\0');
        for (char& c : data) {
            c = static_cast<char>(below(256));
        }
        return data;
    }
};

// Printable form of a wide string for failure messages: \uXXXX for everything outside ASCII.
inline std::string visible(const std::wstring& text) {
    std::string out;
    char buffer[8];
    for (wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != L'\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
            out += buffer;
        }
    }
    return out;
}

inline std::string visibleBytes(const std::string& bytes) {
    std::string out;
    char buffer[8];
    for (unsigned char c : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X ", c);
        out += buffer;
    }
    return out;
}
