#include "frame/input_turn.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "frame/budget.h"

namespace {

// Never destroyed: an operation thread may still hold the turn while the process exits.
struct TurnQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::uint64_t> waiting;  // tickets in the order they asked
  std::uint64_t nextTicket = 1;
  bool taken = false;
};

TurnQueue& turnQueue() {
  static TurnQueue* const queue = new TurnQueue;
  return *queue;
}

// How deep this thread is in its own turn (0: it holds none).
thread_local int turnDepth = 0;

// A stop is not signalled, so the wait wakes at least every slice to look for one.
constexpr std::chrono::milliseconds kStopSlice{10};

NativeClock::time_point nextWake() {
  const NativeClock::time_point slice = NativeClock::now() + kStopSlice;
  return currentBudget ? std::min(slice, currentBudget->deadline) : slice;
}

}  // namespace

InputTurn::InputTurn() {
  if (nativeWorkStopped()) return;
  if (turnDepth > 0) {
    held = true;
    ++turnDepth;
    return;
  }
  TurnQueue& queue = turnQueue();
  std::unique_lock lock(queue.mutex);
  const std::uint64_t ticket = queue.nextTicket++;
  queue.waiting.push_back(ticket);
  for (;;) {
    if (nativeWorkStopped()) {
      queue.waiting.erase(std::find(queue.waiting.begin(), queue.waiting.end(), ticket));
      queue.changed.notify_all();  // the next in line may be free to go now
      return;
    }
    if (!queue.taken && queue.waiting.front() == ticket) break;
    queue.changed.wait_until(lock, nextWake());
  }
  queue.waiting.pop_front();
  queue.taken = true;
  held = true;
  turnDepth = 1;
}

InputTurn::~InputTurn() {
  if (!held || --turnDepth > 0) return;
  TurnQueue& queue = turnQueue();
  {
    std::lock_guard lock(queue.mutex);
    queue.taken = false;
  }
  queue.changed.notify_all();
}
