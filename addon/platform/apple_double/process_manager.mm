// The Process Manager (HIServices) over the simulated desktop, which answers it from the
// desktop as it is, whatever the workspace shows.
#include "platform/activation_api.h"
#include "platform/apple_double/ledger.h"
#include "platform/macos/apple_sdk.h"

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

extern "C" {

OSStatus GetProcessForPID(pid_t pid, SdkProcessSerialNumber* psn) {
  if (psn == nullptr) apple_double::violation("GetProcessForPID", "is given no place for the process");
  ProcessSerialNumber found;
  const std::int32_t status = platform::getProcessForPid(pid, found);
  if (status == 0) *psn = SdkProcessSerialNumber{found.highLongOfPSN, found.lowLongOfPSN};
  return status;
}

OSStatus SetFrontProcessWithOptions(const SdkProcessSerialNumber* inProcess, OptionBits inOptions) {
  if (inProcess == nullptr) apple_double::violation("SetFrontProcessWithOptions", "is given no process");
  return platform::setFrontProcessWithOptions(ProcessSerialNumber{inProcess->highLongOfPSN, inProcess->lowLongOfPSN},
                                              inOptions);
}

OSStatus GetFrontProcess(SdkProcessSerialNumber* PSN) {
  if (PSN == nullptr) apple_double::violation("GetFrontProcess", "is given no place for the process");
  ProcessSerialNumber front;
  const std::int32_t status = platform::getFrontProcess(front);
  if (status == 0) *PSN = SdkProcessSerialNumber{front.highLongOfPSN, front.lowLongOfPSN};
  return status;
}

OSStatus GetProcessPID(const SdkProcessSerialNumber* psn, pid_t* pid) {
  if (psn == nullptr || pid == nullptr) apple_double::violation("GetProcessPID", "is given NULL");
  ProcessId found = 0;
  const std::int32_t status =
      platform::getProcessPid(ProcessSerialNumber{psn->highLongOfPSN, psn->lowLongOfPSN}, found);
  if (status == 0) *pid = found;
  return status;
}

}  // extern "C"

#pragma clang diagnostic pop
