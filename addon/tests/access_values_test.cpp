// The access layer and what a real client answers with: attributed strings, single- and
// double-precision numbers, values of types the addon does not read; and the system-wide
// element, whose messaging timeout is the default of the whole host process.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame/access.h"
#include "frame/budget.h"
#include "platform/accessibility_api.h"
#include "meeting_test_support.h"
#include "platform/simulated/control.h"

namespace {

using Json = nlohmann::ordered_json;
using meeting_test::OperationScope;
using namespace std::chrono_literals;

constexpr const char* kWorld = R"({
  "applications": [{
    "pid": 111, "bundleId": "com.example.values", "name": "Values",
    "element": {
      "id": "values-app",
      "children": [{
        "id": "values", "role": "AXStaticText",
        "title": {"type": "attributedString", "text": "富文本"},
        "value": {"type": "float", "value": 0.1},
        "description": {"type": "double", "value": 0.07},
        "help": {"type": "unmapped", "name": "CFRange"},
        "attributes": {
          "AXNumberOfCharacters": {"type": "float", "value": 0.333333343},
          "AXDate": {"type": "unmapped", "name": "__NSTaggedDate"},
          "AXEmpty": null
        }
      }]
    }
  }],
  "frontmost": 111
})";

class AccessValues : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(simulated::loadWorld(kWorld, &error)) << error;
  }
  void TearDown() override { simulated::reset(); }
};

TEST_F(AccessValues, TextNumbersAndUnreadTypes) {
  const AxElement values = simulated::element("values");
  struct Row {
    const char* attribute;
    std::optional<std::string> text;
    std::optional<bool> flag;
  };
  const Row rows[] = {
      {"AXTitle", "富文本", std::nullopt},                       // an attributed string is its text
      {"AXValue", "0.1", true},                                 // a float as "%0.7g"
      {"AXDescription", "0.07000000000000001", true},           // a double as "%0.16g"
      {"AXNumberOfCharacters", "0.3333333", true},
      {"AXHelp", std::nullopt, std::nullopt},                   // answered, nothing to read
      {"AXDate", std::nullopt, std::nullopt},
      {"AXEmpty", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attribute);
    EXPECT_EQ(copyStringAttribute(values, row.attribute), row.text);
    EXPECT_EQ(copyBooleanAttribute(values, row.attribute), row.flag);
  }
  // An unread type is an answer (success with a value), unlike a missing value.
  AxValue value;
  EXPECT_EQ(readAxAttribute(values, "AXHelp", value), kAXErrorSuccess);
  EXPECT_FALSE(value.isNull());
  EXPECT_EQ(readAxAttribute(values, "AXEmpty", value), kAXErrorNoValue);
}

TEST_F(AccessValues, EveryCallOnTheSystemWideElementPutsTheDefaultTimeoutBack) {
  const AxElement application = platform::createApplicationElement(111);
  const std::vector<std::pair<const char*, std::function<AXError(const AxElement&)>>> calls = {
      {"copyAttributeValue",
       [](const AxElement& e) { AxValue v; return readAxAttribute(e, "AXFocusedApplication", v); }},
      {"setAttributeValue",
       [&](const AxElement& e) { return setAxAttribute(e, "AXFocusedApplication", AxValue(application)); }},
      {"isAttributeSettable",
       [](const AxElement& e) { bool s = false; return isAxAttributeSettable(e, "AXFocusedApplication", s); }},
      {"copyActionNames", [](const AxElement& e) { std::vector<std::string> n; return readAxActions(e, n); }},
      {"performAction", [](const AxElement& e) { return performAxAction(e, "AXPress"); }},
  };
  OperationScope operation(10s);
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    simulated::clearRecords();
    call(platform::createSystemWideElement());
    const Json log = simulated::callLog();
    ASSERT_EQ(log.size(), 3u) << log.dump();
    EXPECT_EQ(log[0]["call"], "setMessagingTimeout");
    EXPECT_FLOAT_EQ(log[0]["timeout"].get<float>(), 0.25f);
    EXPECT_EQ(log[1]["call"], name);
    EXPECT_EQ(log[2]["call"], "setMessagingTimeout");
    EXPECT_EQ(log[2]["timeout"].get<float>(), 0.0f);
    for (const Json& entry : log) EXPECT_EQ(entry["element"], "system-wide");
    EXPECT_EQ(simulated::desktopState()["systemWideMessagingTimeout"], 0.0);
  }
  // Other elements keep their own timeout: nothing is put back there.
  simulated::clearRecords();
  AxValue role;
  EXPECT_EQ(readAxAttribute(application, "AXRole", role), kAXErrorSuccess);
  EXPECT_EQ(simulated::callLog().size(), 2u);
}

}  // namespace
