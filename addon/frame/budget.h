// Time budget and cancellation ticket of the native operation running on this thread.
// Everything that may block inside an operation asks nativeWorkStopped() or waits through
// the two waits below, so a timed-out or cancelled operation winds down within ~10 ms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

using NativeClock = std::chrono::steady_clock;

struct NativeBudget {
  NativeClock::time_point deadline{};  // default: the clock's epoch
  std::uint64_t generation = 0;        // cancellationGeneration when queued
  // Set once the host environment that asked for the operation is gone (a worker thread that
  // ended, a host that unloads the module): the operation stops as a cancelled one does.
  const std::atomic<bool>* hostGone = nullptr;
};

// Bumped only by cancelPendingOperations; operations queued before a bump are stopped.
extern std::atomic<std::uint64_t> cancellationGeneration;

// Budget of the operation executing on this thread; null outside operations.
extern thread_local NativeBudget* currentBudget;

// False outside an operation; true once the deadline passed, a cancellation followed queueing
// or the host environment went away.
bool nativeWorkStopped();

// Sleeps up to `microseconds` in slices of at most 10 ms, returning early once stopped.
void waitForNativeDelay(std::int64_t microseconds);

// Polls `condition` every `intervalMs` (at least 1) until it holds (true), `timeoutMs` or the
// budget's deadline passes, or the operation stops (false). Never evaluated after the end.
bool waitForNativeCondition(std::int64_t timeoutMs, std::int64_t intervalMs,
                            const std::function<bool()>& condition);

// Runs the enclosing scope under a budget of at most `durationMs`, never beyond the outer
// deadline and with the outer generation and host; the previous budget is back on every exit
// path.
struct BudgetRestore {
  explicit BudgetRestore(std::int64_t durationMs);
  ~BudgetRestore();
  BudgetRestore(const BudgetRestore&) = delete;
  BudgetRestore& operator=(const BudgetRestore&) = delete;

  NativeBudget* previous;
  NativeBudget nested;
};
