#include "platform/exception_api.h"

#include "platform/macos/conversion.h"

// Objective-C exceptions are C++ exceptions on the 64-bit runtimes, so the one held by an
// exception_ptr can be rethrown and caught here by its Objective-C type.
std::optional<std::string> platform::frameworkExceptionReason(std::exception_ptr error) {
  if (!error) return std::nullopt;
  @autoreleasepool {
    try {
      @try {
        std::rethrow_exception(error);
      } @catch (NSException* exception) {
        NSString* reason = exception.reason;
        if (reason == nil || reason.length == 0) return std::nullopt;
        return macos::stdString(reason);
      }
    } catch (...) {
      // Not a framework exception: the runner keeps its own message.
    }
  }
  return std::nullopt;
}
