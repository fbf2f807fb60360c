// The enclosing scope runs as an operation whose deadline is `left` from now (negative: already
// past); `generationOffset` makes it one that a cancellation already stopped.
#pragma once

#include <cstdint>

#include "frame/budget.h"

struct OperationScope {
  explicit OperationScope(NativeClock::duration left, std::uint64_t generationOffset = 0)
      : previous(currentBudget) {
    budget.deadline = NativeClock::now() + left;
    budget.generation = cancellationGeneration.load() - generationOffset;
    currentBudget = &budget;
  }
  ~OperationScope() { currentBudget = previous; }
  OperationScope(const OperationScope&) = delete;
  OperationScope& operator=(const OperationScope&) = delete;
  NativeBudget budget;
  NativeBudget* previous;
};
