// What a tree snapshot costs on the platform, and the path-only visited set.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "frame/access.h"
#include "frame/budget.h"
#include "meeting_test_support.h"
#include "platform/simulated/control.h"
#include "tree/tree_snapshot.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

using meeting_test::BatchReadsSwitch;
using meeting_test::OperationScope;

class TreeCost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(simulated::loadWorldFile(TARNIX_ADDON_FIXTURES_DIR "/tree/app.json", &error)) << error;
  }
  void TearDown() override { simulated::reset(); }
};

std::int64_t count(const Json& counts, const char* call) { return counts.value(call, std::int64_t{0}); }

TEST_F(TreeCost, EachNodeCostsTwoRoundTripsEachAfterOneTimeoutSetWithTheSameNodes) {
  struct Case {
    const char* name;
    bool batched;
    std::int64_t batchesPerNode, singleReadsPerNode;
  };
  const Case cases[] = {
      // One batch of eleven attributes and the children, then the action names.
      {"batched", true, 1, 0},
      // Every attribute on its own, as before batches: thirteen round trips.
      {"one by one", false, 0, 12},
  };
  std::optional<std::string> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchReadsSwitch reads(c.batched);
    OperationScope operation(5s);
    const AxElement window = simulated::element("main");
    TraversalState state;
    VisitedElements visited;
    simulated::clearRecords();
    const std::optional<Json> node = serializeNode(window, 0, state, visited);
    ASSERT_TRUE(node);
    ASSERT_EQ(state.nodeCount, 8);
    EXPECT_FALSE(state.truncated);
    EXPECT_TRUE(visited.empty()) << "the set holds the current path only";
    const Json counts = simulated::callCounts();
    const std::int64_t n = state.nodeCount;
    EXPECT_EQ(count(counts, "copyMultipleAttributeValues"), c.batchesPerNode * n);
    EXPECT_EQ(count(counts, "copyAttributeValue"), c.singleReadsPerNode * n);
    EXPECT_EQ(count(counts, "copyActionNames"), n);
    EXPECT_EQ(count(counts, "setMessagingTimeout"),
              (c.batchesPerNode + c.singleReadsPerNode + 1) * n);
    EXPECT_EQ(counts.size(), 3u) << counts.dump();
    EXPECT_EQ(simulated::callSummary()["roundTrips"], (c.batchesPerNode + c.singleReadsPerNode + 1) * n);
    // Byte for byte the same nodes either way.
    if (!first) first = node->dump();
    else EXPECT_EQ(node->dump(), *first);
  }
}

TEST_F(TreeCost, AHungNodeCostsOneTimeoutPerBatchAndReadsAsUnreadable) {
  ASSERT_TRUE(simulated::setLatency(R"({"element": "toolbar", "hung": true})"));
  OperationScope operation(5s);
  TraversalState state;
  VisitedElements visited;
  const auto start = NativeClock::now();
  const std::optional<Json> node = serializeNode(simulated::element("toolbar"), 1, state, visited);
  const auto spent = NativeClock::now() - start;
  ASSERT_TRUE(node);
  // The batch and the action names each ran out their 0.25 s: two timeouts, not thirteen.
  EXPECT_GE(spent, 500ms);
  EXPECT_LT(spent, 500ms + 150ms);
  EXPECT_EQ(node->dump(), R"({"depth":1,"childCount":0,"childrenUnread":true})");
}

TEST_F(TreeCost, TheVisitedSetIsKeyedByHandleNotByElementEquality) {
  OperationScope operation(5s);
  const AxElement window = simulated::element("main");
  TraversalState state;
  VisitedElements visited;
  char key[32];
  std::snprintf(key, sizeof key, "%p", elementHandleAddress(window));
  visited.insert(key);
  // The very handle is on the path: skipped silently, without a count or a truncation mark.
  EXPECT_FALSE(serializeNode(window, 3, state, visited));
  EXPECT_EQ(state.nodeCount, 0);
  EXPECT_FALSE(state.truncated);
  // Another handle to the same element is a different entry.
  EXPECT_TRUE(serializeNode(simulated::element("main"), 3, state, visited));
  EXPECT_EQ(state.nodeCount, 8);
  EXPECT_EQ(visited.size(), 1u);
}

TEST_F(TreeCost, AStoppedWalkEndsPromptlyAndMakesNoFurtherCalls) {
  ASSERT_TRUE(simulated::setLatency(R"({"pid": 401, "latencyMs": 20})"));
  const AxElement root = simulated::element("tree-app");
  TraversalState state;
  VisitedElements visited;
  const auto start = NativeClock::now();
  {
    OperationScope operation(150ms);
    serializeNode(root, 0, state, visited);
  }
  // Once stopped, every remaining read returns at once (the runner discards the partial tree).
  EXPECT_LT(NativeClock::now() - start, 150ms + 60ms);
  EXPECT_GT(state.nodeCount, 0);
  EXPECT_LT(state.nodeCount, 19);
  const Json before = simulated::callCounts();
  {
    OperationScope stopped(-1ms);
    TraversalState again;
    EXPECT_FALSE(serializeNode(root, 0, again, visited));
    EXPECT_TRUE(again.truncated);
  }
  EXPECT_EQ(simulated::callCounts(), before);
}

}  // namespace
