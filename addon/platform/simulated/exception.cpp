// The simulated desktop raises no framework exceptions: every exception that is not a
// std::exception keeps the runner's own message.
#include "platform/exception_api.h"

std::optional<std::string> platform::frameworkExceptionReason(std::exception_ptr) {
  return std::nullopt;
}
