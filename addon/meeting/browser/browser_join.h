// The lenient browser join: join from whichever supported browser shows a detail page. The
// pauses are shared with the strict join of one target meeting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "meeting/browser/browser_pages.h"
#include "meeting/common/share_step.h"
#include "meeting/common/step_result.h"
#include "platform/desktop_api.h"

inline constexpr std::int64_t kBrowserActivationPauseUs = 80000;
inline constexpr std::int64_t kAfterExistingPromptPauseUs = 120000;
inline constexpr int kPageSearchesAfterPrompt = 10;
inline constexpr std::int64_t kPageSearchPauseUs = 50000;

// "join-from-browser" and "join-from-safari": both search Safari and Chrome; the step name
// only labels the result.
void triggerTencentMeetingJoinFromBrowser(const ShareStepCall& call, StepResult& result);

// The lenient join in one browser.
StepResult triggerTencentMeetingJoinInBrowser(const RunningApplication& browser,
                                              const BrowserInfo& record,
                                              const std::string& stepName);

// The message with "%@" replaced by the browser's name.
std::string withBrowserName(std::string_view message, std::string_view name);
