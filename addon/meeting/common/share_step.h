// One share step as operateTencentMeetingShareStep runs it: every step has this one signature,
// so the dispatcher's table names each step's function directly.
#pragma once

#include <string>

#include "meeting/common/step_result.h"
#include "platform/ax_types.h"
#include "platform/desktop_api.h"

struct ShareStepCall {
  const std::string& name;      // as asked (the browser join answers under it)
  const std::string& argument;  // empty when none was given
  // The meeting client and its readable application element, for the steps that need them;
  // null for the others.
  const AxElement& application;
  const RunningApplication* client = nullptr;
};

// Writes the step's outcome into `result`, which starts as newStepResult(call.name) (with the
// client read's "stateReadDiagnostics" for the steps that report it).
using ShareStep = void (*)(const ShareStepCall& call, StepResult& result);
