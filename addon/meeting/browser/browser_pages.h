// Meeting detail pages in Safari and Google Chrome: the supported browsers and their search
// order, recognising detail pages among the browsers' web areas, matching a page to a target
// link and code, a page's join button and meeting code, and the wait until a Chrome page's
// join button is ready for input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax_types.h"
#include "platform/desktop_api.h"

inline constexpr std::string_view kSafariBundleId = "com.apple.Safari";
inline constexpr std::string_view kChromeBundleId = "com.google.Chrome";

// One supported browser: "id" selects per-browser behaviour, "name" is used in messages.
struct BrowserInfo {
  std::string_view id;
  std::string_view name;
  std::string_view bundleId;
};

inline constexpr BrowserInfo kSafariBrowser{"safari", "Safari", kSafariBundleId};
inline constexpr BrowserInfo kChromeBrowser{"chrome", "Google Chrome", kChromeBundleId};

inline constexpr std::string_view kPageJoinButtonLabels[] = {"加入会议", "启动会议"};

inline constexpr std::int64_t kChromeReadyWaitMs = 1600;
inline constexpr std::int64_t kChromeReadyPollMs = 200;
inline constexpr std::int64_t kChromeReadyStabilityMs = 200;

// The browser record of a running application; nothing for any other application.
std::optional<BrowserInfo> tencentMeetingBrowserInfo(const RunningApplication& application);

// The frontmost application when it is a browser, then every Chrome, then every Safari, each
// process once.
std::vector<RunningApplication> copyRunningTencentMeetingBrowsers();

bool isTencentMeetingDetailWebArea(const AxElement& element);

// The web area shows the canonical link and, from a complete read, exactly one meeting code,
// equal to `code`. `complete` is false only when the page's walk was cut short.
bool webAreaMatchesMeetingTarget(const AxElement& webArea, std::string_view link,
                                 std::string_view code, bool* complete = nullptr);

// The one matching web area of the window, from a complete read of it and of every web area in
// it; `complete` and `matchCount` report what the read saw. Null otherwise.
AxElement copyTargetMeetingWebArea(const AxElement& window, std::string_view link,
                                   std::string_view code, bool* complete = nullptr,
                                   int* matchCount = nullptr);

// The single join button of a detail page, from a complete search of the page.
AxElement copyTencentMeetingWebJoinButton(const AxElement& webArea);

// The join button of the window's first detail page; `pageFound` is set when there is a page.
AxElement copyTencentMeetingWebJoinButtonInWindow(const AxElement& window,
                                                  bool* pageFound = nullptr);

// The 9 to 12 digits of the first static text of a detail page that shows only a code.
std::optional<std::string> copyTencentMeetingNumberFromWebArea(const AxElement& webArea);

// Waits up to 1.6 s until Chrome is frontmost with the page's window focused and its join
// button enabled and framed over two polls at least 200 ms apart; `diagnostics` receives the
// readiness keys. Null when that never happened.
AxElement copyReadyChromeTencentMeetingWebJoinButton(const std::optional<RunningApplication>& chrome,
                                                     const AxElement& window,
                                                     nlohmann::ordered_json& diagnostics);
