// The accessibility access layer against the simulated desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "frame/access.h"
#include "frame/budget.h"
#include "platform/simulated/control.h"
#include "meeting_test_support.h"
#include "operation_scope.h"

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class AccessLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(simulated::loadWorldFile(TARNIX_ADDON_FIXTURES_DIR "/access_world.json", &error))
        << error;
  }
  void TearDown() override { simulated::reset(); }

  static AxElement element(const char* id) {
    AxElement found = simulated::element(id);
    EXPECT_TRUE(found) << id;
    return found;
  }
};

double elapsedSeconds(NativeClock::time_point start) {
  return std::chrono::duration<double>(NativeClock::now() - start).count();
}

// Each raw call of the layer, run on an element.
struct RawCall {
  const char* platformCall;
  std::function<AXError(const AxElement&)> run;
};

const RawCall kRawCalls[] = {
    {"copyAttributeValue",
     [](const AxElement& e) { AxValue v; return readAxAttribute(e, "AXTitle", v); }},
    {"copyActionNames",
     [](const AxElement& e) { std::vector<std::string> names; return readAxActions(e, names); }},
    {"performAction", [](const AxElement& e) { return performAxAction(e, "AXShowMenu"); }},
    {"setAttributeValue", [](const AxElement& e) { return setAxAttribute(e, "AXFocused", true); }},
    {"isAttributeSettable",
     [](const AxElement& e) { bool s = false; return isAxAttributeSettable(e, "AXFocused", s); }},
};

TEST_F(AccessLayer, EveryCallIsPrecededByItsMessagingTimeoutOnTheSameHandle) {
  const AxElement button = element("button");
  for (const RawCall& call : kRawCalls) {
    SCOPED_TRACE(call.platformCall);
    simulated::clearRecords();
    EXPECT_EQ(call.run(button), kAXErrorSuccess);
    const Json log = simulated::callLog();
    ASSERT_EQ(log.size(), 2u) << log.dump();
    EXPECT_EQ(log[0]["call"], "setMessagingTimeout");
    EXPECT_FLOAT_EQ(log[0]["timeout"].get<float>(), 0.25f);
    EXPECT_EQ(log[1]["call"], call.platformCall);
    EXPECT_EQ(log[1]["handle"], log[0]["handle"]);
    EXPECT_FLOAT_EQ(log[1]["timeout"].get<float>(), 0.25f);
  }
}

TEST_F(AccessLayer, MessagingTimeoutIsCappedByTheTimeLeft) {
  const AxElement button = element("button");
  struct Case {
    NativeClock::duration left;
    float low, high;
  };
  for (const Case& c : {Case{100ms, 0.08f, 0.1f}, Case{10s, 0.25f, 0.25f}}) {
    simulated::clearRecords();
    OperationScope operation(c.left);
    AxValue value;
    EXPECT_EQ(readAxAttribute(button, "AXTitle", value), kAXErrorSuccess);
    const Json log = simulated::callLog();
    ASSERT_EQ(log.size(), 2u);
    const float timeout = log[0]["timeout"].get<float>();
    EXPECT_GE(timeout, c.low);
    EXPECT_LE(timeout, c.high);
  }
}

TEST_F(AccessLayer, NoPlatformCallOnceStoppedOrWithoutElement) {
  struct Case {
    const char* name;
    NativeClock::duration left;
    std::uint64_t generationOffset;
    bool nullElement;
  };
  const Case cases[] = {{"deadline passed", -1ms, 0, false},
                        {"no time left", 0ms, 0, false},
                        {"cancelled", 10s, 1, false},
                        {"null element", 10s, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simulated::clearRecords();
    const AxElement target = c.nullElement ? AxElement{} : element("values");
    OperationScope operation(c.left, c.generationOffset);

    AXError error = kAXErrorSuccess;
    std::string_view stage;
    EXPECT_FALSE(prepareAxCall(target, &error, &stage));
    EXPECT_EQ(error, kAXErrorCannotComplete);
    EXPECT_EQ(stage, "execution-stopped");
    AxValue value("stale");
    EXPECT_EQ(readAxAttribute(target, "AXTitle", value, &stage), kAXErrorCannotComplete);
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(stage, "execution-stopped");
    for (const RawCall& call : kRawCalls) EXPECT_EQ(call.run(target), kAXErrorCannotComplete);
    bool settable = true;
    isAxAttributeSettable(target, "AXFocused", settable);
    EXPECT_FALSE(settable);
    EXPECT_FALSE(copyStringAttribute(target, "AXTitle"));
    EXPECT_TRUE(copyChildren(target).empty());
    AxPoint origin;
    AxSize size;
    EXPECT_FALSE(copyElementFrame(target, origin, size));

    EXPECT_EQ(simulated::callCounts(), Json::object());
  }
}

TEST_F(AccessLayer, HungApplicationCostsAtMostTheMessagingTimeoutPerCall) {
  ASSERT_TRUE(simulated::setLatency(R"({"pid": 101, "hung": true})"));
  const AxElement button = element("button");
  struct Case {
    NativeClock::duration left;
    double expected;
  };
  for (const Case& c : {Case{10s, 0.25}, Case{100ms, 0.1}}) {
    OperationScope operation(c.left);
    std::string_view stage;
    AxValue value;
    const auto start = NativeClock::now();
    EXPECT_EQ(readAxAttribute(button, "AXTitle", value, &stage), kAXErrorCannotComplete);
    const double took = elapsedSeconds(start);
    EXPECT_EQ(stage, "copy-attribute");
    EXPECT_GE(took, c.expected - 0.02);
    EXPECT_LT(took, c.expected + 0.1);
  }
  // Once the budget is spent, the next call does not wait at all.
  OperationScope operation(5ms);
  std::this_thread::sleep_for(6ms);
  const auto start = NativeClock::now();
  EXPECT_FALSE(copyStringAttribute(button, "AXTitle"));
  EXPECT_LT(elapsedSeconds(start), 0.01);
}

TEST_F(AccessLayer, SlowApplicationAnswersWithinTheTimeout) {
  ASSERT_TRUE(simulated::setLatency(R"({"element": "button", "latencyMs": 40})"));
  const auto start = NativeClock::now();
  EXPECT_EQ(copyStringAttribute(element("button"), "AXTitle"), "OK");
  EXPECT_GE(elapsedSeconds(start), 0.039);
}

TEST_F(AccessLayer, TypedReaderConversions) {
  using Reader = std::function<Json(const AxElement&, const char*)>;
  auto optional = [](const auto& value) { return value ? Json(*value) : Json(); };
  const std::map<std::string, Reader> readers = {
      {"string", [&](const AxElement& e, const char* a) { return optional(copyStringAttribute(e, a)); }},
      {"boolean", [&](const AxElement& e, const char* a) { return optional(copyBooleanAttribute(e, a)); }},
      {"point", [&](const AxElement& e, const char* a) { return optional(copyPointAttribute(e, a)); }},
      {"size", [&](const AxElement& e, const char* a) { return optional(copySizeAttribute(e, a)); }},
      {"url", [&](const AxElement& e, const char* a) { return optional(copyURLStringAttribute(e, a)); }},
      {"element",
       [](const AxElement& e, const char* a) {
         const AxElement found = copyElementAttribute(e, a);
         return found ? Json(simulated::elementId(found)) : Json();
       }},
      {"actions", [](const AxElement& e, const char*) { return Json(copyActionNames(e)); }},
      {"children",
       [](const AxElement& e, const char*) {
         Json ids = Json::array();
         for (const AxValue& child : copyChildren(e))
           ids.push_back(child.get<AxElement>() ? simulated::elementId(elementOf(child)) : "other");
         return ids;
       }},
  };
  struct Row {
    const char* reader;
    const char* element;
    const char* attribute;
    Json expected;  // null: absent
  };
  const Row rows[] = {
      {"string", "values", "AXTitle", "标题"},
      {"string", "values", "AXValue", "3"},
      {"string", "values", "AXDescription", "0.5"},
      {"string", "values", "AXEnabled", nullptr},
      {"string", "values", "AXHelp", nullptr},
      {"string", "values", "AXEmpty", nullptr},
      {"string", "values", "AXMissing", nullptr},
      {"boolean", "values", "AXValue", true},
      {"boolean", "values", "AXSelected", false},
      {"boolean", "values", "AXEnabled", true},
      {"boolean", "values", "AXDescription", true},
      {"boolean", "values", "AXTitle", nullptr},
      {"point", "values", "AXPosition", Json{{"x", 10.0}, {"y", 20.5}}},
      {"point", "values", "AXSwapped", nullptr},
      {"size", "values", "AXSize", Json{{"width", 30.0}, {"height", 40.0}}},
      {"size", "values", "AXPosition", nullptr},
      {"url", "values", "AXURL", "https://example.com/a?b=1"},
      {"url", "values", "AXDocument", "file:///tmp/doc.txt"},
      {"url", "values", "AXValue", nullptr},
      {"element", "values", "AXTitleUIElement", "button"},
      {"element", "values", "AXTitle", nullptr},
      {"element", "button", "AXParent", "group"},
      {"element", "app", "AXParent", nullptr},
      {"actions", "button", "", Json{"AXPress", "AXShowMenu"}},
      {"actions", "values", "", Json::array()},
      {"children", "group", "", Json{"button", "values"}},
      {"children", "values", "", Json{"button", "other"}},
      {"children", "button", "", Json::array()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.reader) + " " + row.element + " " + row.attribute);
    const Json actual = readers.at(row.reader)(element(row.element), row.attribute);
    if (row.expected.is_null()) EXPECT_TRUE(actual.is_null()) << actual.dump();
    else EXPECT_EQ(actual, row.expected);
  }
}

TEST_F(AccessLayer, ReadersGiveAbsentOnPlatformErrors) {
  ASSERT_TRUE(simulated::injectFault(
      R"({"element": "values", "attribute": "AXTitle", "error": -25204, "count": 2})"));
  std::string_view stage;
  AxValue value;
  EXPECT_EQ(readAxAttribute(element("values"), "AXTitle", value, &stage), kAXErrorCannotComplete);
  EXPECT_EQ(stage, "copy-attribute");
  EXPECT_FALSE(copyStringAttribute(element("values"), "AXTitle"));
  EXPECT_EQ(copyStringAttribute(element("values"), "AXTitle"), "标题");

  ASSERT_TRUE(simulated::injectFault(R"({"invalidate": "group"})"));
  EXPECT_EQ(readAxAttribute(element("button"), "AXRole", value), kAXErrorInvalidUIElement);
  EXPECT_TRUE(copyActionNames(element("button")).empty());
  EXPECT_FALSE(copyBooleanAttribute(element("values"), "AXEnabled"));
}

TEST_F(AccessLayer, ElementFrameNeedsBothAxValues) {
  AxPoint origin;
  AxSize size;
  ASSERT_TRUE(copyElementFrame(element("button"), origin, size));
  EXPECT_EQ(origin, (AxPoint{120, 80}));
  EXPECT_EQ(size, (AxSize{80, 30}));

  // Both are asked for even when the first fails: one by one, two reads; batched, one call.
  ASSERT_TRUE(simulated::injectFault(
      R"({"element": "button", "attribute": "AXPosition", "error": -25204, "count": -1})"));
  using Calls = std::vector<std::string>;
  for (const bool batched : {false, true}) {
    const meeting_test::BatchReadsSwitch reads(batched);
    simulated::clearRecords();
    EXPECT_FALSE(copyElementFrame(element("button"), origin, size));
    Calls calls;
    for (const Json& entry : simulated::callLog())
      if (entry["call"] != "setMessagingTimeout")
        calls.push_back(entry["call"].get<std::string>() + " " + entry.value("name", ""));
    const Calls expected =
        batched ? Calls{"copyMultipleAttributeValues AXPosition,AXSize"}
                : Calls{"copyAttributeValue AXPosition", "copyAttributeValue AXSize"};
    EXPECT_EQ(calls, expected);
  }

  EXPECT_FALSE(copyElementFrame(element("group"), origin, size));

  // A position that holds a size is not a frame.
  ASSERT_EQ(setAxAttribute(element("window"), "AXPosition", AxSize{1, 2}), kAXErrorSuccess);
  EXPECT_FALSE(copyElementFrame(element("window"), origin, size));
}

TEST_F(AccessLayer, RolesAndAncestors) {
  EXPECT_TRUE(elementHasRole(element("button"), "AXButton"));
  EXPECT_FALSE(elementHasRole(element("button"), "axbutton"));
  EXPECT_FALSE(elementHasRole(AxElement{}, "AXButton"));

  EXPECT_EQ(simulated::elementId(copyAncestorWithRole(element("group"), "AXWindow")), "window");
  EXPECT_EQ(simulated::elementId(copyAncestorWithRole(element("button"), "AXWindow")), "window");
  EXPECT_FALSE(copyAncestorWithRole(element("window"), "AXWindow"));
  EXPECT_EQ(simulated::elementId(copyAncestorWithRole(element("window"), "AXApplication")), "app");
}

// A window with a chain of groups below it; the leaf is `depth` levels under the window.
std::string chainWorld(int depth) {
  Json leaf = {{"id", "leaf"}, {"role", "AXStaticText"}};
  for (int level = 1; level < depth; ++level)
    leaf = {{"role", "AXGroup"}, {"children", Json::array({leaf})}};
  Json window = {{"role", "AXWindow"}, {"children", Json::array({leaf})}};
  Json app = {{"pid", 7}, {"element", {{"children", Json::array({window})}}}};
  return Json{{"applications", Json::array({app})}}.dump();
}

TEST_F(AccessLayer, AncestorSearchExaminesTwentyAncestors) {
  for (const auto& [depth, found] : {std::pair{20, true}, std::pair{21, false}}) {
    SCOPED_TRACE(depth);
    ASSERT_TRUE(simulated::loadWorld(chainWorld(depth)));
    const AxElement window = copyAncestorWithRole(element("leaf"), "AXWindow");
    EXPECT_EQ(static_cast<bool>(window), found);
    if (found) EXPECT_TRUE(elementHasRole(window, "AXWindow"));
  }
}

TEST(SetIfPresent, AbsentKeepsAnEarlierValue) {
  Json dictionary = {{"title", "old"}};
  setIfPresent(dictionary, "title", std::optional<std::string>{});
  setIfPresent(dictionary, "enabled", std::optional<bool>{});
  EXPECT_EQ(dictionary, (Json{{"title", "old"}}));
  setIfPresent(dictionary, "title", std::optional<std::string>{"new"});
  setIfPresent(dictionary, "enabled", std::optional<bool>{false});
  EXPECT_EQ(dictionary, (Json{{"title", "new"}, {"enabled", false}}));
}

}  // namespace
