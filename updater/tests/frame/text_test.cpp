/*
 * Pins down how text crosses the program's borders: command-line arguments quoted for Windows,
 * JSON values escaped and found by text search, and files decoded and encoded. Most of the larger
 * tests run a table of inputs through one function and print the input that failed. The JSON
 * readers answer nullopt for an absent or malformed value, while readTextFile answers an empty
 * string when it cannot read. A failed read therefore reaches the JSON readers as text without
 * keys, which also gives nullopt. Tests that touch the disk each work in a temporary directory of
 * their own.
 */
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "frame/paths.h"
#include "frame/text.h"
#include "support/support.h"

namespace {

// Lets Windows itself do the splitting, so the expected arguments do not rest on a second copy of
// its quoting rules.
std::vector<std::wstring> splitLikeWindows(const std::wstring& commandLine) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::wstring> args;
    for (int i = 0; i < count; ++i) {
        args.emplace_back(argv[i]);
    }
    // The pointer array and its strings are one allocation: a single LocalFree releases both, and
    // only after the strings were copied.
    LocalFree(argv);
    return args;
}

}  // namespace

TEST(QuoteArgument, roundTripsThroughCommandLineToArgvW) {
    const std::wstring arguments[] = {
        L"",
        L"plain",
        L"with space",
        L"C:\\Program Files\\Tarnix AI\\",
        L"trailing\\\\",
        L"quote\"inside",
        L"\\\"",
        L"\"",
        L"\"\"",
        L"ends with quote\"",
        L"\\\\server\\share\\dir with space\\",
        L"中文 路径\\安装包.exe",
        L"tab\there",
        L"a\\\\\\\"b\"\"c\\",
        L"--apply",
        L"/D=C:\\Tarnix AI",
    };
    for (const std::wstring& argument : arguments) {
        // Windows parses the first word by simpler rules without backslash escapes, so prog.exe
        // takes that place. The argument after it exposes a closing quote that was escaped by
        // accident: a path ending in one undoubled backslash would swallow the quote and run on
        // into "next".
        std::wstring commandLine = L"prog.exe " + quoteArgument(argument) + L" " + quoteArgument(L"next");
        std::vector<std::wstring> args = splitLikeWindows(commandLine);
        // Must stop the test on a mismatch, because the next lines index args[1] and args[2].
        ASSERT_EQ(args.size(), 3u) << commandLine;
        EXPECT_EQ(args[1], argument) << commandLine;
        EXPECT_EQ(args[2], L"next") << commandLine;
    }
}

TEST(QuoteArgument, alwaysQuotesAndDoublesTrailingBackslashes) {
    EXPECT_EQ(quoteArgument(L""), L"\"\"");
    EXPECT_EQ(quoteArgument(L"plain"), L"\"plain\"");
    // Backslashes count as escapes only in front of a quote, so the inner one stays single and the
    // last, which meets the closing quote, is doubled.
    EXPECT_EQ(quoteArgument(L"C:\\dir\\"), L"\"C:\\dir\\\\\"");
    EXPECT_EQ(quoteArgument(L"a\"b"), L"\"a\\\"b\"");
    // One backslash before a quote becomes three: two for the backslash itself and one that
    // escapes the quote.
    EXPECT_EQ(quoteArgument(L"a\\\"b"), L"\"a\\\\\\\"b\"");
}

TEST(EscapeJsonString, escapesOnlyTheFiveCharacters) {
    EXPECT_EQ(escapeJsonString(L"C:\\a \"b\"\r\n\t"), L"C:\\\\a \\\"b\\\"\\r\\n\\t");
    // Slash, backspace, form feed, the control character 1 and non-ASCII text come back as they
    // went in.
    std::wstring untouched = L"/\b\f\x01中";
    EXPECT_EQ(escapeJsonString(untouched), untouched);
}

TEST(FindJsonString, readsValuesTolerantly) {
    struct Case {
        const wchar_t* text;
        std::optional<std::wstring> expected;
    };
    const Case cases[] = {
        {L"{\"k\": \"v\"}", L"v"},
        {L"{\"k\":\"v\"}", L"v"},
        {L"{\"k\" \r\n:\r\n\t \"v\"}", L"v"},
        {L"\uFEFF{\"k\": \"v\"}", L"v"},
        {L"{\"k\": \"\"}", L""},
        {L"{\"k\": \"a\\\\b\\\"c\\/d\\n\\r\\t\\b\\f\"}", L"a\\b\"c/d\n\r\t\b\f"},
        {L"{\"k\": \"\\u0041\\u4e2D\"}", L"A中"},
        {L"{\"k\": \"\\ud83d\\ude00\"}", L"\xd83d\xde00"},
        {L"{\"k\": \"https:\\/\\/host\\/release\\/latest\"}", L"https://host/release/latest"},
        {L"{\"k\": \"\\u12\"}", std::nullopt},
        {L"{\"k\": \"\\u12", std::nullopt},
        {L"{\"k\": \"\\u12G4\"}", std::nullopt},
        {L"{\"k\": \"\\x41\"}", std::nullopt},
        {L"{\"k\": \"unterminated", std::nullopt},
        {L"{\"k\": \"ends in backslash\\", std::nullopt},
        {L"{\"k\": 5}", std::nullopt},
        {L"{\"k\" \"v\"}", std::nullopt},
        {L"{\"k\":", std::nullopt},
        {L"{\"other\": \"v\"}", std::nullopt},
        {L"", std::nullopt},
        // A text search: the first occurrence wins, also inside a nested object.
        {L"{\"o\": {\"k\": \"nested\"}, \"k\": \"top\"}", L"nested"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findJsonString(c.text, L"k"), c.expected) << c.text;
    }
}

TEST(FindJsonString, matchesTheNeedleInsideAValue) {
    // The value "k" of k2 is found first; the next colon belongs to "other".
    std::wstring text = L"{\"k2\": \"k\", \"other\": 5, \"k\": \"v\"}";
    // The value after that colon is the number 5, so the same match gives the string reader
    // nothing and the integer reader 5.
    EXPECT_EQ(findJsonString(text, L"k"), std::nullopt);
    EXPECT_EQ(findJsonInt(text, L"k"), 5);
}

TEST(FindJsonBool, readsOnlyThePrefix) {
    struct Case {
        const wchar_t* text;
        std::optional<bool> expected;
    };
    // Matching is case-sensitive and ignores what follows the word, so "truest" reads as true
    // while "TRUE" and a quoted "true" give nullopt.
    const Case cases[] = {
        {L"{\"k\": true}", true},   {L"{\"k\":false}", false}, {L"{\"k\": truest}", true},
        {L"{\"k\": \"true\"}", std::nullopt}, {L"{\"k\": 1}", std::nullopt},
        {L"{\"k\": tru", std::nullopt},       {L"{\"k\": fals}", std::nullopt},
        {L"{\"k\": TRUE}", std::nullopt},     {L"{}", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findJsonBool(c.text, L"k"), c.expected) << c.text;
    }
}

TEST(FindJsonInt, readsSignedDecimalRuns) {
    struct Case {
        const wchar_t* text;
        std::optional<std::int64_t> expected;
    };
    // Reading stops at the first non-digit, so 5.9 gives 5. A minus sign must touch its digits and
    // a plus sign is refused. One past either 64-bit limit gives nullopt, not a clamped or wrapped
    // number.
    const Case cases[] = {
        {L"{\"k\": 42}", 42},
        {L"{\"k\":-7}", -7},
        {L"{\"k\": 007}", 7},
        {L"{\"k\": 5.9}", 5},
        {L"{\"k\": 12abc}", 12},
        {L"{\"k\": 9223372036854775807}", INT64_MAX},
        {L"{\"k\": -9223372036854775808}", INT64_MIN},
        {L"{\"k\": 9223372036854775808}", std::nullopt},
        {L"{\"k\": -9223372036854775809}", std::nullopt},
        {L"{\"k\": 99999999999999999999999}", std::nullopt},
        {L"{\"k\": \"5\"}", std::nullopt},
        {L"{\"k\": +5}", std::nullopt},
        {L"{\"k\": -}", std::nullopt},
        {L"{\"k\": - 5}", std::nullopt},
        {L"{\"k\": }", std::nullopt},
        {L"{\"k\": ", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findJsonInt(c.text, L"k"), c.expected) << c.text;
    }
}

TEST(ReadTextFile, detectsTheEncoding) {
    TempDirectory directory;
    std::wstring path = joinPath(directory.path, L"text.txt");
    struct Case {
        std::string bytes;
        std::wstring expected;
    };
    // A UTF-8 byte order mark stays in the text as U+FEFF, which findJsonString tolerates, while
    // the UTF-16 mark FF FE is dropped. After it, 2D 4E reads low byte first as U+4E2D, and an odd
    // last byte is ignored. Explicit lengths keep the zero bytes, at which a plain literal would
    // end.
    const Case cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"\xE4\xB8\xAD\xE6\x96\x87", L"中文"},
        {"\xEF\xBB\xBF{}", L"\uFEFF{}"},
        {std::string("\xFF\xFE\x2D\x4E\x87\x65", 6), L"中文"},
        {std::string("\xFF\xFE\x41\x00\x42", 5), L"A"},
        {std::string("\xFF\xFE", 2), L""},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFileBytes(path, c.bytes));
        EXPECT_EQ(readTextFile(path), c.expected) << testing::PrintToString(c.bytes);
    }
}

TEST(ReadTextFile, fallsBackToTheAnsiCodePageForInvalidUtf8) {
    // With UTF-8 as the ANSI code page there is no different encoding to fall back to.
    if (GetACP() == CP_UTF8) {
        GTEST_SKIP() << "the ANSI code page is UTF-8 here";
    }
    TempDirectory directory;
    std::wstring path = joinPath(directory.path, L"ansi.txt");
    // E9 opens a three-byte sequence but a space follows it, and C0 and C1 never occur in UTF-8.
    std::string bytes = "caf\xE9 \xC0\xC1";  // not valid UTF-8
    ASSERT_TRUE(writeFileBytes(path, bytes));
    wchar_t expected[16] = {};
    // Converting with the machine's own code page keeps the expectation right under any locale.
    // The explicit byte count leaves the terminator out of the returned length.
    int length = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), expected, 16);
    ASSERT_GT(length, 0);
    EXPECT_EQ(readTextFile(path), std::wstring(expected, length));
}

TEST(ReadTextFile, missingDirectoryAndOversizedFilesReadAsEmpty) {
    TempDirectory directory;
    EXPECT_EQ(readTextFile(joinPath(directory.path, L"missing.json")), L"");
    EXPECT_EQ(readTextFile(directory.path), L"");
    std::wstring huge = joinPath(directory.path, L"huge.json");
    // The valid JSON at the front shows that an oversized file is refused whole: a truncated read
    // would still return the version.
    ASSERT_TRUE(writeFileBytes(huge, "{\"currentVersion\": \"1.0.0\"}" + std::string(20 * 1024 * 1024, ' ')));
    EXPECT_EQ(readTextFile(huge), L"");
}

TEST(WriteUtf8File, writesUtf8WithoutBomAndReplacesContent) {
    TempDirectory directory;
    std::wstring path = joinPath(directory.path, L"out.txt");
    ASSERT_TRUE(writeUtf8File(path, L"a much longer first content"));
    // Shorter than the first content, so leftover bytes would show if the file were not truncated.
    // The line ending must also arrive as the same two bytes.
    ASSERT_TRUE(writeUtf8File(path, L"中\r\n"));
    EXPECT_EQ(readFileBytes(path), std::string("\xE4\xB8\xAD\r\n"));
    ASSERT_TRUE(writeUtf8File(path, L""));
    // The file must exist and be empty; writing empty text does not remove it.
    EXPECT_EQ(readFileBytes(path), std::string());
    // The parent directory is not created on the way; the write reports failure.
    EXPECT_FALSE(writeUtf8File(joinPath(directory.path, L"missing\\out.txt"), L"x"));
}

TEST(ToUtf8, convertsChineseText) {
    // Each of the two characters takes three bytes in UTF-8.
    EXPECT_EQ(toUtf8(L"更新"), "\xE6\x9B\xB4\xE6\x96\xB0");
    EXPECT_EQ(toUtf8(L""), "");
}
