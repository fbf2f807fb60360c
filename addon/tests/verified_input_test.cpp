// The input rules every step uses: the point-of-input check and the reason it names, input only
// after it passed (also after the pointer moved), no second input after a press that may have
// acted, and searches that count every candidate.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "frame/input.h"
#include "frame/search.h"
#include "frame/verified_input.h"
#include "meeting_test_support.h"
#include "platform/platform.h"

namespace {

using namespace meeting_test;
using namespace std::chrono_literals;

constexpr ProcessId kApp = 101;
// The centre of the button (x 100 to 200, y 100 to 140), which also lies in the icon (x 140 to
// 160, y 110 to 130). A hit test here returns the icon, so passing checks also show that a hit
// inside the control is accepted.
constexpr AxPoint kPoint{150, 120};

// The application (frontmost) with a window holding the labelled button "开始共享" over (100,
// 100, 100, 40), an icon inside it, and a neighbour; another application whose window lies away
// from the point until raised over it.
Json buttonWorld() {
  // Frames are screen positions, not offsets from the parent, so moving a window in a test means
  // moving its button as well. The other window starts at x 900, clear of the 800 wide application
  // window.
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

// The handle is looked up in the world loaded at the time of the call, so call this after
// loadWorld. The label is fixed text: it stays the expected one even when the button has been
// renamed.
VerifiedControl button() { return {element("button"), kApp, "开始共享"}; }

// Counts posted mouse events such as moves, presses and releases. Accessibility actions are not
// among them, so tests look for those in the call log.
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
  // At (0, 0) the 400 by 400 window and its button cover the point. The raise is needed as well,
  // since the moved window would otherwise not be sure to lie on top.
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
  // (350, 120) lies in the neighbour (x 300 to 400), and (850, 700) outside both windows. An empty
  // failed check means that the input is expected to go through. In the stale case the workspace
  // is frozen before the other application comes to the front, so the check has to notice the
  // switch without its help.
  const Case cases[] = {
      {"all checks pass, also on an element inside the control", Json::array(), kPoint, ""},
      {"the application quit", {{{"quit", kApp}}}, kPoint, "application-not-running"},
      {"another application in front", {{{"frontmost", 202}}}, kPoint, "application-not-frontmost"},
      {"another application in front, the workspace stale", {{{"workspaceUpdates", false}}, {{"frontmost", 202}}},
       kPoint, "application-not-frontmost"},
      {"another application's window over the point", overOther, kPoint, "hit-other-application"},
      {"the point is the neighbour", Json::array(), {350, 120}, "hit-outside-control"},
      {"the control was renamed", {{{"set", {{"element", "button"}, {"attribute", "AXTitle"}, {"value", "取消"}}}}},
       kPoint, "label-changed"},
      {"nothing at the point", Json::array(), {850, 700}, "hit-test-failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadWorld(buttonWorld());
    // The control is taken before the changes, like a caller that found its button and then had
    // the screen change under it.
    const VerifiedControl control = button();
    applyChanges(c.changes);
    EXPECT_EQ(checkPointOfInput(control, c.point), c.failedCheck);
    const InputResult clicked = clickVerifiedControl(control, c.point);
    EXPECT_EQ(clicked.outcome, c.failedCheck.empty() ? InputOutcome::Delivered : InputOutcome::Refused);
    EXPECT_EQ(clicked.failedCheck, c.failedCheck);
    // A delivered click is a press and a release. A refused one posts nothing at all, and neither
    // does the separate check made before it.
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
  // The first hit test was still right, so the reason is "hit-changed" and not
  // "hit-other-application", which is reported when the window already covers the point at the
  // start.
  EXPECT_EQ(checkPointOfInput(button(), kPoint), "hit-changed");
}

TEST_F(VerifiedInput, AHoverClickIsCheckedAgainAfterThePointerMoved) {
  // The empty filter names no element, so the reaction fires wherever the pointer moves. The new
  // label stands for a button that changes its meaning on hover.
  react({{{"on", {{"pointerMove", Json::object()}}},
          {"do", {{{"set", {{"element", "button"}, {"attribute", "AXTitle"}, {"value", "停止共享"}}}}}}}});
  // The check passes, the pointer moves, and the second check finds the new label. The move is
  // therefore the one event posted, and no press follows.
  const InputResult result = hoverClickVerifiedControl(button(), kPoint);
  EXPECT_EQ(result.outcome, InputOutcome::Refused);
  EXPECT_EQ(result.failedCheck, "label-changed");
  const Json events = simulated::eventLog();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["type"], kCGEventMouseMoved);
}

TEST_F(VerifiedInput, AHoverClickStoppedWithTheButtonDownReleasesItAndMayHaveActed) {
  // [cancelled once this many events were posted, outcome, events posted]
  struct Case {
    std::size_t postedBeforeStop;
    InputOutcome outcome;
    std::vector<int> types;
  };
  // After one event just the pointer has moved, so nothing can have been triggered. After two the
  // button is down: the release must still go out, or it would stay pressed, and the control may
  // react to it.
  const Case cases[] = {
      {1, InputOutcome::NotDelivered, {kCGEventMouseMoved}},
      {2, InputOutcome::MayHaveActed, {kCGEventMouseMoved, kCGEventLeftMouseDown, kCGEventLeftMouseUp}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.postedBeforeStop);
    loadWorld(buttonWorld());
    // The limit is far longer than a click takes, so that it is the cancellation, not the
    // deadline, that ends the operation.
    OperationScope operation(10s);
    // The click blocks this thread, so a second one watches the log. It polls each millisecond
    // because the cancellation has to arrive before the next event is posted.
    std::thread canceller([&] {
      while (postedEvents() < c.postedBeforeStop) std::this_thread::sleep_for(1ms);
      ++cancellationGeneration;
    });
    const InputResult result = hoverClickVerifiedControl(button(), kPoint);
    canceller.join();
    EXPECT_EQ(result.outcome, c.outcome);
    // A stop is not a failed check, so no reason is named even though the click did not complete.
    EXPECT_TRUE(result.failedCheck.empty());
    EXPECT_EQ(result.mayHaveActed(), c.outcome == InputOutcome::MayHaveActed);
    std::vector<int> types;
    for (const Json& event : simulated::eventLog()) types.push_back(event["type"]);
    // The full sequence is compared, so a missing release, a second press or an event in the wrong
    // order all fail here.
    EXPECT_EQ(types, c.types);
  }
}

TEST_F(VerifiedInput, APressThatMayHaveActedIsNeverFollowedByAnotherInput) {
  std::string error;
  // The press reports an error, which does not prove that it had no effect. A fallback click could
  // then act a second time, for example switching something back off.
  ASSERT_TRUE(simulated::injectFault(
      R"({"element": "button", "action": "AXPress", "error": -25204})", &error)) << error;
  // This function can fall back to a click, so an empty event log shows that the uncertain press
  // ended the attempt.
  const InputResult result = pressOrClickVerifiedControl(button());
  EXPECT_EQ(result.outcome, InputOutcome::MayHaveActed);
  EXPECT_EQ(postedEvents(), 0u);

  // The unchecked strategy stops there as well: no ancestor press, no click.
  ASSERT_TRUE(simulated::injectFault(
      R"({"element": "button", "action": "AXPress", "error": -25204})", &error)) << error;
  // The first attempt already logged a performAction; without clearing the records, the count
  // below would include it.
  simulated::clearRecords();
  EXPECT_FALSE(performPressOrClick(element("button")));
  int presses = 0;
  // The comparison adds one for a matching call. A total of one means that the press was neither
  // repeated nor tried on an ancestor.
  for (const Json& call : simulated::callLog()) presses += call["call"] == "performAction";
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(postedEvents(), 0u);
}

TEST_F(VerifiedInput, APressIsRefusedOnceTheControlNoLongerShowsItsLabel) {
  applyChanges({{{"set", {{"element", "button"}, {"attribute", "AXTitle"}, {"value", "取消"}}}}});
  // button() still expects the old label while the element now shows another, so the press is
  // refused before it is sent. The call log holds reads but no performAction.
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
    // The caption has no frame, so there is no point of its own to click and the input has to go
    // through the button around it.
    applyChanges({{{"addElement", {{"parent", "button"},
                                   {"element", {{"id", "caption"}, {"role", "AXStaticText"}, {"value", "开始"}}}}}}});
    // With the icon gone, the hit at the centre (150, 120) is the button itself; with it, the
    // icon.
    if (!iconAtTheCentre) applyChanges({{{"removeElement", "icon"}}});
    std::string error;
    // Reading the button's actions fails, so it offers no press and the click on its frame is what
    // remains to be tried.
    ASSERT_TRUE(simulated::injectFault(
        R"({"element": "button", "call": "actions", "error": -25205, "count": -1})", &error)) << error;
    // The control is the caption, so the icon is neither the control nor the ancestor whose frame
    // is clicked, although it lies inside that ancestor. A refusal leaves the method empty, as no
    // input was sent.
    const InputResult result = pressOrClickVerifiedControl({element("caption"), kApp, "开始"});
    EXPECT_EQ(result.outcome, iconAtTheCentre ? InputOutcome::Refused : InputOutcome::Delivered);
    EXPECT_EQ(result.method, iconAtTheCentre ? "" : kMethodAncestorFrameClick);
    EXPECT_EQ(result.failedCheck, iconAtTheCentre ? "hit-outside-control" : "");
    EXPECT_EQ(postedEvents(), iconAtTheCentre ? 0u : 2u);
  }
}

TEST_F(VerifiedInput, AControlThatMustBeHitItselfRefusesAHitInsideIt) {
  VerifiedControl exact = button();
  // By default a hit on a descendant counts as a hit on the control; this flag demands the element
  // itself.
  exact.exactHit = true;
  // [point, failed check]: the button's own area, and the icon inside it.
  const std::pair<AxPoint, std::string> cases[] = {{{110, 105}, ""}, {kPoint, "hit-outside-control"}};
  for (const auto& [point, failedCheck] : cases) {
    SCOPED_TRACE(failedCheck);
    EXPECT_EQ(checkPointOfInput(exact, point), failedCheck);
    // The same two points pass for a control without the flag, so the refusal comes from the flag
    // and not from the point.
    EXPECT_EQ(checkPointOfInput(button(), point), "");
  }
}

TEST_F(VerifiedInput, EveryHitTestTakesItsTurnOnTheSystemWideElementAndPutsItsTimeoutBack) {
  OperationScope operation(10s);
  EXPECT_EQ(checkPointOfInput(button(), kPoint), "");
  const Json log = simulated::callLog();
  int hitTests = 0;
  for (std::size_t at = 0; at < log.size(); ++at) {
    // What remains after this filter are the hit tests: calls on the system-wide element other
    // than the setting of its timeout.
    if (log[at]["element"] != "system-wide" || log[at]["call"] == "setMessagingTimeout") continue;
    SCOPED_TRACE(log.dump());
    ++hitTests;
    // The entries on both sides are read below, so the hit test must be neither first nor last in
    // the log.
    ASSERT_GT(at, 0u);
    ASSERT_LT(at + 1, log.size());
    EXPECT_EQ(log[at - 1]["call"], "setMessagingTimeout");
    // Zero is what puts the default back, so the timeout set before a hit test must be above it;
    // otherwise the hit test would run without its own limit.
    EXPECT_GT(log[at - 1]["timeout"].get<double>(), 0);
    EXPECT_LE(log[at - 1]["timeout"].get<double>(), 0.25);
    EXPECT_LE(log[at]["timeout"].get<double>(), 0.25);  // the timeout the hit test ran under
    // The very next call restores the timeout. Since the system-wide element is shared, another
    // call in between would run under the hit test's short limit.
    EXPECT_EQ(log[at + 1]["call"], "setMessagingTimeout");
    EXPECT_EQ(log[at + 1]["timeout"], 0);
  }
  // One check makes two hit tests, one at its start and one at its end. The count also keeps the
  // loop from passing without having looked at anything.
  EXPECT_EQ(hitTests, 2);
  EXPECT_EQ(simulated::desktopState()["systemWideMessagingTimeout"], 0);
}

TEST_F(VerifiedInput, AScrollMovesThePointerToTheCheckedPointAndChecksAgainBeforeIt) {
  // The pointer's own move brings the other window over the point, so the check made before the
  // move passes and only the one after it can refuse.
  const Json coverOnMove = {{{"on", {{"pointerMove", Json::object()}}},
                             {"do", {{{"set", {{"element", "other-window"}, {"attribute", "AXPosition"},
                                               {"value", {{"type", "point"}, {"x", 0}, {"y", 0}}}}}},
                                     {{"set", {{"element", "accept"}, {"attribute", "AXPosition"},
                                               {"value", {{"type", "point"}, {"x", 0}, {"y", 0}}}}}},
                                     {{"raise", "other-window"}}}}}};
  const Json renameOnMove = {{{"on", {{"pointerMove", Json::object()}}},
                              {"do", {{{"set", {{"element", "button"}, {"attribute", "AXTitle"},
                                                {"value", "停止共享"}}}}}}}};
  // [name, reactions, failed check]; the pointer starts away from the point every time.
  const std::tuple<const char*, Json, std::string> cases[] = {
      {"nothing changes: the scroll lands on the control", Json::array(), ""},
      {"another window comes over the point with the pointer", coverOnMove, "hit-other-application"},
      {"the control's label changes with the pointer over it", renameOnMove, "label-changed"},
  };
  for (const auto& [name, reactions, failedCheck] : cases) {
    SCOPED_TRACE(name);
    loadWorld(buttonWorld());
    // The first case has no reactions to add, so the world stays as loaded.
    if (!reactions.empty()) react(reactions);
    const InputResult result = scrollVerifiedControl(button(), kPoint, -120);
    EXPECT_EQ(result.outcome, failedCheck.empty() ? InputOutcome::Delivered : InputOutcome::Refused);
    EXPECT_EQ(result.failedCheck, failedCheck);
    const Json inputs = simulated::inputLog();
    // Two inputs are the move and the scroll; a refusal leaves the move alone, since the second
    // check comes after it.
    ASSERT_EQ(inputs.size(), failedCheck.empty() ? 2u : 1u) << inputs.dump();
    EXPECT_EQ(inputs[0]["type"], kCGEventMouseMoved);
    EXPECT_EQ(inputs[0]["x"], kPoint.x);
    EXPECT_EQ(inputs[0]["y"], kPoint.y);
    if (failedCheck.empty()) {
      EXPECT_EQ(inputs[1]["kind"], "scroll");
      // The icon lies under the pointer and receives the scroll, which is accepted because it is
      // inside the button.
      EXPECT_EQ(inputs[1]["hit"]["element"], "icon");
    }
  }
}

TEST_F(VerifiedInput, AUniqueSearchCountsEveryCandidateOfACompleteRead) {
  const std::string_view labels[] = {"开始共享", "取消"};
  // The button matches the first label and the neighbour the second. With two matches no element
  // is returned, so a caller cannot act on whichever came first.
  UniqueElement found = findUniqueElementEqualToAnyText(element("window"), labels);
  EXPECT_EQ(found.matches, 2u);
  EXPECT_TRUE(found.ambiguous());
  EXPECT_FALSE(found.element);

  const std::string_view start[] = {"开始共享"};
  // With one label there is one match, and the result carries the text that matched along with the
  // element.
  found = findUniqueElementEqualToAnyText(element("window"), start);
  EXPECT_EQ(simulated::elementId(found.element), "button");
  EXPECT_EQ(found.label, "开始共享");

  std::string error;
  // The neighbour's children can no longer be read. The button still matches, but a second match
  // could be hidden there, so the search is incomplete and returns no element despite its count of
  // one.
  ASSERT_TRUE(simulated::injectFault(R"({"element": "neighbour", "attribute": "AXChildren", "error": -25204})", &error));
  found = findUniqueElementEqualToAnyText(element("window"), start);
  EXPECT_EQ(found.matches, 1u);
  EXPECT_FALSE(found.complete);
  EXPECT_FALSE(found.element);
}

}  // namespace
