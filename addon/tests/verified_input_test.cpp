// The input rules every step uses: the point-of-input check and the reason it names, input only
// after it passed (also after the pointer moved), no second input after a press that may have
// acted, and searches that count every candidate.
#include <gtest/gtest.h>

#include <string>

#include "frame/input.h"
#include "frame/search.h"
#include "frame/verified_input.h"
#include "meeting_test_support.h"
#include "platform/platform.h"

namespace {

using namespace meeting_test;

constexpr ProcessId kApp = 101;
constexpr AxPoint kPoint{150, 120};

// The application (frontmost) with a window holding the labelled button "开始共享" over (100,
// 100, 100, 40), an icon inside it, and a neighbour; another application whose window lies away
// from the point until raised over it.
Json buttonWorld() {
  return {{"applications",
           {{{"pid", kApp},
             {"element", {{"id", "app"},
                          {"children", {{{"id", "window"}, {"role", "AXWindow"}, {"frame", {0, 0, 800, 600}},
                                         {"children", {{{"id", "button"}, {"role", "AXButton"}, {"title", "开始共享"},
                                                        {"frame", {100, 100, 100, 40}}, {"actions", {"AXPress"}},
                                                        {"children", {{{"id", "icon"}, {"role", "AXImage"},
                                                                       {"frame", {140, 110, 20, 20}}}}}},
                                                       {{"id", "neighbour"}, {"role", "AXButton"}, {"title", "取消"},
                                                        {"frame", {300, 100, 100, 40}}, {"actions", {"AXPress"}}}}}}}}}}},
            {{"pid", 202},
             {"element", {{"id", "other"},
                          {"children", {{{"id", "other-window"}, {"role", "AXWindow"}, {"frame", {900, 0, 400, 400}},
                                         {"children", {{{"id", "accept"}, {"role", "AXButton"}, {"title", "接受"},
                                                        {"frame", {900, 0, 400, 400}}}}}}}}}}}}},
          {"frontmost", kApp}};
}

VerifiedControl button() { return {element("button"), kApp, "开始共享"}; }

std::size_t postedEvents() { return simulated::eventLog().size(); }

class VerifiedInput : public ::testing::Test {
 protected:
  void SetUp() override { loadWorld(buttonWorld()); }
  void TearDown() override { simulated::reset(); }
  static void react(const Json& reactions) {
    std::string error;
    ASSERT_TRUE(simulated::addReactions(reactions.dump(), &error)) << error;
  }
};

TEST_F(VerifiedInput, ThePointOfInputCheckNamesTheCheckThatFailed) {
  const Json overOther = {{{"set", {{"element", "other-window"}, {"attribute", "AXPosition"},
                                    {"value", {{"type", "point"}, {"x", 0}, {"y", 0}}}}}},
                          {{"set", {{"element", "accept"}, {"attribute", "AXPosition"},
                                    {"value", {{"type", "point"}, {"x", 0}, {"y", 0}}}}}},
                          {{"raise", "other-window"}}};
  struct Case {
    const char* name;
    Json changes;
    AxPoint point;
    std::string failedCheck;
  };
  const Case cases[] = {
      {"all checks pass, also on an element inside the control", Json::array(), kPoint, ""},
      {"the application quit", {{{"quit", kApp}}}, kPoint, "application-not-running"},
      {"another application in front", {{{"frontmost", 202}}}, kPoint, "application-not-frontmost"},
      {"another application's window over the point", overOther, kPoint, "hit-other-application"},
      {"the point is the neighbour", Json::array(), {350, 120}, "hit-outside-control"},
      {"the control was renamed", {{{"set", {{"element", "button"}, {"attribute", "AXTitle"}, {"value", "取消"}}}}},
       kPoint, "label-changed"},
      {"nothing at the point", Json::array(), {850, 700}, "hit-test-failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadWorld(buttonWorld());
    const VerifiedControl control = button();
    applyChanges(c.changes);
    EXPECT_EQ(checkPointOfInput(control, c.point), c.failedCheck);
    const InputResult clicked = clickVerifiedControl(control, c.point);
    EXPECT_EQ(clicked.outcome, c.failedCheck.empty() ? InputOutcome::Delivered : InputOutcome::Refused);
    EXPECT_EQ(clicked.failedCheck, c.failedCheck);
    EXPECT_EQ(postedEvents(), c.failedCheck.empty() ? 2u : 0u);
  }
}

TEST_F(VerifiedInput, AChangeWhileTheCheckReadsIsSeenByItsLastHitTest) {
  // The window raised at the check's first counted read (the parent of what the first hit test
  // found) covers the point by the second hit test.
  react({{{"on", {{"calls", 1}}},
          {"do", {{{"set", {{"element", "other-window"}, {"attribute", "AXPosition"},
                            {"value", {{"type", "point"}, {"x", 0}, {"y", 0}}}}}},
                  {{"set", {{"element", "accept"}, {"attribute", "AXPosition"},
                            {"value", {{"type", "point"}, {"x", 0}, {"y", 0}}}}}},
                  {{"raise", "other-window"}}}}}});
  EXPECT_EQ(checkPointOfInput(button(), kPoint), "hit-changed");
}

TEST_F(VerifiedInput, AHoverClickIsCheckedAgainAfterThePointerMoved) {
  react({{{"on", {{"pointerMove", Json::object()}}},
          {"do", {{{"set", {{"element", "button"}, {"attribute", "AXTitle"}, {"value", "停止共享"}}}}}}}});
  const InputResult result = hoverClickVerifiedControl(button(), kPoint);
  EXPECT_EQ(result.outcome, InputOutcome::Refused);
  EXPECT_EQ(result.failedCheck, "label-changed");
  const Json events = simulated::eventLog();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], kCGEventMouseMoved);
}

TEST_F(VerifiedInput, APressThatMayHaveActedIsNeverFollowedByAnotherInput) {
  std::string error;
  ASSERT_TRUE(simulated::injectFault(
      R"({"element": "button", "action": "AXPress", "error": -25204})", &error)) << error;
  const InputResult result = pressOrClickVerifiedControl(button());
  EXPECT_EQ(result.outcome, InputOutcome::MayHaveActed);
  EXPECT_EQ(postedEvents(), 0u);

  // The unchecked strategy stops there as well: no ancestor press, no click.
  ASSERT_TRUE(simulated::injectFault(
      R"({"element": "button", "action": "AXPress", "error": -25204})", &error)) << error;
  simulated::clearRecords();
  EXPECT_FALSE(performPressOrClick(element("button")));
  int presses = 0;
  for (const Json& call : simulated::callLog()) presses += call["call"] == "performAction";
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(postedEvents(), 0u);
}

TEST_F(VerifiedInput, APressIsRefusedOnceTheControlNoLongerShowsItsLabel) {
  applyChanges({{{"set", {{"element", "button"}, {"attribute", "AXTitle"}, {"value", "取消"}}}}});
  const InputResult result = pressVerifiedControl(button());
  EXPECT_EQ(result.outcome, InputOutcome::Refused);
  EXPECT_EQ(result.failedCheck, "label-changed");
  for (const Json& call : simulated::callLog()) EXPECT_NE(call["call"], "performAction");
}

TEST_F(VerifiedInput, TheClickOfAnAncestorsFrameAcceptsOnlyThatAncestorOrTheControl) {
  // A caption without a frame inside the button, which offers no press: the button's centre is
  // clicked when the hit there is the button itself, never when it is another of its children.
  for (const bool iconAtTheCentre : {false, true}) {
    SCOPED_TRACE(iconAtTheCentre ? "the icon at the centre" : "the button itself at the centre");
    loadWorld(buttonWorld());
    applyChanges({{{"addElement", {{"parent", "button"},
                                   {"element", {{"id", "caption"}, {"role", "AXStaticText"}, {"value", "开始"}}}}}}});
    if (!iconAtTheCentre) applyChanges({{{"removeElement", "icon"}}});
    std::string error;
    ASSERT_TRUE(simulated::injectFault(
        R"({"element": "button", "call": "actions", "error": -25205, "count": -1})", &error)) << error;
    const InputResult result = pressOrClickVerifiedControl({element("caption"), kApp, "开始"});
    EXPECT_EQ(result.outcome, iconAtTheCentre ? InputOutcome::Refused : InputOutcome::Delivered);
    EXPECT_EQ(result.method, iconAtTheCentre ? "" : kMethodAncestorFrameClick);
    EXPECT_EQ(result.failedCheck, iconAtTheCentre ? "hit-outside-control" : "");
    EXPECT_EQ(postedEvents(), iconAtTheCentre ? 0u : 2u);
  }
}

TEST_F(VerifiedInput, AUniqueSearchCountsEveryCandidateOfACompleteRead) {
  const std::string_view labels[] = {"开始共享", "取消"};
  UniqueElement found = findUniqueElementEqualToAnyText(element("window"), labels);
  EXPECT_EQ(found.matches, 2u);
  EXPECT_TRUE(found.ambiguous());
  EXPECT_FALSE(found.element);

  const std::string_view start[] = {"开始共享"};
  found = findUniqueElementEqualToAnyText(element("window"), start);
  EXPECT_EQ(simulated::elementId(found.element), "button");
  EXPECT_EQ(found.label, "开始共享");

  std::string error;
  ASSERT_TRUE(simulated::injectFault(R"({"element": "neighbour", "attribute": "AXChildren", "error": -25204})", &error));
  found = findUniqueElementEqualToAnyText(element("window"), start);
  EXPECT_EQ(found.matches, 1u);
  EXPECT_FALSE(found.complete);
  EXPECT_FALSE(found.element);
}

}  // namespace
