#pragma once
// updater.cfg: lenient reader, one canonical CR LF writer.
#include <string>

struct UpdaterConfig {
    std::wstring currentVersion;
    std::wstring appExecutableName;
    std::wstring updateFeedUrl;
};

// Build-time default feed URL (TARNIX_UPDATE_FEED_URL).
std::wstring defaultUpdateFeedUrl();

inline constexpr wchar_t defaultAppExecutableName[] = L"Tarnix AI.exe";

// Values from text; absent keys take the defaults.
UpdaterConfig parseConfig(const std::wstring& text);
// The canonical file text (CR LF, escaped values).
std::wstring formatConfig(const UpdaterConfig& config);

UpdaterConfig readConfig();
bool writeConfig(const UpdaterConfig& config);
bool commitCurrentVersion(const std::wstring& version, const std::wstring& appPath);
