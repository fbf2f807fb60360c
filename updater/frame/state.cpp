#include "frame/state.h"

#include "frame/layout.h"
#include "frame/paths.h"
#include "frame/text.h"

std::optional<UpdateState> parseUpdateState(const std::wstring& text) {
    UpdateState state;
    struct StringField {
        const wchar_t* key;
        std::wstring* value;
    };
    const StringField strings[] = {
        {L"status", &state.status},
        {L"sourceVersion", &state.sourceVersion},
        {L"targetVersion", &state.targetVersion},
        {L"installerPath", &state.installerPath},
        {L"sourceAppPath", &state.sourceAppPath},
        {L"appPath", &state.appPath},
        {L"installDirectory", &state.installDirectory},
    };
    for (const StringField& field : strings) {
        std::optional<std::wstring> value = findJsonString(text, field.key);
        if (!value) {
            return std::nullopt;
        }
        *field.value = std::move(*value);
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
    if (!createDirectories(installDirectory())) {
        return false;
    }
    return replaceFileWithText(statePath(), formatUpdateState(state));
}
