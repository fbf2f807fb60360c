/*
 * Checks that the pending update record survives being written to pending-update.json and read
 * back, and that damaged input gives an absent state and no crash. formatUpdateState and
 * parseUpdateState work on text; writeUpdateState and readUpdateState put the file handling around
 * them, with updater.cfg as the second place to read from. The tests share one sample record in
 * two forms, the struct and its exact bytes, and compare whichever side they need.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "frame/paths.h"
#include "frame/state.h"
#include "frame/text.h"
#include "support/support.h"

namespace {

struct StateTest : testing::Test {
    TempDirectory directory;
    InstallDirectoryScope scope{directory.path};
    std::wstring statePath = joinPath(directory.path, L"pending-update.json");
    std::wstring cfg = joinPath(directory.path, L"updater.cfg");
};

// These values and sampleBytes describe the same record and have to change together. updatedAt is
// fixed here, and the writer keeps it as given, which makes a byte-for-byte comparison possible.
UpdateState sampleState() {
    UpdateState state;
    state.status = L"ready";
    state.sourceVersion = L"1.0.0";
    state.targetVersion = L"1.1.0";
    state.installerPath = L"C:\\Users\\u\\AppData\\Local\\tarnix\\Tarnix AI Setup 1.1.0.exe";
    state.sourceAppPath = L"C:\\Tarnix\\app\\Tarnix AI.exe";
    state.appPath = L"C:\\Tarnix\\app\\Tarnix AI.exe";
    state.installDirectory = L"C:\\Tarnix";
    state.appPid = 4321;
    state.installerPid = 0;
    state.relaunchAfterUpdate = true;
    state.updatedAt = 1700000000123;
    return state;
}

const char sampleBytes[] =
    "{\n"
    "  \"schemaVersion\": 2,\n"
    "  \"status\": \"ready\",\n"
    "  \"sourceVersion\": \"1.0.0\",\n"
    "  \"targetVersion\": \"1.1.0\",\n"
    "  \"installerPath\": \"C:\\\\Users\\\\u\\\\AppData\\\\Local\\\\tarnix\\\\Tarnix AI Setup 1.1.0.exe\",\n"
    "  \"sourceAppPath\": \"C:\\\\Tarnix\\\\app\\\\Tarnix AI.exe\",\n"
    "  \"appPath\": \"C:\\\\Tarnix\\\\app\\\\Tarnix AI.exe\",\n"
    "  \"installDirectory\": \"C:\\\\Tarnix\",\n"
    "  \"appPid\": 4321,\n"
    "  \"installerPid\": 0,\n"
    "  \"relaunchAfterUpdate\": true,\n"
    "  \"updatedAt\": 1700000000123\n"
    "}\n";

// Compares field by field, so a failure names the field. A field added to UpdateState must be
// added here too, or the round trip would not notice its loss.
void expectSameState(const UpdateState& a, const UpdateState& b) {
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.sourceVersion, b.sourceVersion);
    EXPECT_EQ(a.targetVersion, b.targetVersion);
    EXPECT_EQ(a.installerPath, b.installerPath);
    EXPECT_EQ(a.sourceAppPath, b.sourceAppPath);
    EXPECT_EQ(a.appPath, b.appPath);
    EXPECT_EQ(a.installDirectory, b.installDirectory);
    EXPECT_EQ(a.appPid, b.appPid);
    EXPECT_EQ(a.installerPid, b.installerPid);
    EXPECT_EQ(a.relaunchAfterUpdate, b.relaunchAfterUpdate);
    EXPECT_EQ(a.updatedAt, b.updatedAt);
}

}  // namespace

TEST_F(StateTest, writesTheExactFourteenLines) {
    ASSERT_TRUE(writeUpdateState(sampleState()));
    EXPECT_EQ(readFileBytes(statePath), std::string(sampleBytes));
    EXPECT_FALSE(fileExists(statePath + L".tmp"));
}

TEST_F(StateTest, recordsSurviveARoundTrip) {
    // Picks values that break careless escaping: quotes, a trailing backslash before the closing
    // quote, line breaks and a tab, an empty string, text outside ASCII. The numbers sit at the
    // edges: the largest 32-bit pid and a negative time.
    UpdateState nasty = sampleState();
    nasty.status = L"activating";
    nasty.installerPath = L"C:\\a \"quoted\"\\中文\\setup.exe\\";
    nasty.sourceAppPath = L"";
    nasty.appPath = L"\\\\server\\share\\\"\r\n\t.exe";
    nasty.appPid = 4294967295u;
    nasty.installerPid = 77;
    nasty.relaunchAfterUpdate = false;
    nasty.updatedAt = -12345;
    for (const UpdateState& state : {sampleState(), nasty}) {
        ASSERT_TRUE(writeUpdateState(state));
        std::optional<UpdateState> read = readUpdateState();
        ASSERT_TRUE(read.has_value());
        expectSameState(*read, state);
    }
}

TEST_F(StateTest, writeCreatesTheInstallDirectory) {
    std::wstring nested = joinPath(directory.path, L"not\\yet");
    InstallDirectoryScope inner(nested);
    ASSERT_TRUE(writeUpdateState(sampleState()));
    EXPECT_EQ(readFileBytes(joinPath(nested, L"pending-update.json")), std::string(sampleBytes));
}

TEST_F(StateTest, writeFailsWhenTheDirectoryCannotBeCreated) {
    ASSERT_TRUE(writeFileBytes(joinPath(directory.path, L"file"), "x"));
    InstallDirectoryScope inner(joinPath(directory.path, L"file\\below"));
    EXPECT_FALSE(writeUpdateState(sampleState()));
}

TEST_F(StateTest, missingRequiredKeysMakeTheStateAbsent) {
    const wchar_t* required[] = {L"status",        L"sourceVersion", L"targetVersion",    L"installerPath",
                                 L"sourceAppPath", L"appPath",       L"installDirectory", L"appPid"};
    std::wstring full = formatUpdateState(sampleState());
    ASSERT_TRUE(parseUpdateState(full).has_value());
    for (const wchar_t* key : required) {
        std::wstring text = full;
        // The key is searched with its quotes, so it cannot match part of a longer name. Renaming
        // keeps the text well formed, so the missing key is the only reason to refuse it.
        std::wstring needle = std::wstring(L"\"") + key + L"\"";
        text.replace(text.find(needle), needle.size(), L"\"renamed\"");
        EXPECT_FALSE(parseUpdateState(text).has_value()) << key;
    }
}

TEST_F(StateTest, optionalFieldsTakeDefaultsAndPidsKeepTheLowBits) {
    // The strings are all present but empty: a required key has to exist, but its value may be
    // blank.
    std::wstring base =
        L"{\"status\": \"\", \"sourceVersion\": \"\", \"targetVersion\": \"\", \"installerPath\": \"\", "
        L"\"sourceAppPath\": \"\", \"appPath\": \"\", \"installDirectory\": \"\", ";
    struct Case {
        std::wstring tail;
        std::uint32_t appPid;
        std::uint32_t installerPid;
        bool relaunch;
        std::int64_t updatedAt;
    };
    // Pids are cut to 32 bits: -1 becomes 4294967295, and 4294967297, which is 2^32 + 1, becomes
    // 1. An optional field of the wrong type, such as "true" in quotes or the number 1 for the
    // flag, counts as not given and takes its default.
    const Case cases[] = {
        {L"\"appPid\": 5}", 5, 0, false, 0},
        {L"\"appPid\": -1}", 4294967295u, 0, false, 0},
        {L"\"appPid\": 4294967297, \"installerPid\": -2}", 1, 4294967294u, false, 0},
        {L"\"appPid\": 1, \"relaunchAfterUpdate\": \"true\"}", 1, 0, false, 0},
        {L"\"appPid\": 1, \"relaunchAfterUpdate\": 1}", 1, 0, false, 0},
        {L"\"appPid\": 1, \"relaunchAfterUpdate\": true, \"updatedAt\": -5}", 1, 0, true, -5},
        {L"\"appPid\": 1, \"updatedAt\": \"9\"}", 1, 0, false, 0},
    };
    for (const Case& c : cases) {
        std::optional<UpdateState> state = parseUpdateState(base + c.tail);
        ASSERT_TRUE(state.has_value()) << c.tail;
        EXPECT_EQ(state->appPid, c.appPid) << c.tail;
        EXPECT_EQ(state->installerPid, c.installerPid) << c.tail;
        EXPECT_EQ(state->relaunchAfterUpdate, c.relaunch) << c.tail;
        EXPECT_EQ(state->updatedAt, c.updatedAt) << c.tail;
    }
    // appPid is required, so the wrong type makes the whole state absent and not just the field
    // zero.
    EXPECT_FALSE(parseUpdateState(base + L"\"appPid\": \"5\"}").has_value());
}

TEST_F(StateTest, fallsBackToTheConfigFile) {
    EXPECT_FALSE(readUpdateState().has_value());
    ASSERT_TRUE(writeFileBytes(cfg, sampleBytes));
    std::optional<UpdateState> fromConfig = readUpdateState();
    ASSERT_TRUE(fromConfig.has_value());
    expectSameState(*fromConfig, sampleState());
    // An empty or undecodable state file counts as missing.
    for (const std::string& bytes : {std::string(), std::string("\xFF\xFE", 2)}) {
        ASSERT_TRUE(writeFileBytes(statePath, bytes));
        EXPECT_TRUE(readUpdateState().has_value());
    }
    // A present but unusable state file does not.
    ASSERT_TRUE(writeFileBytes(statePath, "{\"status\": \"ready\"}"));
    // The config file still holds a valid record, so the empty result shows that a readable but
    // incomplete state file stops the search.
    EXPECT_FALSE(readUpdateState().has_value());
}

TEST_F(StateTest, everyTruncationOfAValidFileIsHandled) {
    std::wstring text = formatUpdateState(sampleState());
    // Everything up to the first digit of appPid is required; what follows is optional.
    size_t appPidStart = text.find(L"4321");
    for (size_t length = 0; length < text.size(); ++length) {
        // At length appPidStart + 1 the text ends in "appPid": 4 and is accepted, although the
        // closing brace is missing. One character less leaves no number at all, and the state is
        // absent.
        EXPECT_EQ(parseUpdateState(text.substr(0, length)).has_value(), length > appPidStart) << length;
    }
}

TEST_F(StateTest, hostileFilesNeverCrashTheReader) {
    std::string garbage;
    for (int i = 0; i < 4096; ++i) {
        garbage += static_cast<char>((i * 7919 + 13) & 0xFF);
    }
    const std::string files[] = {
        garbage,
        std::string("\xFF\xFE") + garbage,
        std::string(sampleBytes).replace(std::string(sampleBytes).find("ready"), 5, "\\u00"),
        std::string(100000, '"'),
        std::string(100000, '\\'),
        "\"status\":\"\\",
        sampleBytes + std::string(20 * 1024 * 1024, ' '),
    };
    for (const std::string& bytes : files) {
        ASSERT_TRUE(writeFileBytes(statePath, bytes));
        EXPECT_FALSE(readUpdateState().has_value());
    }
}

TEST_F(StateTest, readsUtf16AndBomFiles) {
    std::wstring text = formatUpdateState(sampleState());
    std::string utf16 = "\xFF\xFE";
    for (wchar_t c : text) {
        // wchar_t has 16 bits on Windows. The low byte goes first, to match the byte order mark FF
        // FE.
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    for (const std::string& bytes : {utf16, "\xEF\xBB\xBF" + std::string(sampleBytes)}) {
        ASSERT_TRUE(writeFileBytes(statePath, bytes));
        std::optional<UpdateState> state = readUpdateState();
        ASSERT_TRUE(state.has_value());
        expectSameState(*state, sampleState());
    }
}
