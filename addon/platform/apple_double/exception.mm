// The double build's framework-exception reason. Under GCC's Objective-C runtime (the only one
// Debian has) Objective-C and C++ exceptions do not interoperate: a C++ exception rethrown
// inside @try terminates the process. So this build, and only this one, answers as the
// simulated desktop does; platform/macos/exception.mm stays the code for a Mac.
#include "platform/exception_api.h"

std::optional<std::string> platform::frameworkExceptionReason(std::exception_ptr) {
  return std::nullopt;
}
