// The picker steps that choose the application's own window, start sharing it and check that
// sharing runs.
#pragma once

#include <string>

#include "meeting/common/step_result.h"
#include "platform/ax_types.h"
#include "platform/desktop_api.h"

// "select-target-window", "confirm-share", "verify-sharing".
void selectShareTargetWindow(const AxElement& application, const RunningApplication& client,
                             const std::string& argument, StepResult& result);
void confirmShare(const AxElement& application, const RunningApplication& client,
                  const std::string& argument, StepResult& result);
void verifySharing(const AxElement& application, StepResult& result);
