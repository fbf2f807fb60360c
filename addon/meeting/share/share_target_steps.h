// The picker steps that choose the application's own window, start sharing it and check that
// sharing runs.
#pragma once

#include <string>

#include "meeting/common/share_step.h"
#include "meeting/common/step_result.h"
#include "platform/ax_types.h"
#include "platform/desktop_api.h"

// "select-target-window", "confirm-share", "verify-sharing".
void selectShareTargetWindow(const ShareStepCall& call, StepResult& result);
void confirmShare(const ShareStepCall& call, StepResult& result);
void verifySharing(const ShareStepCall& call, StepResult& result);
