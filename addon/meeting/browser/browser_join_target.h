// Joining one target meeting from its Safari page: the page is found by the meeting's link and
// code, the join started there and the open-app prompt confirmed only for that page.
#pragma once

#include <string>

#include "meeting/common/share_step.h"
#include "meeting/common/step_result.h"

// "join-target-from-browser": argument {"meetingUrl", "meetingCode"} as JSON text.
void triggerTencentMeetingJoinTargetFromBrowser(const ShareStepCall& call, StepResult& result);
