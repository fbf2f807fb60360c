// INTERIM: the browser join steps answer through the share-step dispatcher already, but their
// work has not landed. Until it does, these functions answer with
// an honest failure ("STEP_NOT_AVAILABLE") and touch nothing; the real implementations replace
// this header and browser_steps_interim.cpp.
#pragma once

#include <string>
#include <string_view>

#include "meeting/step_result.h"
#include "platform/ax_types.h"
#include "platform/desktop_api.h"

inline constexpr std::string_view kStepNotAvailableCode = "STEP_NOT_AVAILABLE";
inline constexpr std::string_view kStepNotAvailableMessage = "该共享步骤暂不可用，未执行任何操作";

// "join-target-from-browser": argument {"meetingUrl", "meetingCode"}.
StepResult triggerTencentMeetingJoinTargetFromBrowser(const std::string& argument);

// "join-from-browser" and "join-from-safari": the step name labels the result.
StepResult triggerTencentMeetingJoinFromBrowser(const std::string& stepName);

// "confirm-browser-prompt": argument is a browser id filter.
StepResult confirmExistingTencentMeetingBrowserPrompt(const std::string& argument);
