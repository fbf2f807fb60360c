// Gestures of operations that run at once take turns: each gesture's checks and events come
// whole, in the order the gestures asked; a gesture that waited checks the screen as it is
// then; a stop while it waits posts nothing and ends the wait within a 10 ms slice; and only
// posted input waits, never reads or presses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame/input_turn.h"
#include "frame/verified_input.h"
#include "meeting_test_support.h"
#include "platform/platform.h"

namespace {

using namespace meeting_test;
using namespace std::chrono_literals;

constexpr ProcessId kApp = 101;
constexpr int kButtons = 8;

// Button i ("按钮i", 80×30) has its centre at (140 + 100 i, 115).
AxPoint centreOf(int i) { return {140.0 + 100.0 * i, 115}; }
std::string buttonId(int i) { return "button" + std::to_string(i); }
std::string labelOf(int i) { return "按钮" + std::to_string(i); }

Json buttonsWorld() {
  Json buttons = Json::array();
  for (int i = 0; i < kButtons; ++i)
    buttons.push_back({{"id", buttonId(i)}, {"role", "AXButton"}, {"title", labelOf(i)},
                       {"frame", {100 + 100 * i, 100, 80, 30}}, {"actions", {"AXPress"}}});
  return {{"applications",
           {{{"pid", kApp},
             {"element", {{"id", "app"},
                          {"children", {{{"id", "window"}, {"role", "AXWindow"},
                                         {"frame", {0, 0, 1000, 600}}, {"children", buttons}}}}}}}}},
          {"frontmost", kApp}};
}

VerifiedControl control(int i) { return {element(buttonId(i)), kApp, labelOf(i)}; }

// The gestures, each identifiable in the event log by its button's point (a key chord by its
// key code, i), and the event types it posts when delivered.
struct Gesture {
  const char* name;
  std::function<InputResult(int)> run;
  std::vector<std::string> events;
};

const Gesture kGestures[] = {
    {"hover-click", [](int i) { return hoverClickVerifiedControl(control(i), centreOf(i)); },
     {"move", "down", "up"}},
    {"click", [](int i) { return clickVerifiedControl(control(i), centreOf(i)); }, {"down", "up"}},
    {"scroll", [](int i) { return scrollVerifiedControl(control(i), centreOf(i), -40); },
     {"move", "scroll"}},
    {"key chord",
     [](int i) { return postShortcutToProcess(static_cast<std::uint16_t>(i), kShiftCommandFlags, kApp); },
     {"key-down", "key-up"}},
};

std::string eventWord(const Json& event) {
  if (event["kind"] == "keyboard") return event["keyDown"] == true ? "key-down" : "key-up";
  if (event["kind"] == "scroll") return "scroll";
  const int type = event["type"];
  return type == kCGEventMouseMoved ? "move" : type == kCGEventLeftMouseDown ? "down" : "up";
}

// Which gesture (by button) an event belongs to.
int ownerOf(const Json& event) {
  if (event["kind"] == "keyboard") return event["keyCode"].get<int>();
  for (int i = 0; i < kButtons; ++i)
    if (event["x"] == centreOf(i).x && event["y"] == centreOf(i).y) return i;
  return -1;
}

// The owners in the order their gestures were posted; fails unless each owner's events are
// one unbroken run.
std::vector<int> gestureOrder(const Json& events) {
  std::vector<int> order;
  for (const Json& event : events) {
    const int owner = ownerOf(event);
    EXPECT_GE(owner, 0) << event.dump();
    if (!order.empty() && order.back() == owner) continue;
    if (std::count(order.begin(), order.end(), owner) != 0) {
      ADD_FAILURE() << "gesture " << owner << " was broken up by another: " << events.dump();
      return {};
    }
    order.push_back(owner);
  }
  return order;
}

// Runs `work` on its own thread as an operation with `left` of budget; the result lands in
// `result` and `done` is set.
struct Operation {
  Operation(std::chrono::milliseconds left, std::function<InputResult()> work)
      : thread([this, left, work = std::move(work)] {
          OperationScope operation(left);
          result = work();
          endedAt = NativeClock::now();
          done = true;
        }) {}
  ~Operation() {
    if (thread.joinable()) thread.join();
  }
  InputResult result;
  NativeClock::time_point endedAt;
  std::atomic<bool> done = false;
  std::thread thread;
};

// Waits (bounded) until the events posted so far reach `count`.
bool postedAtLeast(std::size_t count, std::chrono::milliseconds within = 5s) {
  const auto end = NativeClock::now() + within;
  while (simulated::eventLog().size() < count)
    if (NativeClock::now() > end) return false;
    else std::this_thread::sleep_for(1ms);
  return true;
}

class InputTurns : public ::testing::Test {
 protected:
  void SetUp() override { loadWorld(buttonsWorld()); }
  void TearDown() override { simulated::reset(); }
};

TEST_F(InputTurns, GesturesPostedAtOnceNeverInterleaveAndEachLandsOnItsOwnCheckedPoint) {
  for (const int atOnce : {2, 4, 8}) {
    SCOPED_TRACE(std::to_string(atOnce) + " at once");
    loadWorld(buttonsWorld());
    std::latch start(atOnce);
    std::vector<InputResult> results(atOnce);
    {
      std::vector<std::jthread> threads;
      for (int i = 0; i < atOnce; ++i)
        threads.emplace_back([&, i] {
          OperationScope operation(10s);
          start.arrive_and_wait();
          results[i] = kGestures[i % std::size(kGestures)].run(i);
        });
    }
    const Json events = simulated::eventLog();
    const std::vector<int> order = gestureOrder(events);
    EXPECT_EQ(order.size(), static_cast<std::size_t>(atOnce)) << events.dump();
    std::map<int, std::vector<std::string>> posted;
    for (const Json& event : events) posted[ownerOf(event)].push_back(eventWord(event));
    for (int i = 0; i < atOnce; ++i) {
      const Gesture& gesture = kGestures[i % std::size(kGestures)];
      SCOPED_TRACE(std::string(gesture.name) + " " + std::to_string(i));
      EXPECT_EQ(results[i].outcome, InputOutcome::Delivered) << results[i].failedCheck;
      EXPECT_EQ(posted[i], gesture.events);
    }
    // Every button event reached the button that its own gesture checked.
    for (const Json& input : simulated::inputLog()) {
      if (input["kind"] != "mouse" || input["type"] == kCGEventMouseMoved) continue;
      EXPECT_EQ(input["hit"]["element"], buttonId(ownerOf(input))) << input.dump();
    }
  }
}

TEST_F(InputTurns, AGestureThatWaitedForItsTurnChecksTheScreenAsItIsThen) {
  for (const Gesture& gesture : {kGestures[0], kGestures[1], kGestures[2]}) {
    SCOPED_TRACE(gesture.name);
    loadWorld(buttonsWorld());
    std::optional<InputTurn> other(std::in_place);  // another gesture under way
    ASSERT_TRUE(other->held);
    Operation waiting(10s, [&] { return gesture.run(0); });
    std::this_thread::sleep_for(60ms);
    EXPECT_FALSE(waiting.done);
    EXPECT_TRUE(simulated::eventLog().empty());
    // What the other gesture did: the control no longer shows its label.
    applyChanges({{{"set", {{"element", buttonId(0)}, {"attribute", "AXTitle"}, {"value", "取消"}}}}});
    other.reset();
    waiting.thread.join();
    EXPECT_EQ(waiting.result.outcome, InputOutcome::Refused);
    EXPECT_EQ(waiting.result.failedCheck, "label-changed");
    EXPECT_TRUE(simulated::eventLog().empty()) << simulated::eventLog().dump();
  }
}

TEST_F(InputTurns, AStopWhileWaitingForTheTurnPostsNothingAndEndsTheWaitWithinASlice) {
  // [name, budget, stop]; the stop instant is the cancellation, or the deadline itself.
  struct Case {
    const char* name;
    std::chrono::milliseconds budget;
    bool cancel;
  };
  const Case cases[] = {{"cancelled", 10000ms, true}, {"deadline passed", 40ms, false}};
  for (const Case& c : cases) {
    for (const Gesture& gesture : kGestures) {
      SCOPED_TRACE(std::string(c.name) + ", " + gesture.name);
      std::vector<double> latenciesMs;
      for (int trial = 0; trial < 3; ++trial) {
        loadWorld(buttonsWorld());
        std::optional<InputTurn> other(std::in_place);
        const auto queuedAt = NativeClock::now();
        Operation waiting(c.budget, [&] { return gesture.run(1); });
        std::this_thread::sleep_for(20ms);
        NativeClock::time_point stoppedAt = queuedAt + c.budget;
        if (c.cancel) {
          stoppedAt = NativeClock::now();
          ++cancellationGeneration;
        }
        waiting.thread.join();
        latenciesMs.push_back(std::chrono::duration<double, std::milli>(waiting.endedAt - stoppedAt).count());
        EXPECT_EQ(waiting.result.outcome, InputOutcome::NotDelivered);
        EXPECT_FALSE(waiting.result.mayHaveActed());
        other.reset();
        std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(simulated::eventLog().empty()) << simulated::eventLog().dump();
      }
      std::sort(latenciesMs.begin(), latenciesMs.end());
      // A 10 ms slice; the machine is shared, so the margins are generous.
      EXPECT_LT(latenciesMs[1], 25) << "median of " << ::testing::PrintToString(latenciesMs);
      EXPECT_LT(latenciesMs[2], 150) << "worst of " << ::testing::PrintToString(latenciesMs);
    }
  }
}

TEST_F(InputTurns, TurnsGoInTheOrderTheGesturesAskedAndAStoppedWaiterGivesUpItsPlace) {
  std::optional<InputTurn> other(std::in_place);
  std::vector<std::unique_ptr<Operation>> operations;
  for (int i = 0; i < 4; ++i) {
    // The second one is cancelled-by-deadline while it waits: the third goes after the first.
    const auto budget = i == 1 ? 80ms : 10000ms;
    operations.push_back(std::make_unique<Operation>(budget, [i] { return kGestures[1].run(i); }));
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(operations[1]->done);
  other.reset();
  for (auto& operation : operations) operation->thread.join();
  EXPECT_EQ(operations[1]->result.outcome, InputOutcome::NotDelivered);
  EXPECT_EQ(gestureOrder(simulated::eventLog()), (std::vector<int>{0, 2, 3}));
}

TEST_F(InputTurns, OnlyPostedInputWaitsReadsAndPressesGoOn) {
  const InputTurn other;
  ASSERT_TRUE(other.held);
  // The turn stays taken to the end: anything here that waited for it would stop at the
  // deadline with nothing delivered.
  const auto startedAt = NativeClock::now();
  Operation reading(3000ms, [] {
    if (!checkPointOfInput(control(2), centreOf(2)).empty()) return InputResult{};
    return pressVerifiedControl(control(2));
  });
  reading.thread.join();
  EXPECT_EQ(reading.result.outcome, InputOutcome::Delivered);
  EXPECT_LT(reading.endedAt - startedAt, 1000ms);
}

TEST_F(InputTurns, AGestureMadeOfSmallerOnesHoldsTheTurnAgainAtOnce) {
  Operation nested(5000ms, [] {
    const InputTurn outer;
    if (!outer.held) return InputResult{};
    return hoverClickVerifiedControl(control(3), centreOf(3));  // the move takes the turn again
  });
  nested.thread.join();
  EXPECT_EQ(nested.result.outcome, InputOutcome::Delivered);
  EXPECT_EQ(simulated::eventLog().size(), 3u);
}

}  // namespace
