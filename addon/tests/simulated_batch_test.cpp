// The simulated desktop's batch call (AXUIElementCopyMultipleAttributeValues): one message, one
// latency, per-attribute answers and faults, a hung element hanging the whole batch.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/simulated/changes.h"
#include "platform/simulated/control.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The tests index their reads by this order: 0 is the role, 1 the title and 2 the value. Index 3
// is expected to be unsupported and index 4 to have no value, so one batch mixes successes with
// both kinds of failure.
constexpr std::string_view kAttributes[] = {"AXRole", "AXTitle", "AXValue", "AXMissing",
                                            "AXEmpty", "AXChildren"};

class SimulatedBatch : public ::testing::Test {
 protected:
  // Loading the world afresh drops faults, latencies and call counts of an earlier run.
  // FailuresOfTheWholeCall also calls this by hand between its cases.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(simulated::loadWorldFile(TARNIX_ADDON_FIXTURES_DIR "/access_world.json", &error))
        << error;
  }
  void TearDown() override { simulated::reset(); }

  // Looks the element up on every call, so a messaging timeout set on another handle does not
  // apply here. The test of the hung element therefore makes its call directly.
  static AXError batch(std::vector<AxAttributeRead>& reads,
                       std::span<const std::string_view> attributes = kAttributes) {
    return platform::copyMultipleAttributeValues(simulated::element("values"), attributes, reads);
  }
  static std::vector<AXError> errorsOf(const std::vector<AxAttributeRead>& reads) {
    std::vector<AXError> errors;
    for (const AxAttributeRead& read : reads) errors.push_back(read.error);
    return errors;
  }
};

TEST_F(SimulatedBatch, AnswersEachAttributeInOrderAndIsOneCountedCall) {
  std::vector<AxAttributeRead> reads;
  ASSERT_EQ(batch(reads), kAXErrorSuccess);
  // 0 is kAXErrorSuccess. The call as a whole succeeds even though two attributes fail, so a
  // caller has to check the error of each read.
  EXPECT_EQ(errorsOf(reads), (std::vector<AXError>{0, 0, 0, kAXErrorAttributeUnsupported,
                                                   kAXErrorNoValue, 0}));
  EXPECT_TRUE(reads[0].value == AxValue("AXStaticText"));
  EXPECT_TRUE(reads[2].value == AxValue(3));
  EXPECT_TRUE(reads[3].value.isNull());
  // Compares the whole record, so a batch that was also counted as six single reads would fail
  // here.
  EXPECT_EQ(simulated::callCounts(), (Json{{"copyMultipleAttributeValues", 1}}));
  EXPECT_EQ(simulated::callSummary(), (Json{{"roundTrips", 1}, {"timeoutSets", 0}}));
  const Json log = simulated::callLog();
  ASSERT_EQ(log.size(), 1u);
  // The log keeps one entry for the batch, with the attribute names joined by commas in the order
  // asked.
  EXPECT_EQ(log[0]["name"], "AXRole,AXTitle,AXValue,AXMissing,AXEmpty,AXChildren");
  EXPECT_EQ(log[0]["error"], 0);

  std::vector<AxAttributeRead> none;
  // An empty attribute list is refused rather than answered with an empty success. This comes
  // after the checks of the log and the counts, which it could disturb.
  EXPECT_EQ(batch(none, {}), kAXErrorIllegalArgument);
  EXPECT_TRUE(none.empty());
}

TEST_F(SimulatedBatch, OneLatencyPerBatch) {
  ASSERT_TRUE(simulated::setLatency(R"({"element": "values", "latencyMs": 60})"));
  std::vector<AxAttributeRead> reads;
  const auto start = Clock::now();
  ASSERT_EQ(batch(reads), kAXErrorSuccess);
  const auto spent = Clock::now() - start;
  EXPECT_GE(spent, 60ms);
  // Six attributes at 60 ms each would take 360 ms. The bound leaves 50 ms for scheduling and
  // still tells one delay from two.
  EXPECT_LT(spent, 110ms) << "one latency for the batch, not one per attribute";
}

TEST_F(SimulatedBatch, AHungElementHangsTheWholeBatchUntilItsTimeout) {
  ASSERT_TRUE(simulated::setLatency(R"({"element": "values", "hung": true})"));
  const AxElement values = simulated::element("values");
  // The timeout belongs to this handle, so the call below must use the same `values` and not a
  // newly looked up element.
  ASSERT_EQ(platform::setMessagingTimeout(values, 0.1f), kAXErrorSuccess);
  std::vector<AxAttributeRead> reads;
  const auto start = Clock::now();
  EXPECT_EQ(platform::copyMultipleAttributeValues(values, kAttributes, reads), kAXErrorCannotComplete);
  const auto spent = Clock::now() - start;
  // The timeout of 0.1 s is the floor: the call must wait it out in full before giving up, and
  // then return no partial reads.
  EXPECT_GE(spent, 100ms);
  EXPECT_LT(spent, 160ms);
  EXPECT_TRUE(reads.empty());
}

TEST_F(SimulatedBatch, AFaultOnOneAttributeFailsThatAttributeOnly) {
  ASSERT_TRUE(simulated::injectFault(
      R"({"element": "values", "attribute": "AXTitle", "error": -25204, "count": 1})"));
  std::vector<AxAttributeRead> reads;
  ASSERT_EQ(batch(reads), kAXErrorSuccess);
  // The injected -25204 appears as the error of the title alone, with a null value, while the
  // batch and its neighbour at index 0 succeed.
  EXPECT_EQ(reads[1].error, kAXErrorCannotComplete);
  EXPECT_TRUE(reads[1].value.isNull());
  EXPECT_EQ(reads[0].error, kAXErrorSuccess);
  // The fault counted one read: the next batch reads the title.
  ASSERT_EQ(batch(reads), kAXErrorSuccess);
  EXPECT_TRUE(reads[1].value == AxValue("标题"));
}

TEST_F(SimulatedBatch, FailuresOfTheWholeCall) {
  struct Case {
    const char* name;
    std::string fault;
    AXError expected;
  };
  const Case cases[] = {
      {"the application refuses batches", R"({"element": "values", "call": "batch", "error": -25201})",
       kAXErrorIllegalArgument},
      {"the element is gone", R"({"invalidate": "values"})", kAXErrorInvalidUIElement},
      {"access denied", R"({"accessError": -25211, "pid": 101})", -25211},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown runs only after the whole loop, so the world is reloaded here; otherwise the faults
    // of one case would still be in force in the next.
    SetUp();
    ASSERT_TRUE(simulated::injectFault(c.fault));
    // A fault good for one read serves as a probe: had the failed batch read the title, the fault
    // would be used up and the single read below would succeed.
    ASSERT_TRUE(simulated::injectFault(
        R"({"element": "values", "attribute": "AXTitle", "error": -25200, "count": 1})"));
    std::vector<AxAttributeRead> reads;
    EXPECT_EQ(batch(reads), c.expected);
    EXPECT_TRUE(reads.empty());
    // No attribute was read, so the attribute's fault is still there.
    AxValue title;
    const AXError titleError = platform::copyAttributeValue(simulated::element("values"), "AXTitle", title);
    // Only the refused batch leaves the element readable, so only there can the probe answer with
    // -25200, kAXErrorFailure. In the other cases the element or its process is itself failing.
    if (c.expected == kAXErrorIllegalArgument) EXPECT_EQ(titleError, kAXErrorFailure);
  }
  std::string error;
  // A fault on the batch call applies to the call as a whole, so naming an attribute as well is
  // rejected with a message instead of being ignored.
  EXPECT_FALSE(simulated::injectFault(
      R"({"element": "values", "call": "batch", "attribute": "AXTitle", "error": -25201})", &error));
  EXPECT_NE(error.find("names no attribute"), std::string::npos) << error;
}

TEST_F(SimulatedBatch, ACallsTriggerCountsTheBatchOnceAndItSeesTheChange) {
  ASSERT_TRUE(simulated::addReactions(
      R"([{"on": {"calls": 2}, "do": [{"set": {"element": "values", "attribute": "AXTitle", "value": "新"}}]}])"));
  std::vector<AxAttributeRead> reads;
  // Six attributes count as one call, so the trigger for call 2 has not fired and the old title is
  // read.
  ASSERT_EQ(batch(reads), kAXErrorSuccess);
  EXPECT_TRUE(reads[1].value == AxValue("标题"));
  ASSERT_EQ(batch(reads), kAXErrorSuccess);
  // The second batch is the triggering call, and it already reads the new title: the change is
  // applied before the attributes are read.
  EXPECT_TRUE(reads[1].value == AxValue("新"));
}

}  // namespace
