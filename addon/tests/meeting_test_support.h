// Shared by the access, search, input, tree and meeting suites: simulated worlds built from
// JSON, the meeting client fixtures, running a stretch of a test as an operation with a given
// budget, and switching batch reads off for a stretch.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "frame/access.h"
#include "frame/budget.h"
#include "platform/simulated/changes.h"
#include "platform/simulated/control.h"
#include "operation_scope.h"

namespace meeting_test {

using Json = nlohmann::ordered_json;

inline constexpr ProcessId kClientPid = 4100;

using ::OperationScope;

// Attributes read one at a time (false) or in batches (true, the default) for the enclosing
// scope; batches are back on at its end.
struct BatchReadsSwitch {
  explicit BatchReadsSwitch(bool enabled) { setAxBatchReads(enabled); }
  ~BatchReadsSwitch() { setAxBatchReads(true); }
  BatchReadsSwitch(const BatchReadsSwitch&) = delete;
  BatchReadsSwitch& operator=(const BatchReadsSwitch&) = delete;
};

inline void loadWorld(const Json& world) {
  std::string error;
  ASSERT_TRUE(simulated::loadWorld(world.dump(), &error)) << error;
}

// One application (pid 101) whose application element has the given children.
inline Json singleApplicationWorld(Json children) {
  return {{"applications",
           {{{"pid", 101}, {"element", {{"id", "app"}, {"children", std::move(children)}}}}}}};
}

// A fixture of fixtures/meeting, by file name without ".json".
inline void loadMeetingFixture(const std::string& name) {
  std::string error;
  ASSERT_TRUE(simulated::loadWorldFile(
      std::string(TARNIX_ADDON_FIXTURES_DIR) + "/meeting/" + name + ".json", &error))
      << name << ": " << error;
}

// A "do" list of scripted changes, applied now.
inline void applyChanges(const Json& changes) {
  std::string error;
  ASSERT_TRUE(simulated::applyChanges(changes.dump(), &error)) << error;
}

inline AxElement element(const std::string& id) {
  AxElement found = simulated::element(id);
  EXPECT_TRUE(found) << "no element " << id;
  return found;
}

// A chain of `length` nested groups under the root, the last one with the given identifier.
inline Json nestedChain(int length, const std::string& lastIdentifier) {
  Json node = {{"role", "AXGroup"}, {"identifier", lastIdentifier}};
  for (int level = 1; level < length; ++level)
    node = {{"role", "AXGroup"}, {"children", Json::array({node})}};
  return node;
}

}  // namespace meeting_test
