// The simulated desktop's screen: windows stacked across applications, hit tests and input
// landing on the topmost window only, the input log, and the triggers on pointer moves,
// activation requests and the k-th accessibility call.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/simulated/changes.h"
#include "platform/simulated/control.h"

namespace {

using Json = nlohmann::ordered_json;

// Two applications whose windows overlap at (150, 150): the editor (101, frontmost) and the
// viewer (202), listed in the window server in that order. Clicking a button marks it.
Json overlappingWorld() {
  // The button fills its window exactly, so a point inside the window always hits the button, and
  // the button's id tells which window was on top.
  const auto window = [](const char* id, double x, const char* button) {
    return Json{{"id", id}, {"role", "AXWindow"}, {"title", id}, {"frame", {x, 100, 200, 200}},
                {"children", {{{"id", button}, {"role", "AXButton"}, {"title", button},
                               {"frame", {x, 100, 200, 200}}, {"actions", {"AXPress"}}}}}};
  };
  // The mark is written to AXHelp, which the world does not set otherwise, so clicked() can tell a
  // click from the starting state.
  const auto mark = [](const char* button) {
    return Json{{"on", {{"click", button}}}, {"repeat", true},
                {"do", {{{"set", {{"element", button}, {"attribute", "AXHelp"}, {"value", "clicked"}}}}}}};
  };
  // The windows span x 50 to 250 and x 100 to 300, both y 100 to 300. So (150, 150) lies in both,
  // (280, 150) in the viewer's alone and (10, 10) in neither; the tests rely on these three
  // points.
  return {{"applications",
           {{{"pid", 101}, {"element", {{"id", "editor"}, {"children", {window("editor-window", 50, "editor-button")}}}}},
            {{"pid", 202}, {"element", {{"id", "viewer"}, {"children", {window("viewer-window", 100, "viewer-button")}}}}}}},
          {"frontmost", 101},
          {"windowServer", {{{"number", 1}, {"ownerPid", 101}, {"bounds", {50, 100, 200, 200}}},
                            {{"number", 2}, {"ownerPid", 202}, {"bounds", {100, 100, 200, 200}}}}},
          {"reactions", {mark("editor-button"), mark("viewer-button")}}};
}

// The simulated desktop is shared by the whole process, so the fixture loads a fresh world before
// a test and resets it afterwards; otherwise raises, logs and reactions would carry over into the
// next test.
class SimulatedStacking : public ::testing::Test {
 protected:
  void SetUp() override { load(overlappingWorld()); }
  void TearDown() override { simulated::reset(); }

  // A failed ASSERT here leaves this helper but not the test that called it, so the error text is
  // streamed to show what the simulation rejected.
  static void load(const Json& world) {
    std::string error;
    ASSERT_TRUE(simulated::loadWorld(world.dump(), &error)) << error;
  }
  static void changes(const Json& list) {
    std::string error;
    ASSERT_TRUE(simulated::applyChanges(list.dump(), &error)) << error;
  }
  static void react(const Json& reactions) {
    std::string error;
    ASSERT_TRUE(simulated::addReactions(reactions.dump(), &error)) << error;
  }
  // The root decides the scope: the system-wide element sees the stack across applications, an
  // application element just its own windows. The returned status is ignored, so a caller judges
  // by the id alone.
  static std::string hitBy(const AxElement& root, AxPoint point) {
    AxElement hit;
    platform::copyElementAtPosition(root, static_cast<float>(point.x), static_cast<float>(point.y), hit);
    return simulated::elementId(hit);
  }
  static std::string systemHit(AxPoint point) { return hitBy(platform::createSystemWideElement(), point); }
  // Without a pid the event enters at the HID tap and lands on the topmost window; with one it
  // goes straight to that process, whatever covers its window.
  static void post(int type, AxPoint point, std::optional<ProcessId> pid = std::nullopt) {
    InputEvent event = platform::createMouseEvent(type, point, kCGMouseButtonLeft);
    if (pid) platform::postEventToPid(*pid, event);
    else platform::postEvent(kCGHIDEventTap, event);
  }
  // A click is two events, so it adds two entries to the input log; the indices in the tests count
  // on that.
  static void click(AxPoint point, std::optional<ProcessId> pid = std::nullopt) {
    post(kCGEventLeftMouseDown, point, pid);
    post(kCGEventLeftMouseUp, point, pid);
  }
  // The empty default covers a button that was not clicked yet and so has no AXHelp to read.
  static bool clicked(const char* id) {
    return simulated::elementState(id)["attributes"].value("AXHelp", "") == "clicked";
  }
  // The title is read through the simulation's own control interface, not through the platform, so
  // looking at it does not advance the count of accessibility calls.
  static std::string title(const char* id) {
    return simulated::elementState(id)["attributes"].value("AXTitle", "");
  }
};

TEST_F(SimulatedStacking, HitTestsFollowTheWindowServerOrderRaisesAndActivation) {
  EXPECT_EQ(systemHit({150, 150}), "editor-button");
  EXPECT_EQ(systemHit({280, 150}), "viewer-button");  // only the viewer is there
  // An application element sees its own windows, whatever lies above them.
  EXPECT_EQ(hitBy(platform::createApplicationElement(202), {150, 150}), "viewer-button");

  // A raise reorders the windows across applications, and the window server's list has to agree
  // with the hit test: its first entry now belongs to 202.
  changes({{{"raise", "viewer-window"}}});
  EXPECT_EQ(systemHit({150, 150}), "viewer-button");
  EXPECT_EQ(platform::windowServerWindows().front().ownerPid, 202);

  // The viewer is still on top from the raise, so this shows that activation brings the editor's
  // window forward again. Setting "frontmost" below does the same for the viewer.
  ASSERT_TRUE(platform::activateApplicationWithOptions(101, 1));
  EXPECT_EQ(systemHit({150, 150}), "editor-button");
  changes({{{"frontmost", 202}}});
  EXPECT_EQ(systemHit({150, 150}), "viewer-button");
  // The viewer was just in front. Hiding it takes its window out of the hit test, so the point
  // falls through to the editor beneath.
  changes({{{"updateApplication", {{"pid", 202}, {"hidden", true}}}}});
  EXPECT_EQ(systemHit({150, 150}), "editor-button");
}

TEST_F(SimulatedStacking, AClickReachesOnlyWhatItLandsOn) {
  click({150, 150});
  EXPECT_TRUE(clicked("editor-button"));
  EXPECT_FALSE(clicked("viewer-button"));

  // Posted to the viewer, the click lands in the viewer's window even where it lies beneath.
  click({150, 150}, 202);
  EXPECT_TRUE(clicked("viewer-button"));

  // Two clicks give four entries: 0 and 1 are the press and release of the first, 2 and 3 those of
  // the second.
  const Json inputs = simulated::inputLog();
  ASSERT_EQ(inputs.size(), 4u);
  // Ancestors run from the nearest outwards. The JSON type keeps key order and compares it too, so
  // the expected keys must stand in the order the log writes them.
  EXPECT_EQ(inputs[1]["hit"], (Json{{"element", "editor-button"}, {"pid", 101}, {"label", "editor-button"},
                                    {"texts", {"editor-button"}}, {"ancestors", {"editor-window", "editor"}}}));
  EXPECT_EQ(inputs[3]["hit"]["element"], "viewer-button");
  EXPECT_EQ(inputs[3]["pid"], 202);

  // This click adds entries 4 and 5. No window lies at (10, 10), so the event is still logged, but
  // with a null hit.
  click({10, 10});
  EXPECT_EQ(simulated::inputLog()[5]["hit"], nullptr);
}

TEST_F(SimulatedStacking, TheInputLogRecordsPressesAndSetsWithTheLabelOfThatMoment) {
  // The press itself changes the title, so a log that looked up the label afterwards would show
  // "pressed" instead of the label the input was aimed at.
  react({{{"on", {{"press", "viewer-button"}}},
          {"do", {{{"set", {{"element", "viewer-button"}, {"attribute", "AXTitle"}, {"value", "pressed"}}}}}}}});
  // One counted read before the press, so that afterCalls below has something to show. The read
  // itself adds no entry to the input log.
  AxValue value;
  ASSERT_EQ(platform::copyAttributeValue(simulated::element("viewer-button"), "AXTitle", value), kAXErrorSuccess);
  ASSERT_EQ(platform::performAction(simulated::element("viewer-button"), "AXPress"), kAXErrorSuccess);
  EXPECT_EQ(title("viewer-button"), "pressed");
  const Json inputs = simulated::inputLog();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0]["kind"], "action");
  EXPECT_EQ(inputs[0]["hit"]["label"], "viewer-button");
  EXPECT_EQ(inputs[0]["afterCalls"], 1);
}

TEST_F(SimulatedStacking, TheKthCountedCallSeesTheChangeAndOnlyReadsAreCounted) {
  // The trigger is the third counted call. The numbers beside the calls below keep the tally;
  // another counted read placed before the last one would fire the reaction early.
  react({{{"on", {{"calls", 3}}},
          {"do", {{{"set", {{"element", "editor-button"}, {"attribute", "AXTitle"}, {"value", "renamed"}}}}}}}});
  const AxElement button = simulated::element("editor-button");
  AxValue value;
  std::vector<std::string> actions;
  AxElement hit;
  ASSERT_EQ(platform::copyAttributeValue(button, "AXRole", value), kAXErrorSuccess);      // 1
  ASSERT_EQ(platform::performAction(button, "AXPress"), kAXErrorSuccess);                // not counted
  ASSERT_EQ(platform::copyElementAtPosition(platform::createSystemWideElement(), 150, 150, hit),
            kAXErrorSuccess);                                                             // not counted
  ASSERT_EQ(platform::copyActionNames(button, actions), kAXErrorSuccess);                 // 2
  // Two calls are counted so far, so the title is still the old one.
  EXPECT_EQ(title("editor-button"), "editor-button");
  // The reaction runs before the third call is answered, so that very read already returns the new
  // title.
  ASSERT_EQ(platform::copyAttributeValue(button, "AXTitle", value), kAXErrorSuccess);     // 3
  EXPECT_EQ(value, AxValue("renamed"));
}

TEST_F(SimulatedStacking, PointerMovesAndActivationRequestsTrigger) {
  // The pointer will hit the editor's button, not the window named here, so the trigger also has
  // to match a window that contains the element hit.
  react({{{"on", {{"pointerMove", {{"element", "editor-window"}}}}}, {"do", {{{"raise", "viewer-window"}}}}},
         {{"on", {{"activation", {{"pid", 202}}}}}, {"do", {{{"raise", "editor-window"}}}}}});
  post(kCGEventMouseMoved, {280, 150});  // lands on the viewer: no trigger
  EXPECT_EQ(systemHit({150, 150}), "editor-button");
  post(kCGEventMouseMoved, {150, 150});
  EXPECT_EQ(systemHit({150, 150}), "viewer-button");

  // The request is answered first (the viewer comes forward), then its reaction raises the editor.
  ASSERT_TRUE(platform::activateApplicationWithOptions(202, 1));
  // The frontmost application and the top window are separate facts: the viewer stays frontmost
  // although the editor's window was raised above its own.
  EXPECT_EQ(platform::frontmostApplication()->pid, 202);
  EXPECT_EQ(systemHit({150, 150}), "editor-button");
}

TEST_F(SimulatedStacking, ANewWindowOpensInFrontOfItsApplicationsWindows) {
  ASSERT_TRUE(platform::activateApplicationWithOptions(202, 1));
  // The dialog covers the point and opens above the editor's window. The raise that follows in the
  // same list puts the editor's window back over it, and over the viewer's.
  changes({{{"addElement", {{"parent", "editor"},
                            {"element", {{"id", "dialog"}, {"role", "AXWindow"}, {"frame", {0, 0, 400, 400}}}}}}},
           {{"raise", "editor-window"}}});
  EXPECT_EQ(systemHit({150, 150}), "editor-button");
  // The sheet covers the point too, but it comes to the front among the viewer's windows alone:
  // the viewer's own hit test finds it, while the system-wide one still finds the editor.
  changes({{{"addElement", {{"parent", "viewer"},
                            {"element", {{"id", "sheet"}, {"role", "AXWindow"}, {"frame", {0, 0, 400, 400}}}}}}}});
  EXPECT_EQ(hitBy(platform::createApplicationElement(202), {150, 150}), "sheet");
  EXPECT_EQ(systemHit({150, 150}), "editor-button");
}

}  // namespace
