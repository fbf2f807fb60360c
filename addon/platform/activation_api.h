// Bringing applications to the front and asking which one is there: NSRunningApplication's
// unhide and activation requests and the Process Manager. Only the activation routines of the
// frame layer call these (frame/application_activation.h, frame/front_process.h).
#pragma once

#include <cstdint>

#include "platform/ax_types.h"

// A Carbon ProcessSerialNumber.
struct ProcessSerialNumber {
  std::uint32_t highLongOfPSN = 0;
  std::uint32_t lowLongOfPSN = 0;
};

namespace platform {

// -[NSRunningApplication unhide].
bool unhideApplication(ProcessId pid);

// -[NSRunningApplication activateWithOptions:].
bool activateApplicationWithOptions(ProcessId pid, std::uint32_t options);

// -[NSRunningApplication activateFromApplication:options:] (macOS 14 and later).
bool activateApplicationFromApplication(ProcessId pid, ProcessId fromPid, std::uint32_t options);

// GetProcessForPID: an OSStatus (0 on success).
std::int32_t getProcessForPid(ProcessId pid, ProcessSerialNumber& psn);

// SetFrontProcessWithOptions: an OSStatus (0 on success).
std::int32_t setFrontProcessWithOptions(const ProcessSerialNumber& psn, std::uint32_t options);

// GetFrontProcess: an OSStatus (0 on success; procNotFound, -600, when no process is in front).
// Asked of the system on every call, so current on any thread; NSWorkspace's answers
// (desktop_api.h) change only when the host's main run loop turns.
std::int32_t getFrontProcess(ProcessSerialNumber& psn);

// GetProcessPID: an OSStatus (0 on success).
std::int32_t getProcessPid(const ProcessSerialNumber& psn, ProcessId& pid);
}  // namespace platform
