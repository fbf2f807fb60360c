#include "frame/config.h"

#include <windows.h>

#include "frame/build_settings.h"
#include "frame/file_calls.h"
#include "frame/layout.h"
#include "frame/paths.h"
#include "frame/text.h"

std::wstring defaultUpdateFeedUrl() {
    return buildUpdateFeedUrl;
}

UpdaterConfig parseConfig(const std::wstring& text) {
    UpdaterConfig config;
    config.currentVersion = findJsonString(text, L"currentVersion").value_or(std::wstring());
    // The name is joined to "app" and started: anything but a plain file name could lead out of
    // it, so it reads as if the key were absent.
    std::wstring name = findJsonString(text, L"appExecutableName").value_or(defaultAppExecutableName);
    config.appExecutableName = name.empty() || isPlainFileName(name) ? name : defaultAppExecutableName;
    config.updateFeedUrl = findJsonString(text, L"updateFeedUrl").value_or(defaultUpdateFeedUrl());
    return config;
}

std::wstring formatConfig(const UpdaterConfig& config) {
    return L"{\r\n"
           L"  \"schemaVersion\": 2,\r\n"
           L"  \"currentVersion\": \"" + escapeJsonString(config.currentVersion) + L"\",\r\n"
           L"  \"appExecutableName\": \"" + escapeJsonString(config.appExecutableName) + L"\",\r\n"
           L"  \"updateFeedUrl\": \"" + escapeJsonString(config.updateFeedUrl) + L"\",\r\n"
           L"  \"pendingActivation\": false\r\n"
           L"}\r\n";
}

UpdaterConfig readConfig() {
    return parseConfig(readTextFile(configPath()));
}

bool writeConfig(const UpdaterConfig& config) {
    if (config.currentVersion.empty() || config.appExecutableName.empty()) {
        return false;
    }
    return replaceFileWithText(configPath(), formatConfig(config));
}

bool commitCurrentVersion(const std::wstring& version, const std::wstring& appPath) {
    UpdaterConfig config = readConfig();
    config.currentVersion = version;
    if (config.appExecutableName.empty()) {
        config.appExecutableName = fileNameOf(appPath);
    }
    if (config.updateFeedUrl.empty()) {
        config.updateFeedUrl = defaultUpdateFeedUrl();
    }
    return writeConfig(config);
}
