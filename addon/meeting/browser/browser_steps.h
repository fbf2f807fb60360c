// The browser join steps: join one target meeting from its Safari page, join from whichever
// supported browser shows a detail page, and confirm an open-app prompt already showing.
#pragma once

#include <string>
#include <string_view>

#include "meeting/browser/browser_pages.h"
#include "meeting/common/step_result.h"
#include "platform/desktop_api.h"

inline constexpr std::int64_t kBrowserActivationPauseUs = 80000;
inline constexpr std::int64_t kAfterExistingPromptPauseUs = 120000;
inline constexpr int kPageSearchesAfterPrompt = 10;
inline constexpr std::int64_t kPageSearchPauseUs = 50000;

// "join-target-from-browser": argument {"meetingUrl", "meetingCode"} as JSON text.
StepResult triggerTencentMeetingJoinTargetFromBrowser(const std::string& argument);

// "join-from-browser" and "join-from-safari": both search Safari and Chrome; the step name
// only labels the result.
StepResult triggerTencentMeetingJoinFromBrowser(const std::string& stepName);

// The lenient join in one browser.
StepResult triggerTencentMeetingJoinInBrowser(const RunningApplication& browser,
                                              const BrowserInfo& record,
                                              const std::string& stepName);

// "confirm-browser-prompt": argument is a browser id filter ("safari", "chrome") or empty.
StepResult confirmExistingTencentMeetingBrowserPrompt(const std::string& argument);

// The message with "%@" replaced by the browser's name.
std::string withBrowserName(std::string_view message, std::string_view name);
