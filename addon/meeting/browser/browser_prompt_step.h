// Confirming an open-app prompt that a supported browser already shows.
#pragma once

#include <string>

#include "meeting/common/share_step.h"
#include "meeting/common/step_result.h"

// "confirm-browser-prompt": argument is a browser id filter ("safari", "chrome") or empty.
void confirmExistingTencentMeetingBrowserPrompt(const ShareStepCall& call, StepResult& result);
