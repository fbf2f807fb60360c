// Count-bounded polling with the runner's interruptible waits.
#pragma once

#include <cstdint>

#include "frame/budget.h"

// Verification polls wait 50 ms between checks, activation polls 10 ms.
inline constexpr std::int64_t kVerificationPollMicroseconds = 50000;
inline constexpr std::int64_t kActivationPollMicroseconds = 10000;

// Checks `condition` up to `checks` times, `intervalMicroseconds` apart, until it holds;
// false when the checks run out or the operation stops.
template <class Condition>
bool pollCondition(int checks, std::int64_t intervalMicroseconds, Condition&& condition) {
  for (int check = 0; check < checks; ++check) {
    if (nativeWorkStopped()) return false;
    if (condition()) return true;
    if (check + 1 < checks) waitForNativeDelay(intervalMicroseconds);
  }
  return false;
}
