// The window reference registry: registering and pruning references, lookups for other
// operations, and the stop-aware acquisition of its lock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "frame/budget.h"
#include "platform/simulated/control.h"
#include "windows/window_list_applications.h"
#include "windows/window_registry.h"
#include "operation_scope.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class WindowRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(simulated::loadWorldFile(TARNIX_ADDON_FIXTURES_DIR "/tree/app.json", &error)) << error;
    // The registry is shared by all tests in the process, so it is emptied under its mutex before
    // each one; a leftover reference under the same key could otherwise supply an old id.
    std::lock_guard lock(windowListMutex());
    windowReferences().clear();
  }
  void TearDown() override {
    // The references hold handles to elements of the simulated world, so they are dropped before
    // that world is reset.
    std::lock_guard lock(windowListMutex());
    windowReferences().clear();
    simulated::reset();
  }

  // A new handle object each time, as every platform copy is.
  static AxElement element(const char* id) { return simulated::element(id); }

  // The list is copied while the mutex is held, so a test can inspect it afterwards without the
  // lock. An unknown key gives an empty list.
  static std::vector<WindowReference> references(const std::string& key) {
    std::lock_guard lock(windowListMutex());
    auto entry = windowReferences().find(key);
    return entry == windowReferences().end() ? std::vector<WindowReference>{} : entry->second;
  }

  // Takes the mutex around the registration, as the pruning calls below do around theirs.
  static std::string add(const std::string& key, std::optional<std::string> appId, ProcessId pid,
                         const AxElement& window, std::optional<std::int64_t> number) {
    std::lock_guard lock(windowListMutex());
    return registerWindowReference(key, appId, pid, window, number);
  }
};

// Follows one window through four registrations, by element, by element with a number, by number
// alone and by both, and expects the same id each time. The second call is the link: it stores 71
// on the record found by element, without which the third call would have nothing to match.
TEST_F(WindowRegistry, AWindowKeepsItsIdWhetherSeenByElementOrByNumber) {
  const std::string main = add("401:1", "com.example.tree", 401, element("main"), std::nullopt);
  // The id is "mac_" followed by an upper-case version 4 UUID: the 4 opening the third group is
  // the version, and 8, 9, A or B opening the fourth is the variant.
  EXPECT_TRUE(std::regex_match(main, std::regex("mac_[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << main;
  // Another handle to the same element finds it, and the window number is learnt.
  EXPECT_EQ(add("401:1", "", 401, element("main"), 71), main);
  // Seen by its number only (another desktop), then by number with a new handle.
  EXPECT_EQ(add("401:1", std::nullopt, 401, AxElement{}, 71), main);
  EXPECT_EQ(add("401:1", "com.example.tree", 401, element("main"), 71), main);

  const std::string second = add("401:1", "com.example.tree", 401, element("second"), 72);
  const std::string serverOnly = add("401:1", "com.example.tree", 401, AxElement{}, 73);
  EXPECT_NE(second, main);
  EXPECT_NE(serverOnly, second);
  // The same element under another application key (another instance) is another reference.
  EXPECT_NE(add("401:2", "com.example.tree", 401, element("main"), 71), main);

  const std::vector<WindowReference> records = references("401:1");
  // Six registrations under this key leave three records, in the order in which they were first
  // seen; the one under "401:2" is kept apart.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].windowId, main);
  EXPECT_EQ(records[0].windowNumber, 71);
  EXPECT_EQ(records[0].appId, "com.example.tree");  // an empty bundle id does not overwrite it
  EXPECT_TRUE(records[0].element == element("main"));
  // The third record was registered with an empty element and a number only, so it still has no
  // handle.
  EXPECT_FALSE(records[2].element);
}

// A reference survives if its element is among the current windows or its number is live; either
// is enough. "main" has no number and stays by its element, the record with 72 has no element and
// stays by its number, and the other two fail both tests.
TEST_F(WindowRegistry, PruningKeepsWhatIsStillSeenAndDropsEmptyApplications) {
  const std::string main = add("401:1", "com.example.tree", 401, element("main"), std::nullopt);
  add("401:1", "com.example.tree", 401, element("second"), std::nullopt);  // no longer a window
  const std::string numbered = add("401:1", "com.example.tree", 401, AxElement{}, 72);
  add("401:1", "com.example.tree", 401, AxElement{}, 99);  // its number is gone
  {
    std::lock_guard lock(windowListMutex());
    // Current windows: a new handle to "main" and a non-element entry; live numbers 72 and 5.
    pruneWindowReferences("401:1", AxArray{AxValue(element("main")), AxValue("text")}, {72, 5});
  }
  std::vector<std::string> kept;
  for (const WindowReference& reference : references("401:1")) kept.push_back(reference.windowId);
  EXPECT_EQ(kept, (std::vector<std::string>{main, numbered}));

  {
    std::lock_guard lock(windowListMutex());
    // With nothing left to match, the last reference goes and the key goes with it. Pruning a key
    // that was never registered must do no harm.
    pruneWindowReferences("401:1", AxArray{}, {});
    EXPECT_EQ(windowReferences().count("401:1"), 0u);
    pruneWindowReferences("no such key", AxArray{}, {});
  }
}

TEST_F(WindowRegistry, TreeLookupRejectsReferencesOfAnotherProcessOrApplication) {
  const std::string main = add("401:1", "com.example.tree", 401, element("main"), 71);
  const std::string serverOnly = add("401:1", "com.example.tree", 401, AxElement{}, 72);
  const std::string noAppId = add("403:1", std::nullopt, 403, element("other-window"), std::nullopt);

  // `found` says that a reference fits the id, process and application, `available` that it also
  // holds an element. They differ for a window known only by its number, which is found but not
  // available.
  struct Case {
    const char* name;
    std::optional<std::string> id;
    std::optional<std::string> bundleId;
    ProcessId pid;
    bool found;
    bool available;
  };
  const Case cases[] = {
      {"match", main, "com.example.tree", 401, true, true},
      {"window server only", serverOnly, "com.example.tree", 401, true, false},
      {"another process of the same application", main, "com.example.tree", 411, false, false},
      {"another application", main, "com.example.other", 401, false, false},
      {"a reference without bundle id matches by process", noAppId, "com.example.anything", 403, true, true},
      {"unknown id", "mac_X", "com.example.tree", 401, false, false},
      {"empty id", "", "com.example.tree", 401, false, false},
      {"absent id", std::nullopt, "com.example.tree", 401, false, false},
  };
  for (const Case& c : cases) {
    // Both flags start as true so that a rejected lookup has to write false itself; the call after
    // the loop starts them as false to check the opposite.
    bool found = true;
    bool available = true;
    const AxElement window = copyRegisteredWindowElement(c.id, c.bundleId, c.pid, found, available);
    EXPECT_EQ(found, c.found) << c.name;
    EXPECT_EQ(available, c.available) << c.name;
    EXPECT_EQ(static_cast<bool>(window), c.available) << c.name;
  }
  bool found = false;
  bool available = false;
  EXPECT_TRUE(copyRegisteredWindowElement(main, "com.example.tree", 401, found, available) == element("main"));
}

// The target comes back by value, so it is fetched again after the bounds are removed. The last
// lookup also has to turn `found` back to false, since the call before it left it true.
TEST_F(WindowRegistry, RestoreBoundsAreStoredAndRemovedOnTheReference) {
  const std::string main = add("401:1", "com.example.tree", 401, element("main"), 71);
  bool found = false;
  bool hasElement = false;
  const Json frame{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}};
  setRegisteredWindowRestoreBounds(main, frame);
  std::optional<WindowTarget> target = copyRegisteredWindowTarget(main, found, hasElement);
  ASSERT_TRUE(target && found && hasElement);
  EXPECT_EQ(target->processId, 401);
  EXPECT_EQ(target->appId, "com.example.tree");
  EXPECT_EQ(target->restoreBounds, frame);
  setRegisteredWindowRestoreBounds(main, std::nullopt);
  EXPECT_FALSE(copyRegisteredWindowTarget(main, found, hasElement)->restoreBounds);
  EXPECT_FALSE(copyRegisteredWindowTarget("mac_X", found, hasElement));
  EXPECT_FALSE(found);
}

// This thread holds the mutex until the unlock near the end, so the waits before that can end only
// through the deadline or a cancellation.
TEST_F(WindowRegistry, WaitingForTheLockEndsWithTheOperationsBudget) {
  std::unique_lock holder(windowListMutex());
  auto waitFor = [](NativeClock::duration budget, bool cancel) {
    // launch::async forces a separate thread. A deferred task would run inside get(), on the very
    // thread that already owns the mutex.
    return std::async(std::launch::async, [=] {
      OperationScope operation(budget);
      if (cancel) {
        // The helper starts after the scope has recorded the generation, so its increment is seen
        // as a cancellation. It touches only the global counter, which makes it harmless to detach
        // even if it outlives the operation.
        std::thread([] {
          std::this_thread::sleep_for(50ms);
          cancellationGeneration.fetch_add(1);
        }).detach();
      }
      const auto start = NativeClock::now();
      WindowListLock lock;
      return std::make_pair(lock.held, NativeClock::now() - start);
    });
  };
  const auto [timedOutHeld, timedOutAfter] = waitFor(80ms, false).get();
  EXPECT_FALSE(timedOutHeld);
  // The wait must not give up before its 80 ms are over, and the 40 ms on top allow for the time
  // it takes to notice the deadline.
  EXPECT_GE(timedOutAfter, 80ms);
  EXPECT_LT(timedOutAfter, 80ms + 40ms);

  // The budget of 10 s is far longer than the time allowed, so only the cancellation after about
  // 50 ms can explain an early return. There is no lower limit, because the helper's sleep may
  // begin before the clock is read.
  const auto [cancelledHeld, cancelledAfter] = waitFor(10s, true).get();
  EXPECT_FALSE(cancelledHeld);
  EXPECT_LT(cancelledAfter, 50ms + 40ms);

  // A stopped operation leaves the registry untouched, and lookups report nothing.
  bool found = true;
  bool hasElement = true;
  {
    // A budget of -1 ms is over before the lookup starts. The mutex is still held here, so the
    // lookup has to give up and clear `found`, not wait.
    OperationScope stopped(-1ms);
    EXPECT_FALSE(copyRegisteredWindowTarget("mac_X", found, hasElement));
  }
  EXPECT_FALSE(found);

  holder.unlock();
  // This scope records the generation already raised above, so the earlier cancellation does not
  // count against it and the free mutex can be taken.
  OperationScope operation(1s);
  WindowListLock lock;
  EXPECT_TRUE(lock.held);
}

TEST(WindowListApplications, LaunchKeysAndProcessNames) {
  RunningApplication application;
  application.pid = 42;
  application.launchDate = 1700000000.25;
  application.executablePath = "/Applications/Editor.app/Contents/MacOS/Editor";
  const WindowListApplication record = windowListApplication(application);
  // The key joins the process id and the launch date with six decimals, so a process id reused by
  // a later launch gives a different key.
  EXPECT_EQ(record.applicationKey, "42:1700000000.250000");
  EXPECT_EQ(record.processName, "Editor");

  // Without a launch date a fresh UUID takes its place on each call, so two records of the same
  // process never share a key.
  application.launchDate.reset();
  const std::string first = windowListApplication(application).applicationKey;
  const std::string second = windowListApplication(application).applicationKey;
  EXPECT_TRUE(std::regex_match(first, std::regex("42:[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << first;
  EXPECT_NE(first, second) << "without a launch date every listing sees a new instance";

  // Trailing and doubled slashes do not count as components, so "/a//b//" gives "b", but a path
  // that is only "/" stays "/" and an empty one stays empty.
  const std::pair<const char*, const char*> paths[] = {
      {"/usr/bin/env", "env"}, {"/Applications/My App.app/", "My App.app"}, {"name", "name"},
      {"/", "/"}, {"", ""}, {"/a//b//", "b"},
  };
  for (const auto& [path, name] : paths) EXPECT_EQ(lastPathComponent(path), name) << path;
}

}  // namespace
