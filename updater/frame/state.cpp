#include "frame/state.h"

#include <windows.h>

#include <iterator>

#include "frame/config.h"
#include "frame/crash_point.h"
#include "frame/file_calls.h"
#include "frame/layout.h"
#include "frame/log.h"
#include "frame/file_system.h"
#include "frame/paths.h"
#include "frame/test_settings.h"
#include "frame/text.h"

namespace {

constexpr const wchar_t* requiredStringKeys[] = {L"status",        L"sourceVersion", L"targetVersion",
                                                 L"installerPath", L"sourceAppPath", L"appPath",
                                                 L"installDirectory"};

}  // namespace

std::optional<UpdateState> parseUpdateState(const std::wstring& text) {
    UpdateState state;
    std::wstring* const strings[] = {&state.status,        &state.sourceVersion, &state.targetVersion,
                                     &state.installerPath, &state.sourceAppPath, &state.appPath,
                                     &state.installDirectory};
    for (size_t i = 0; i < std::size(requiredStringKeys); ++i) {
        std::optional<std::wstring> value = findJsonString(text, requiredStringKeys[i]);
        if (!value) {
            return std::nullopt;
        }
        *strings[i] = std::move(*value);
    }
    std::optional<std::int64_t> appPid = findJsonInt(text, L"appPid");
    if (!appPid) {
        return std::nullopt;
    }
    state.appPid = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*appPid));
    state.installerPid =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(findJsonInt(text, L"installerPid").value_or(0)));
    state.relaunchAfterUpdate = findJsonBool(text, L"relaunchAfterUpdate").value_or(false);
    state.updatedAt = findJsonInt(text, L"updatedAt").value_or(0);
    return state;
}

std::wstring formatUpdateState(const UpdateState& state) {
    auto stringLine = [](const wchar_t* key, const std::wstring& value) {
        return std::wstring(L"  \"") + key + L"\": \"" + escapeJsonString(value) + L"\",\n";
    };
    std::wstring text = L"{\n  \"schemaVersion\": 2,\n";
    text += stringLine(L"status", state.status);
    text += stringLine(L"sourceVersion", state.sourceVersion);
    text += stringLine(L"targetVersion", state.targetVersion);
    text += stringLine(L"installerPath", state.installerPath);
    text += stringLine(L"sourceAppPath", state.sourceAppPath);
    text += stringLine(L"appPath", state.appPath);
    text += stringLine(L"installDirectory", state.installDirectory);
    text += L"  \"appPid\": " + std::to_wstring(state.appPid) + L",\n";
    text += L"  \"installerPid\": " + std::to_wstring(state.installerPid) + L",\n";
    text += std::wstring(L"  \"relaunchAfterUpdate\": ") + (state.relaunchAfterUpdate ? L"true" : L"false") + L",\n";
    text += L"  \"updatedAt\": " + std::to_wstring(state.updatedAt) + L"\n";
    text += L"}\n";
    return text;
}

std::optional<UpdateState> readUpdateState() {
    std::wstring text = readTextFile(statePath());
    if (text.empty()) {
        text = readTextFile(configPath());
        if (text.empty()) {
            return std::nullopt;
        }
    }
    return parseUpdateState(text);
}

bool writeUpdateState(const UpdateState& state) {
    if (stateWriteRefusedForTest(state.status)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (!createDirectories(installDirectory())) {
        return false;
    }
    return replaceFileWithText(statePath(), formatUpdateState(state));
}

void logUnusableStateFile() {
    const std::wstring path = statePath();
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!pathAttributesEx(path, data)) {
        return;
    }
    std::wstring reason;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        reason = L"a folder";
    } else if (data.nFileSizeHigh == 0 && data.nFileSizeLow == 0) {
        reason = L"empty";
    } else {
        const std::wstring text = readTextFile(path);
        if (text.empty()) {
            reason = L"not readable as text";
        } else {
            for (const wchar_t* key : requiredStringKeys) {
                if (reason.empty() && !findJsonString(text, key)) {
                    reason = std::wstring(L"no string \"") + key + L"\"";
                }
            }
            if (reason.empty() && !findJsonInt(text, L"appPid")) {
                reason = L"no number \"appPid\"";
            }
        }
        const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        reason = std::to_wstring(size) + L" bytes, " + (reason.empty() ? L"unusable" : reason);
    }
    writeLogLine(L"pending-update.json cannot be used (" + reason + L"); the update it held is discarded.");
}

void clearPendingUpdate() {
    std::wstring state = statePath();
    crashPoint(L"remove", state);
    deleteFilePath(state);
    crashPoint(L"remove", state + L".tmp");
    deleteFilePath(state + L".tmp");
    // Rewriting brings updater.cfg back to the canonical form (pendingActivation false).
    UpdaterConfig config = readConfig();
    if (!config.currentVersion.empty()) {
        writeConfig(config);
    }
}
