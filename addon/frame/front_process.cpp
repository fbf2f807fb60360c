#include "frame/front_process.h"

#include <cstdint>

#include "platform/activation_api.h"
#include "platform/desktop_api.h"

namespace {

constexpr std::int32_t kProcNotFound = -600;

}  // namespace

std::optional<ProcessId> frontmostProcessId() {
  ProcessSerialNumber psn;
  const std::int32_t status = platform::getFrontProcess(psn);
  if (status == 0) {
    ProcessId pid = 0;
    if (platform::getProcessPid(psn, pid) != 0) return std::nullopt;  // it has just ended
    return pid;
  }
  if (status == kProcNotFound) return std::nullopt;
  const std::optional<RunningApplication> frontmost = platform::frontmostApplication();
  if (!frontmost) return std::nullopt;
  return frontmost->pid;
}
