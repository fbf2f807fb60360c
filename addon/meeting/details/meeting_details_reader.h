// "read-meeting-identity": the meeting code read from the in-meeting main window's details panel,
// opening the panel only through one control or position identified beyond doubt.
#pragma once

#include "meeting/common/share_step.h"
#include "meeting/common/step_result.h"
#include "platform/ax_types.h"
#include "platform/desktop_api.h"

// Writes everything (diagnostics, code or failure) into the dispatcher's result.
void readTencentMeetingDetailsIdentity(const ShareStepCall& call, StepResult& result);
