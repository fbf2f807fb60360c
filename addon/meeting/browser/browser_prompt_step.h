// Confirming an open-app prompt that a supported browser already shows.
#pragma once

#include <string>

#include "meeting/common/step_result.h"

// "confirm-browser-prompt": argument is a browser id filter ("safari", "chrome") or empty.
StepResult confirmExistingTencentMeetingBrowserPrompt(const std::string& argument);
