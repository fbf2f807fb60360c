// Batch attribute reads of the access layer: one round trip per element, each attribute answered
// exactly as its single read would answer it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frame/access.h"
#include "frame/budget.h"
#include "meeting_test_support.h"
#include "platform/simulated/control.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

using meeting_test::BatchReadsSwitch;
using meeting_test::OperationScope;

// Present, derived, missing, empty and oddly typed attributes of "values" (access_world.json).
constexpr std::string_view kAttributes[] = {
    "AXRole",     "AXTitle",   "AXValue",  "AXDescription", "AXHelp",     "AXEnabled",
    "AXPosition", "AXSize",    "AXURL",    "AXChildren",    "AXParent",   "AXTitleUIElement",
    "AXMissing",  "AXEmpty",   "AXSwapped"};

// A call that was not made has no entry in the counts, so a missing key reads as 0.
std::int64_t count(const Json& counts, const char* call) {
  return counts.value(call, std::int64_t{0});
}

// Each test starts from a newly loaded world and resets it at the end, so that scripted faults and
// latencies do not carry over to the next one.
class AccessBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(simulated::loadWorldFile(TARNIX_ADDON_FIXTURES_DIR "/access_world.json", &error))
        << error;
  }
  void TearDown() override { simulated::reset(); }
};

// What one read reports: its error, its value and the stage it got to. The stage is copied into a
// string, so an answer does not depend on the text behind the view.
struct Answer {
  AXError error;
  AxValue value;
  std::string stage;
};

// Reads in the order of kAttributes, so answer i here belongs to entry i of a batch made from the
// same list.
std::vector<Answer> singleReads(const AxElement& element) {
  std::vector<Answer> answers;
  for (std::string_view attribute : kAttributes) {
    Answer& answer = answers.emplace_back();
    std::string_view stage;
    answer.error = readAxAttribute(element, attribute, answer.value, &stage);
    answer.stage = stage;
  }
  return answers;
}

// The sizes are asserted first because a fatal failure leaves this helper, which keeps the loop
// from indexing past a batch that is too short.
void expectSameAnswers(const std::vector<Answer>& single, const AxAttributeBatch& batch) {
  ASSERT_EQ(batch.reads.size(), single.size());
  ASSERT_EQ(batch.stages.size(), single.size());
  for (std::size_t i = 0; i < single.size(); ++i) {
    SCOPED_TRACE(kAttributes[i]);
    EXPECT_EQ(batch.reads[i].error, single[i].error);
    EXPECT_TRUE(batch.reads[i].value == single[i].value);
    EXPECT_EQ(batch.stages[i], single[i].stage);
  }
}

// The single reads are made first and serve as the expected answers. The records are then cleared,
// so the counts checked at the end belong to the batch read alone.
TEST_F(AccessBatch, EachAttributeIsAnsweredAsItsSingleReadWouldBe) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    std::int64_t batches, singleReads;  // platform calls the batch read made
  };
  // A count of -1 keeps a fault active without limit. It has to meet the single reads and the
  // batch alike; with a count of 1 the single read would use it up and the batch would see a
  // healthy attribute.
  const Case cases[] = {
      {"answered", {}, 1, 0},
      {"-25204 on one attribute",
       {R"({"element": "values", "attribute": "AXTitle", "error": -25204, "count": -1})"}, 1, 0},
      {"-25211 on one attribute",
       {R"({"element": "values", "attribute": "AXValue", "error": -25211, "count": -1})"}, 1, 0},
      {"element gone", {R"({"invalidate": "values"})"}, 1, 0},
      {"access denied", {R"({"accessError": -25211, "pid": 101})"}, 1, 0},
      // An application that does not take the batch call: every attribute read on its own.
      {"batch call refused",
       {R"({"element": "values", "call": "batch", "error": -25201, "count": -1})",
        R"({"element": "values", "attribute": "AXTitle", "error": -25204, "count": -1})"},
       1, std::size(kAttributes)},
      {"batch call failing",
       {R"({"element": "values", "call": "batch", "error": -25200, "count": -1})"}, 1,
       std::size(kAttributes)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called by hand to load the world again for every case. The unlimited faults of the case
    // before would otherwise still be active.
    SetUp();
    for (const std::string& fault : c.faults) ASSERT_TRUE(simulated::injectFault(fault)) << fault;
    OperationScope operation(5s);
    const AxElement values = simulated::element("values");
    const std::vector<Answer> single = singleReads(values);
    simulated::clearRecords();
    const AxAttributeBatch batch = readAxAttributes(values, kAttributes);
    expectSameAnswers(single, batch);
    const Json counts = simulated::callCounts();
    EXPECT_EQ(count(counts, "copyMultipleAttributeValues"), c.batches) << counts.dump();
    EXPECT_EQ(count(counts, "copyAttributeValue"), c.singleReads) << counts.dump();
    // Each read sets its timeout once before it is sent. When the batch is refused, that makes 1
    // for the batch and 15 for the attributes read on their own, 16 in all.
    EXPECT_EQ(count(counts, "setMessagingTimeout"), c.batches + c.singleReads) << counts.dump();
  }
}

TEST_F(AccessBatch, OneTimeoutCappedByTheTimeLeftCoversTheBatch) {
  const AxElement values = simulated::element("values");
  struct Case {
    NativeClock::duration left;
    float low, high;
  };
  // With 100 ms left the timeout may not exceed 0.1 s, and the low bound allows 20 ms to pass
  // before the call. With 10 s left the ceiling of 0.25 s applies; 0.25 is exact in binary, so
  // equal bounds can be asked for.
  for (const auto& [left, low, high] : {Case{100ms, 0.08f, 0.1f}, Case{10s, 0.25f, 0.25f}}) {
    OperationScope operation(left);
    simulated::clearRecords();
    readAxAttributes(values, kAttributes);
    const Json log = simulated::callLog();
    ASSERT_EQ(log.size(), 2u) << log.dump();
    EXPECT_EQ(log[0]["call"], "setMessagingTimeout");
    EXPECT_EQ(log[1]["call"], "copyMultipleAttributeValues");
    // A messaging timeout belongs to a handle, not to the element behind it, so it covers the
    // batch only when both calls use the same handle.
    EXPECT_EQ(log[1]["handle"], log[0]["handle"]);
    EXPECT_GE(log[0]["timeout"].get<float>(), low);
    EXPECT_LE(log[0]["timeout"].get<float>(), high);
  }
}

TEST_F(AccessBatch, AHungApplicationCostsOneTimeoutPerBatchNotPerAttribute) {
  ASSERT_TRUE(simulated::setLatency(R"({"pid": 101, "hung": true})"));
  OperationScope operation(5s);
  const auto start = NativeClock::now();
  const AxAttributeBatch batch = readAxAttributes(simulated::element("values"), kAttributes);
  const auto spent = NativeClock::now() - start;
  // One timeout is 250 ms, so the spent time must lie between 245 and 350 ms. Fifteen reads in
  // turn would take 15 × 250 = 3750 ms, which still fits into the 5 s operation, so the deadline
  // could not hide them.
  EXPECT_GE(spent, 245ms);
  EXPECT_LT(spent, 250ms + 100ms);
  ASSERT_EQ(batch.reads.size(), std::size(kAttributes));
  for (std::size_t i = 0; i < batch.reads.size(); ++i) {
    EXPECT_EQ(batch.reads[i].error, kAXErrorCannotComplete);
    EXPECT_TRUE(batch.reads[i].value.isNull());
    EXPECT_EQ(batch.stages[i], kAxStageCopyAttribute);
  }
  // Not retried one by one: a hung application is not one that refuses batches.
  EXPECT_EQ(count(simulated::callCounts(), "copyAttributeValue"), 0);
}

TEST_F(AccessBatch, NothingIsSentOnceStopped) {
  // A negative duration puts the deadline in the past, so the operation is over before the first
  // read.
  OperationScope operation(-1ms);
  const AxAttributeBatch batch = readAxAttributes(simulated::element("values"), kAttributes);
  ASSERT_EQ(batch.reads.size(), std::size(kAttributes));
  for (std::size_t i = 0; i < batch.reads.size(); ++i) {
    EXPECT_EQ(batch.reads[i].error, kAXErrorCannotComplete);
    // The error is the same as for a hung application; only the stage shows that the read was
    // given up before it was sent.
    EXPECT_EQ(batch.stages[i], kAxStageExecutionStopped);
  }
  // An empty object means that not even a messaging timeout was set.
  EXPECT_EQ(simulated::callCounts(), Json::object());
}

TEST_F(AccessBatch, AScopeAnswersReadsOfItsOwnHandleOnly) {
  OperationScope operation(5s);
  const AxElement values = simulated::element("values");
  // A second handle to the same node. It shows that a scope goes by handle and not by the element
  // it stands for.
  const AxElement sameElement = simulated::element("values");
  constexpr std::string_view kRead[] = {"AXTitle", "AXValue", "AXChildren", "AXMissing"};
  struct Read {
    const char* name;
    std::function<void()> run;
    std::int64_t singleReads;  // round trips it costs inside the scope
  };
  // The closures are only defined here. They run in the loop below, while the scope is open, and
  // each is charged with the single reads it causes there.
  const Read reads[] = {
      {"typed reader of a batched attribute",
       [&] { EXPECT_EQ(copyStringAttribute(values, "AXTitle"), "标题"); }, 0},
      {"the same attribute again", [&] { EXPECT_EQ(copyStringAttribute(values, "AXValue"), "3"); }, 0},
      {"children", [&] { EXPECT_EQ(copyChildren(values).size(), 2u); }, 0},
      {"a missing attribute keeps its error",
       [&] {
         AxValue value;
         std::string_view stage;
         EXPECT_EQ(readAxAttribute(values, "AXMissing", value, &stage), kAXErrorAttributeUnsupported);
         EXPECT_EQ(stage, kAxStageCopyAttribute);
       },
       0},
      {"an attribute outside the batch", [&] { EXPECT_TRUE(copyBooleanAttribute(values, "AXEnabled")); }, 1},
      {"another handle to the element", [&] { EXPECT_EQ(copyStringAttribute(sameElement, "AXTitle"), "标题"); }, 1},
  };
  simulated::clearRecords();
  {
    // The batch is sent while the scope is being constructed, which is why it is already counted
    // before any attribute is asked for.
    const AxBatchScope batch(values, kRead);
    EXPECT_EQ(count(simulated::callCounts(), "copyMultipleAttributeValues"), 1);
    for (const Read& read : reads) {
      SCOPED_TRACE(read.name);
      // The records run on through the whole scope, so each read is measured by the difference
      // between two counts.
      const std::int64_t before = count(simulated::callCounts(), "copyAttributeValue");
      read.run();
      EXPECT_EQ(count(simulated::callCounts(), "copyAttributeValue") - before, read.singleReads);
    }
    // A walk that starts inside the visit finds its root read already.
    const AxBatchScope inner(values, std::span(kRead).first(2));
    // The inner scope asks for AXTitle and AXValue, the first two names of the outer list. Both
    // are already held, so the count stays at 1.
    EXPECT_EQ(count(simulated::callCounts(), "copyMultipleAttributeValues"), 1);
  }
  // Closed, the handle is read afresh.
  const std::int64_t before = count(simulated::callCounts(), "copyAttributeValue");
  EXPECT_EQ(copyStringAttribute(values, "AXTitle"), "标题");
  EXPECT_EQ(count(simulated::callCounts(), "copyAttributeValue") - before, 1);
}

TEST_F(AccessBatch, ReadsFromAnOpenScopeFailOnceTheOperationStops) {
  const AxElement values = simulated::element("values");
  constexpr std::string_view kRead[] = {"AXTitle"};
  // The operation lasts 30 ms and the sleep 40 ms, so the deadline has passed by the second read
  // while the scope still holds the title. That read must fail all the same: a stop takes
  // precedence over a held answer.
  OperationScope operation(30ms);
  const AxBatchScope batch(values, kRead);
  EXPECT_EQ(copyStringAttribute(values, "AXTitle"), "标题");
  std::this_thread::sleep_for(40ms);
  // Cleared after the sleep, so that the batch sent on opening the scope does not show up in the
  // final check for no calls.
  simulated::clearRecords();
  AxValue value;
  std::string_view stage;
  EXPECT_EQ(readAxAttribute(values, "AXTitle", value, &stage), kAXErrorCannotComplete);
  EXPECT_TRUE(value.isNull());
  EXPECT_EQ(stage, kAxStageExecutionStopped);
  EXPECT_EQ(simulated::callCounts(), Json::object());
}

TEST_F(AccessBatch, SwitchedOffAScopeSendsNoBatch) {
  // Has to come before the scope, which would otherwise send its batch on construction. Being
  // declared first, it also outlives the scope.
  BatchReadsSwitch off(false);
  OperationScope operation(5s);
  const AxElement values = simulated::element("values");
  constexpr std::string_view kRead[] = {"AXTitle", "AXValue"};
  simulated::clearRecords();
  const AxBatchScope batch(values, kRead);
  EXPECT_EQ(copyStringAttribute(values, "AXTitle"), "标题");
  EXPECT_EQ(copyStringAttribute(values, "AXValue"), "3");
  const Json counts = simulated::callCounts();
  EXPECT_EQ(count(counts, "copyMultipleAttributeValues"), 0);
  EXPECT_EQ(count(counts, "copyAttributeValue"), 2);
}

TEST_F(AccessBatch, AncestorsAreReadOneRoundTripEach) {
  OperationScope operation(5s);
  struct Case {
    bool batched;
    std::int64_t batches, singleReads;
  };
  // button -> group -> window: the button's parent, then each ancestor's role and parent.
  for (const Case& c : {Case{true, 2, 1}, Case{false, 0, 4}}) {
    SCOPED_TRACE(c.batched ? "batched" : "one by one");
    // Lives for one pass of the loop, so each case runs under its own setting.
    BatchReadsSwitch reads(c.batched);
    simulated::clearRecords();
    EXPECT_EQ(simulated::elementId(copyAncestorWithRole(simulated::element("button"), "AXWindow")),
              "window");
    const Json counts = simulated::callCounts();
    EXPECT_EQ(count(counts, "copyMultipleAttributeValues"), c.batches) << counts.dump();
    EXPECT_EQ(count(counts, "copyAttributeValue"), c.singleReads) << counts.dump();
  }
}

}  // namespace
