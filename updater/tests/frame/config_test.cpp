/*
 * Checks how updater.cfg is written, read, committed and reset, and where the updater's paths lie.
 * Each config test works in its own temporary directory, which a scope object makes the install
 * directory, so the functions under test find the file without being given a path. Tests put raw
 * bytes on disk and compare the parsed values, or call a writer and compare the bytes it left.
 * Reading is expected to fall back to defaults on bad input, while writing is expected to refuse
 * and leave nothing behind.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "frame/config.h"
#include "frame/layout.h"
#include "frame/paths.h"
#include "frame/state.h"
#include "frame/text.h"
#include "support/support.h"

namespace {

// Member order matters: scope and cfg are initialised from directory.path, so directory has to be
// declared first. It is also destroyed last, after the scope has ended.
struct ConfigTest : testing::Test {
    TempDirectory directory;
    InstallDirectoryScope scope{directory.path};
    std::wstring cfg = joinPath(directory.path, L"updater.cfg");
};

// The exact form expected on disk: key order, two-space indent, CRLF line ends and a final line
// end. Tests compare it byte for byte, so a change to the writer's format has to be made here too.
const char canonical[] =
    "{\r\n"
    "  \"schemaVersion\": 2,\r\n"
    "  \"currentVersion\": \"1.2.3\",\r\n"
    "  \"appExecutableName\": \"Tarnix AI.exe\",\r\n"
    "  \"updateFeedUrl\": \"https://updates.example.com/release/latest\",\r\n"
    "  \"pendingActivation\": false\r\n"
    "}\r\n";

}  // namespace

TEST_F(ConfigTest, writeConfigProducesTheCanonicalBytes) {
    ASSERT_TRUE(writeConfig({L"1.2.3", L"Tarnix AI.exe", L"https://updates.example.com/release/latest"}));
    EXPECT_EQ(readFileBytes(cfg), std::string(canonical));
    EXPECT_FALSE(fileExists(cfg + L".tmp"));
}

TEST_F(ConfigTest, valuesSurviveARoundTrip) {
    // Each value holds something the writer must handle: quotes, characters beyond ASCII, a
    // backslash and line breaks.
    UpdaterConfig written{L"2.0.0-beta \"x\"", L"中文 Tarnix AI.exe", L"https://h/a\\b\r\n"};
    ASSERT_TRUE(writeConfig(written));
    std::string bytes = *readFileBytes(cfg);
    EXPECT_NE(bytes.find("\"appExecutableName\": \"\xE4\xB8\xAD\xE6\x96\x87 Tarnix AI.exe\",\r\n"),
              std::string::npos);
    // In the file the backslash is doubled and the line break is the four characters \r\n, so a
    // value cannot break the one-line-per-key layout.
    EXPECT_NE(bytes.find("\"updateFeedUrl\": \"https://h/a\\\\b\\r\\n\",\r\n"), std::string::npos);
    UpdaterConfig read = readConfig();
    EXPECT_EQ(read.currentVersion, written.currentVersion);
    EXPECT_EQ(read.appExecutableName, written.appExecutableName);
    EXPECT_EQ(read.updateFeedUrl, written.updateFeedUrl);
}

// The name is joined to "app" and started: one that could lead anywhere else, or open a
// device, reads as if the key were absent.
TEST_F(ConfigTest, anExecutableNameThatIsNoPlainFileNameReadsAsTheDefault) {
    // These are pasted into JSON text unescaped, so they pass through two levels of escaping: four
    // backslashes here are two in the file and one in the parsed name, and \\t here becomes a real
    // tab.
    const char* refused[] = {"..\\\\..\\\\evil.exe", "sub/Tarnix AI.exe", "C:Tarnix.exe", "..", ".", "NUL",
                             "nul.exe", "COM1", "lpt9.exe", "CON .exe", "CONOUT$", "Tarnix AI.exe.", "Tarnix\\tAI.exe",
                             "Tarnix?.exe", "Tarnix AI.exe:stream"};
    for (const char* name : refused) {
        ASSERT_TRUE(writeFileBytes(cfg, std::string("{\"currentVersion\": \"1.0.0\", \"appExecutableName\": \"") + name +
                                            "\"}"));
        EXPECT_EQ(readConfig().appExecutableName, L"Tarnix AI.exe") << name;
    }
    // Near misses that must stay allowed: COM10 has two digits, console and NULL merely begin like
    // device names, and leading dots followed by a name do not climb a directory.
    for (const char* name : {"Tarnix Next.exe", "COM10.exe", "console.exe", "NULL.exe", "..Tarnix.exe"}) {
        ASSERT_TRUE(writeFileBytes(cfg, std::string("{\"currentVersion\": \"1.0.0\", \"appExecutableName\": \"") + name +
                                            "\"}"));
        EXPECT_EQ(readConfig().appExecutableName, widen(name)) << name;
    }
}

// Version and executable name are both required. The refusal has to come before any file is
// created, hence the check for the temporary file as well.
TEST_F(ConfigTest, writeConfigRefusesEmptyRequiredFields) {
    EXPECT_FALSE(writeConfig({L"", L"Tarnix AI.exe", L"https://h/"}));
    EXPECT_FALSE(writeConfig({L"1.0.0", L"", L"https://h/"}));
    EXPECT_FALSE(fileExists(cfg));
    EXPECT_FALSE(fileExists(cfg + L".tmp"));
}

TEST_F(ConfigTest, writeConfigFailsWhenTheDirectoryIsMissing) {
    // This inner scope replaces the fixture's directory with one that was never created, so there
    // is nowhere to put the file.
    InstallDirectoryScope missing(joinPath(directory.path, L"missing"));
    EXPECT_FALSE(writeConfig({L"1.0.0", L"Tarnix AI.exe", L"https://h/"}));
}

// An absent file leaves the version empty, as no default could be right for it, while the name and
// feed address have defaults.
TEST_F(ConfigTest, missingFileGivesDefaultsFromTheBuild) {
    UpdaterConfig config = readConfig();
    EXPECT_EQ(config.currentVersion, L"");
    EXPECT_EQ(config.appExecutableName, L"Tarnix AI.exe");
    EXPECT_EQ(config.updateFeedUrl, std::wstring(testDefaultFeedUrl));
    EXPECT_EQ(defaultUpdateFeedUrl(), std::wstring(testDefaultFeedUrl));
}

// The same text as UTF-8, UTF-8 with a byte order mark and UTF-16 must give the same values. The
// escaped slashes also show that \/ is read as a plain slash.
TEST_F(ConfigTest, readsEveryEncodingAlike) {
    std::wstring text =
        L"{\"currentVersion\":\"3.1.0\",\"appExecutableName\":\"Tarnix AI.exe\","
        L"\"updateFeedUrl\":\"https:\\/\\/h\\/release\\/latest\"}";
    std::string utf8 = "{\"currentVersion\":\"3.1.0\",\"appExecutableName\":\"Tarnix AI.exe\","
                       "\"updateFeedUrl\":\"https:\\/\\/h\\/release\\/latest\"}";
    // FF FE marks little-endian UTF-16, so the loop writes the low byte first: the opening brace,
    // 0x7B, becomes 7B 00. One wchar_t is one UTF-16 unit on Windows.
    std::string utf16 = "\xFF\xFE";
    for (wchar_t c : text) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    for (const std::string& bytes : {utf8, "\xEF\xBB\xBF" + utf8, utf16}) {
        ASSERT_TRUE(writeFileBytes(cfg, bytes));
        UpdaterConfig config = readConfig();
        EXPECT_EQ(config.currentVersion, L"3.1.0");
        EXPECT_EQ(config.appExecutableName, L"Tarnix AI.exe");
        EXPECT_EQ(config.updateFeedUrl, L"https://h/release/latest");
    }
}

TEST_F(ConfigTest, readsAnAnsiFileLikeItsUtf8Twin) {
    // A name in the local code page that is not valid UTF-8 as bytes.
    std::wstring name = GetACP() == 936 ? L"腾讯 AI.exe" : L"Tarnix \u00C9t\u00E9.exe";
    char ansi[64] = {};
    BOOL lossy = FALSE;
    // The length -1 converts the terminator too, so ansi can be appended as a C string. lossy is
    // set when a character had to be replaced by the code page's default one.
    int length = WideCharToMultiByte(CP_ACP, 0, name.c_str(), -1, ansi, sizeof ansi, nullptr, &lossy);
    // With UTF-8 as the ANSI code page the bytes would be ordinary UTF-8 and the case would prove
    // nothing, so it is skipped, as it is when the name does not convert exactly.
    if (GetACP() == CP_UTF8 || length <= 0 || lossy) {
        GTEST_SKIP() << "the ANSI code page cannot hold the name";
    }
    ASSERT_TRUE(writeFileBytes(cfg, std::string("{\"currentVersion\": \"1.0.0\", \"appExecutableName\": \"") + ansi +
                                        "\"}"));
    EXPECT_EQ(readConfig().appExecutableName, name);
}

// A key that is present but empty is not the same as a missing one: the empty name is kept, while
// the feed address, which has no key here, takes the default.
TEST_F(ConfigTest, emptyValuesStayEmptyAndAbsentKeysTakeDefaults) {
    ASSERT_TRUE(writeFileBytes(cfg, "{\"currentVersion\": \"\", \"appExecutableName\": \"\"}"));
    UpdaterConfig config = readConfig();
    EXPECT_EQ(config.currentVersion, L"");
    EXPECT_EQ(config.appExecutableName, L"");
    EXPECT_EQ(config.updateFeedUrl, std::wstring(testDefaultFeedUrl));
}

TEST_F(ConfigTest, hostileFilesReadAsDefaults) {
    const std::string files[] = {
        std::string("\x00\x01\x02\xFF\xFE", 5),
        "{\"currentVersion\": \"1.0",
        "{\"currentVersion\": \"\\u12",
        std::string(1000, '{') + "\"currentVersion\"",
        "\xFF\xFE\x22",
    };
    for (const std::string& bytes : files) {
        ASSERT_TRUE(writeFileBytes(cfg, bytes));
        UpdaterConfig config = readConfig();
        EXPECT_EQ(config.currentVersion, L"");
        EXPECT_EQ(config.appExecutableName, L"Tarnix AI.exe");
    }
}

// Committing repairs empty fields: the name comes from the last part of the given executable path
// and the feed address from the build's default. pendingActivation goes from true to false.
TEST_F(ConfigTest, commitCurrentVersionFillsMissingFields) {
    ASSERT_TRUE(writeFileBytes(cfg, "{\"currentVersion\": \"1.0.0\", \"appExecutableName\": \"\", "
                                    "\"updateFeedUrl\": \"\", \"pendingActivation\": true}"));
    ASSERT_TRUE(commitCurrentVersion(L"1.1.0", L"C:\\Tarnix\\app\\Tarnix Next.exe"));
    EXPECT_EQ(readFileBytes(cfg), std::string("{\r\n"
                                              "  \"schemaVersion\": 2,\r\n"
                                              "  \"currentVersion\": \"1.1.0\",\r\n"
                                              "  \"appExecutableName\": \"Tarnix Next.exe\",\r\n"
                                              "  \"updateFeedUrl\": \"") +
                                      toUtf8(testDefaultFeedUrl) +
                                      "\",\r\n"
                                      "  \"pendingActivation\": false\r\n"
                                      "}\r\n");
}

// The given path ends in Other.exe, yet the stored name wins; the path only fills a gap.
TEST_F(ConfigTest, commitCurrentVersionKeepsTheOtherValues) {
    ASSERT_TRUE(writeFileBytes(cfg, canonical));
    ASSERT_TRUE(commitCurrentVersion(L"1.3.0", L"C:\\elsewhere\\Other.exe"));
    UpdaterConfig config = readConfig();
    EXPECT_EQ(config.currentVersion, L"1.3.0");
    EXPECT_EQ(config.appExecutableName, L"Tarnix AI.exe");
    EXPECT_EQ(config.updateFeedUrl, L"https://updates.example.com/release/latest");
}

// The input has a byte order mark, another key order, escaped slashes and no executable name. The
// result still equals the canonical bytes because the default name is the one used there. A
// leftover temporary state file goes as well.
TEST_F(ConfigTest, clearPendingUpdateDeletesStateAndCanonicalisesConfig) {
    std::wstring state = joinPath(directory.path, L"pending-update.json");
    ASSERT_TRUE(writeFileBytes(state, "{}"));
    ASSERT_TRUE(writeFileBytes(state + L".tmp", "{}"));
    ASSERT_TRUE(writeFileBytes(cfg, "\xEF\xBB\xBF{\"pendingActivation\": true, \"currentVersion\": \"1.2.3\", "
                                    "\"updateFeedUrl\": \"https:\\/\\/updates.example.com\\/release\\/latest\"}"));
    clearPendingUpdate();
    EXPECT_FALSE(fileExists(state));
    EXPECT_FALSE(fileExists(state + L".tmp"));
    EXPECT_EQ(readFileBytes(cfg), std::string(canonical));
}

// Without a version there is nothing valid to write, so the file keeps its bytes, even
// pendingActivation true, and an absent file is not created.
TEST_F(ConfigTest, clearPendingUpdateLeavesAConfigWithoutVersionAlone) {
    const std::string withoutVersion = "{\"currentVersion\": \"\", \"pendingActivation\": true}";
    ASSERT_TRUE(writeFileBytes(cfg, withoutVersion));
    clearPendingUpdate();
    EXPECT_EQ(readFileBytes(cfg), withoutVersion);
    DeleteFileW(cfg.c_str());
    clearPendingUpdate();
    EXPECT_FALSE(fileExists(cfg));
}

TEST(InstallLayoutTest, pathsHangOffTheInstallDirectory) {
    TempDirectory local;
    InstallDirectoryScope scope(L"C:\\Tarnix");
    {
        // The recovery directory hangs off LOCALAPPDATA, not the install directory, so the
        // variable is pointed at a temporary directory for this block.
        EnvironmentScope env(L"LOCALAPPDATA", local.path);
        InstallLayout layout = installLayout();
        EXPECT_EQ(layout.installDirectory, L"C:\\Tarnix");
        EXPECT_EQ(layout.appDirectory, L"C:\\Tarnix\\app");
        EXPECT_EQ(layout.configPath, L"C:\\Tarnix\\updater.cfg");
        EXPECT_EQ(layout.statePath, L"C:\\Tarnix\\pending-update.json");
        EXPECT_EQ(layout.recoveryDirectory, local.path + L"\\tarnix-updater\\recovery");
    }
    // With no value or an empty one, recovery falls back to a directory inside the install
    // directory.
    for (const std::optional<std::wstring>& value : {std::optional<std::wstring>(), std::optional<std::wstring>(L"")}) {
        EnvironmentScope env(L"LOCALAPPDATA", value);
        EXPECT_EQ(recoveryDirectory(), L"C:\\Tarnix\\.tarnix-update-recovery");
    }
}

// No scope is set here, so this covers the lookup the other tests override: the directory of the
// running executable.
TEST(InstallLayoutTest, theRealInstallDirectoryIsTheExecutables) {
    wchar_t module[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    EXPECT_EQ(installDirectory(), parentPath(module));
    EXPECT_FALSE(installDirectory().empty());
}
