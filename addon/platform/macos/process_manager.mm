// The Carbon Process Manager calls (declared in ApplicationServices' HIServices). Deprecated
// since macOS 10.9 but still the one way to bring a process's front window forward when
// AppKit's activation requests are ignored, and to learn the front process from any thread:
// the system is asked on every call, while NSWorkspace's frontmostApplication changes only when
// the host's main run loop turns.
#include "platform/macos/conversion.h"

// SdkProcessSerialNumber is the SDK's own record (renamed in apple_sdk.h); the portable one
// has the same two fields.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

std::int32_t platform::getProcessForPid(ProcessId pid, ProcessSerialNumber& psn) {
  SdkProcessSerialNumber found{};
  const OSStatus status = GetProcessForPID(pid, &found);
  if (status == 0) psn = ProcessSerialNumber{found.highLongOfPSN, found.lowLongOfPSN};
  return status;
}

std::int32_t platform::setFrontProcessWithOptions(const ProcessSerialNumber& psn,
                                                  std::uint32_t options) {
  const SdkProcessSerialNumber process{psn.highLongOfPSN, psn.lowLongOfPSN};
  return SetFrontProcessWithOptions(&process, options);
}

std::int32_t platform::getFrontProcess(ProcessSerialNumber& psn) {
  SdkProcessSerialNumber front{};
  const OSStatus status = GetFrontProcess(&front);
  if (status == 0) psn = ProcessSerialNumber{front.highLongOfPSN, front.lowLongOfPSN};
  return status;
}

std::int32_t platform::getProcessPid(const ProcessSerialNumber& psn, ProcessId& pid) {
  const SdkProcessSerialNumber process{psn.highLongOfPSN, psn.lowLongOfPSN};
  pid_t found = 0;
  const OSStatus status = GetProcessPID(&process, &found);
  if (status == 0) pid = found;
  return status;
}

#pragma clang diagnostic pop
