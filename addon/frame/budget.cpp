#include "frame/budget.h"

#include <algorithm>
#include <thread>

std::atomic<std::uint64_t> cancellationGeneration{0};
thread_local NativeBudget* currentBudget = nullptr;

bool nativeWorkStopped() {
  const NativeBudget* budget = currentBudget;
  if (budget == nullptr) return false;
  if (NativeClock::now() >= budget->deadline) return true;
  if (budget->hostGone != nullptr && budget->hostGone->load(std::memory_order_relaxed)) return true;
  return cancellationGeneration.load(std::memory_order_seq_cst) != budget->generation;
}

void waitForNativeDelay(std::int64_t microseconds) {
  const auto end = NativeClock::now() + std::chrono::microseconds(microseconds);
  while (!nativeWorkStopped()) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::microseconds>(end - NativeClock::now()).count();
    if (remaining <= 0) return;
    std::this_thread::sleep_for(std::chrono::microseconds(std::min<std::int64_t>(remaining, 10000)));
  }
}

bool waitForNativeCondition(std::int64_t timeoutMs, std::int64_t intervalMs,
                            const std::function<bool()>& condition) {
  auto end = NativeClock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, timeoutMs));
  if (const NativeBudget* budget = currentBudget) end = std::min(end, budget->deadline);
  const std::int64_t intervalUs = std::max<std::int64_t>(1, intervalMs) * 1000;

  for (;;) {
    if (nativeWorkStopped() || NativeClock::now() >= end) return false;
    if (condition()) return true;
    const auto remainingUs =
        std::chrono::duration_cast<std::chrono::microseconds>(end - NativeClock::now()).count();
    if (remainingUs <= 0) return false;
    waitForNativeDelay(std::max<std::int64_t>(1000, std::min<std::int64_t>(intervalUs, remainingUs)));
  }
}

BudgetRestore::BudgetRestore(std::int64_t durationMs) : previous(currentBudget) {
  auto deadline = NativeClock::now() + std::chrono::milliseconds(durationMs);
  if (previous != nullptr) {
    nested.deadline = std::min(deadline, previous->deadline);
    nested.generation = previous->generation;
    nested.hostGone = previous->hostGone;
  } else {
    nested.deadline = deadline;
    nested.generation = cancellationGeneration.load(std::memory_order_seq_cst);
  }
  currentBudget = &nested;
}

BudgetRestore::~BudgetRestore() { currentBudget = previous; }
