// The browser's prompt that asks whether the meeting web site may open the meeting client:
// Safari's sheet with its allow button, Chrome's dialog with its open button, the binding of a
// Safari prompt to the target page's address, and the confirmation state machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ax_types.h"
#include "platform/desktop_api.h"

inline constexpr std::string_view kSafariPromptIdentifier = "AXSafariModalDialog";
inline constexpr std::string_view kSafariPromptTexts[] = {"允许此网站打开“腾讯会议”"};
inline constexpr std::string_view kSafariAllowButtonLabels[] = {"允许"};
inline constexpr std::string_view kChromePromptTitles[] = {"打开 腾讯会议", "打开腾讯会议"};
inline constexpr std::string_view kChromeOpenButtonLabel = "打开腾讯会议";
inline constexpr std::string_view kChromePromptSourceSuffix = " 想打开此应用";
inline constexpr std::string_view kSafariAddressFieldIdentifier =
    "WEB_BROWSER_ADDRESS_AND_SEARCH_FIELD";

inline constexpr std::int64_t kPromptConfirmationWaitMs = 5000;
inline constexpr std::int64_t kPromptConfirmationPollMs = 200;
inline constexpr std::int64_t kChromePromptStabilityMs = 600;

AxElement copySafariTencentMeetingOpenPromptInWindow(const AxElement& window);
AxElement copyChromeTencentMeetingOpenPromptInWindow(const AxElement& window, bool requireSource);
// By browser id ("safari", "chrome"); null for any other id.
AxElement copyTencentMeetingOpenPromptInWindow(const AxElement& window, std::string_view browserId,
                                               bool requireSource);

// The prompt in the focused application's focused window when that is the browser, else in
// the browser's focused window, else in its windows in order. `readComplete` says that finding
// nothing is a reliable answer (the window list was read).
AxElement copyTencentMeetingOpenPromptInApplication(const AxElement& browser,
                                                    std::string_view browserId,
                                                    AxElement* window = nullptr,
                                                    bool requireSource = true,
                                                    bool* readComplete = nullptr);

// The prompt shows Chrome's origin line for the meeting web site (or a subdomain of it).
bool hasChromeTencentMeetingPromptSource(const AxElement& prompt);

// The single confirm button of a prompt that names only the meeting web host (Safari) or shows
// its origin line (Chrome).
AxElement copySafariTencentMeetingAllowButton(const AxElement& prompt);
AxElement copyChromeTencentMeetingOpenButton(const AxElement& prompt);
AxElement copyTencentMeetingOpenButton(const AxElement& prompt, std::string_view browserId);

// From a complete read, the window's toolbar holds exactly one address field and it shows the
// link (both in canonical form).
bool safariWindowMatchesTargetAddress(const AxElement& window, std::string_view link);

// The window's address field shows the link and its page the link and exactly that code.
bool safariWindowShowsMeetingTarget(const AxElement& window, std::string_view link,
                                    std::string_view code);

bool safariPromptMatchesMeetingTarget(const AxElement& prompt, const AxElement& window,
                                      std::string_view link, std::string_view code);

// The label the confirm button is found by.
std::string copyTencentMeetingOpenButtonLabel(std::string_view browserId);

// Prompts in the browser's windows (each window's first).
int countTencentMeetingOpenPrompts(const AxElement& browser, std::string_view browserId,
                                   bool requireSource);
