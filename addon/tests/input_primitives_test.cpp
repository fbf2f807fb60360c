// Synthetic input primitives and press strategies against the simulated desktop's event log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "frame/input.h"
#include "frame/verified_input.h"
#include "platform/input_api.h"
#include "meeting_test_support.h"

namespace {

using namespace meeting_test;
using namespace std::chrono_literals;

// A posted mouse event as the event log shows it: type, point, and where it went.
Json mouse(int type, double x, double y, std::optional<ProcessId> pid = std::nullopt) {
  Json event = {{"kind", "mouse"}, {"type", type}, {"x", x}, {"y", y}, {"button", 0},
                {"clickState", type == kCGEventMouseMoved ? 0 : 1}, {"flags", 0}};
  if (pid) event["pid"] = *pid;
  else event["tap"] = "hid";
  return event;
}

Json click(double x, double y, std::optional<ProcessId> pid = std::nullopt) {
  return {mouse(kCGEventLeftMouseDown, x, y, pid), mouse(kCGEventLeftMouseUp, x, y, pid)};
}

// Elements nested inside a window, outermost first; the last one is the subject.
Json chainWorld(std::vector<Json> levels) {
  Json node = levels.back();
  for (auto level = levels.rbegin() + 1; level != levels.rend(); ++level) {
    Json parent = *level;
    parent["children"] = {node};
    node = parent;
  }
  return singleApplicationWorld(
      {{{"id", "window"}, {"role", "AXWindow"}, {"children", {node}}}});
}

int presses() {
  int count = 0;
  for (const Json& call : simulated::callLog())
    count += call["call"] == "performAction";
  return count;
}

class SyntheticInput : public ::testing::Test {
 protected:
  void TearDown() override { simulated::reset(); }
};

TEST_F(SyntheticInput, PressOrClickTriesSixPressesBeforeAnyClick) {
  const Json press = {"AXPress"};
  const Json plain = Json::object();
  struct Case {
    const char* name;
    std::vector<Json> levels;
    bool delivered;
    const char* method;
    Json events;
  };
  const Case cases[] = {
      {"element pressed", {{{"actions", press}, {"frame", {100, 200, 80, 30}}}}, true, "AXPress",
       Json::array()},
      {"parent pressed, never clicked",
       {{{"actions", press}}, {{"frame", {100, 200, 80, 30}}}}, true, "ancestor AXPress",
       Json::array()},
      {"fifth ancestor pressed", {{{"actions", press}}, plain, plain, plain, plain, plain}, true,
       "ancestor AXPress", Json::array()},
      {"sixth ancestor out of reach, element clicked",
       {{{"actions", press}}, plain, plain, plain, plain, plain, {{"frame", {100, 200, 80, 30}}}},
       true, "AX frame click", click(140, 215)},
      {"zero-sized element, parent clicked",
       {{{"frame", {0, 0, 200, 100}}}, {{"frame", {100, 200, 0, 0}}}}, true,
       "ancestor frame click", click(100, 50)},
      {"nothing to press or click", {plain, plain}, false, "untouched", Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Json> levels = c.levels;
    levels.back()["id"] = "subject";
    loadWorld(chainWorld(levels));
    std::string method = "untouched";
    EXPECT_EQ(performPressOrClick(element("subject"), &method), c.delivered);
    EXPECT_EQ(method, c.method);
    EXPECT_EQ(simulated::eventLog(), c.events);
  }
  EXPECT_FALSE(performPressOrClick(AxElement{}));
}

TEST_F(SyntheticInput, BrowserClickHoversOnlyInChromeWithAReadableFrame) {
  struct Case {
    const char* browser;
    Json subject;
    const char* method;
    Json events;
  };
  const Json framed = {{"id", "subject"}, {"actions", {"AXPress"}}, {"frame", {100, 200, 80, 30}}};
  const Json unframed = {{"id", "subject"}, {"actions", {"AXPress"}}};
  const Case cases[] = {
      {"safari", framed, "AXPress", Json::array()},
      {"chrome", framed, "AX frame hover click",
       {mouse(kCGEventMouseMoved, 140, 215), mouse(kCGEventLeftMouseDown, 140, 215),
        mouse(kCGEventLeftMouseUp, 140, 215)}},
      {"chrome", unframed, "AXPress", Json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.browser) + " " + c.subject.dump());
    loadWorld(chainWorld({c.subject}));
    std::string method;
    EXPECT_TRUE(performBrowserClick(element("subject"), c.browser, &method));
    EXPECT_EQ(method, c.method);
    EXPECT_EQ(simulated::eventLog(), c.events);
  }
}

TEST_F(SyntheticInput, HoverAndClickNeverLeavesTheButtonDown) {
  loadWorld(singleApplicationWorld(Json::array()));
  const Json move = mouse(kCGEventMouseMoved, 5, 6);
  const Json down = mouse(kCGEventLeftMouseDown, 5, 6);
  const Json up = mouse(kCGEventLeftMouseUp, 5, 6);
  // A cancellation in the 100 ms pause leaves the pointer moved and posts no button event; one
  // in the 50 ms pause still releases the button, and the click may have acted.
  struct Case {
    std::size_t postedBeforeStop;
    Json events;
    bool pressed;
  };
  const Case cases[] = {{1, {move}, false}, {2, {move, down, up}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.postedBeforeStop);
    simulated::clearRecords();
    OperationScope operation(10s);
    std::thread canceller([&] {
      while (simulated::eventLog().size() < c.postedBeforeStop) std::this_thread::sleep_for(1ms);
      ++cancellationGeneration;
    });
    bool pressed = !c.pressed;
    EXPECT_FALSE(hoverAndClickScreenPoint({5, 6}, {}, &pressed));
    canceller.join();
    EXPECT_EQ(pressed, c.pressed);
    EXPECT_EQ(simulated::eventLog(), c.events);
  }
  // A deadline at any point of the sequence: a button that went down always comes up again.
  for (const auto left : {0ms, 30ms, 90ms, 105ms, 115ms, 125ms, 135ms, 145ms, 160ms}) {
    SCOPED_TRACE(left.count());
    simulated::clearRecords();
    OperationScope operation(left);
    bool pressed = false;
    const bool clicked = hoverAndClickScreenPoint({5, 6}, {}, &pressed);
    const Json events = simulated::eventLog();
    const std::size_t downs = std::count(events.begin(), events.end(), down);
    EXPECT_EQ(std::count(events.begin(), events.end(), up), static_cast<std::ptrdiff_t>(downs));
    EXPECT_EQ(pressed, downs == 1);
    if (clicked) EXPECT_EQ(events, (Json{move, down, up}));
    if (downs == 1) EXPECT_EQ(events.back(), up);
  }
  simulated::clearRecords();
  const auto start = NativeClock::now();
  bool pressed = false;
  EXPECT_TRUE(hoverAndClickScreenPoint({5, 6}, {}, &pressed));
  EXPECT_TRUE(pressed);
  EXPECT_GE(NativeClock::now() - start, 150ms);
  EXPECT_EQ(simulated::eventLog(), (Json{move, down, up}));
}

TEST_F(SyntheticInput, ABrowserClickStoppedWithTheButtonDownIsNotFollowedByAPress) {
  loadWorld(chainWorld({{{"id", "subject"}, {"actions", {"AXPress"}}, {"frame", {100, 200, 80, 30}}}}));
  OperationScope operation(10s);
  std::thread canceller([] {
    while (simulated::eventLog().size() < 2) std::this_thread::sleep_for(1ms);
    ++cancellationGeneration;
  });
  EXPECT_FALSE(performBrowserClick(element("subject"), "chrome"));
  canceller.join();
  EXPECT_EQ(simulated::eventLog(),
            (Json{mouse(kCGEventMouseMoved, 140, 215), mouse(kCGEventLeftMouseDown, 140, 215),
                  mouse(kCGEventLeftMouseUp, 140, 215)}));
  EXPECT_EQ(presses(), 0);
}

TEST_F(SyntheticInput, NothingIsPostedOrPressedOnceStopped) {
  loadWorld(chainWorld({{{"id", "subject"}, {"actions", {"AXPress"}}, {"frame", {0, 0, 10, 10}}}}));
  const AxElement subject = element("subject");
  OperationScope stopped(-1ms);
  EXPECT_FALSE(hoverAndClickScreenPoint({1, 1}));
  EXPECT_FALSE(clickScreenPoint({1, 1}));
  EXPECT_FALSE(clickScreenPointForPid({1, 1}, 101));
  EXPECT_FALSE(postKeyboardShortcut(kVirtualKeyEscape, 0, 101));
  EXPECT_FALSE(performPressAction(subject));
  EXPECT_FALSE(performPressOrClick(subject));
  EXPECT_FALSE(performBrowserClick(subject, "chrome"));
  EXPECT_EQ(simulated::eventLog(), Json::array());
  EXPECT_EQ(presses(), 0);
}

TEST_F(SyntheticInput, ClicksGoToTheHidTapOrToOneProcess) {
  loadWorld(singleApplicationWorld(Json::array()));
  EXPECT_TRUE(clickScreenPointForPid({10, 20}, 0));
  EXPECT_TRUE(clickScreenPointForPid({10, 20}, 101));
  EXPECT_TRUE(clickScreenPoint({30, 40}));
  Json expected = click(10, 20);
  for (const Json& event : click(10, 20, 101)) expected.push_back(event);
  for (const Json& event : click(30, 40)) expected.push_back(event);
  EXPECT_EQ(simulated::eventLog(), expected);
}

TEST_F(SyntheticInput, AFailedEventCreationPostsNothing) {
  loadWorld(singleApplicationWorld(Json::array()));
  for (const auto& post : std::vector<std::function<bool()>>{
           [] { return hoverAndClickScreenPoint({1, 1}); }, [] { return clickScreenPoint({1, 1}); },
           [] { return postKeyboardShortcut(kVirtualKeyS, kShiftCommandFlags, 101); }}) {
    ASSERT_TRUE(simulated::injectFault(R"({"eventCreationFailures": 1})"));
    EXPECT_FALSE(post());
    EXPECT_EQ(simulated::eventLog(), Json::array());
  }
}

TEST_F(SyntheticInput, ClicksAndKeyChordsTriggerTheTargetsReactions) {
  Json world = singleApplicationWorld(
      {{{"id", "button"}, {"role", "AXButton"}, {"title", "共享屏幕"}, {"frame", {100, 200, 80, 30}}},
       {{"id", "status"}, {"role", "AXStaticText"}, {"value", ""}}});
  const auto setStatus = [](const char* text) {
    return Json::array({{{"set", {{"element", "status"}, {"attribute", "AXValue"}, {"value", text}}}}});
  };
  world["reactions"] = {{{"on", {{"click", "button"}}}, {"do", setStatus("clicked")}},
                        {{"on", {{"key", {{"keyCode", 1}, {"flags", 0x120000}, {"pid", 101}}}}},
                         {"do", setStatus("chord")}}};
  loadWorld(world);
  const auto status = [] { return simulated::elementState("status")["attributes"]["AXValue"]; };

  EXPECT_TRUE(clickScreenPoint({20, 20}));  // outside the button
  EXPECT_EQ(status(), "");
  EXPECT_TRUE(clickScreenPointForPid({140, 215}, 101));
  EXPECT_EQ(status(), "clicked");

  EXPECT_TRUE(postKeyboardShortcut(kVirtualKeyS, kShiftCommandFlags, 101));
  EXPECT_EQ(status(), "chord");
  const Json keys = simulated::eventLog();
  ASSERT_EQ(keys.size(), 6u);  // two clicks, then the chord
  EXPECT_EQ(keys[4], (Json{{"kind", "keyboard"}, {"keyCode", 1}, {"keyDown", true},
                           {"flags", 0x120000}, {"pid", 101}}));
  EXPECT_EQ(keys[5]["keyDown"], false);
  EXPECT_EQ(keys[5]["flags"], 0x120000);
}

TEST_F(SyntheticInput, PressWindowMenuItemOpensTheWindowMenuFirst) {
  Json world = singleApplicationWorld(
      {{{"role", "AXMenuBar"},
        {"children",
         {{{"id", "other-menu"}, {"role", "AXMenuBarItem"}, {"title", "窗口 "}, {"actions", {"AXPress"}}},
          {{"id", "window-menu"}, {"role", "AXMenuBarItem"}, {"title", "窗口"}, {"actions", {"AXPress"}},
           {"children", {{{"role", "AXMenu"}, {"children", {{{"id", "item"}, {"role", "AXMenuItem"},
                                                             {"title", "腾讯会议"},
                                                             {"actions", {"AXPress"}}}}}}}}}}}}});
  loadWorld(world);
  const auto pressed = [] {
    std::vector<std::string> names;
    for (const Json& call : simulated::callLog())
      if (call["call"] == "performAction") names.push_back(call["element"]);
    return names;
  };
  EXPECT_TRUE(pressWindowMenuItem(element("app"), "腾讯会议"));
  EXPECT_EQ(pressed(), (std::vector<std::string>{"window-menu", "item"}));
  simulated::clearRecords();
  EXPECT_FALSE(pressWindowMenuItem(element("app"), "不存在"));
  EXPECT_EQ(pressed(), std::vector<std::string>{"window-menu"});
}

}  // namespace
