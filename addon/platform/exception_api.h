// The reason of a framework exception (NSException) that escaped the work of an operation,
// for the runner's rejection message. Plain C++: callers need no Apple header. The simulated
// desktop raises none, so there it is always nothing.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace platform {

// The reason of the NSException held by `error`, as UTF-8. Nothing when `error` is null, holds
// another kind of exception, or the reason is missing or empty.
std::optional<std::string> frameworkExceptionReason(std::exception_ptr error);

}  // namespace platform
