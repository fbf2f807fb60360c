// The simulated desktop itself: fixtures, reactions, faults, latency, records, concurrency.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "platform/simulated/control.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class SimulatedDesktop : public ::testing::Test {
 protected:
  // Each test starts from the same fixture. A failed load is a fatal failure in SetUp, so the test
  // body does not run on an empty desktop.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(simulated::loadWorldFile(TARNIX_ADDON_FIXTURES_DIR "/desktop_world.json", &error))
        << error;
  }
  void TearDown() override { simulated::reset(); }

  // Gives a new handle on every call. Keep the returned handle where a test depends on its own
  // messaging timeout or on its surviving a change.
  static AxElement element(const char* id) { return simulated::element(id); }

  // Anything that is not an array gives an empty list, so a failed read looks the same as no
  // elements. Callers that care check the error of the read themselves.
  static std::vector<std::string> ids(const AxValue& value) {
    std::vector<std::string> result;
    if (const auto* array = value.get<AxArray>())
      for (const AxValue& item : *array) result.push_back(simulated::elementId(elementOf(item)));
    return result;
  }

  static std::vector<std::string> windowsOf(ProcessId pid) {
    AxValue windows;
    EXPECT_EQ(platform::copyAttributeValue(platform::createApplicationElement(pid), "AXWindows",
                                           windows),
              kAXErrorSuccess);
    return ids(windows);
  }

  // The error of the read is dropped: a missing or non-text title comes back as an empty string.
  static std::string title(const char* id) {
    AxValue value;
    platform::copyAttributeValue(element(id), "AXTitle", value);
    const auto* text = value.get<std::string>();
    return text ? *text : "";
  }

  // One click is a press and a release, so it adds two entries to the event log. With a pid the
  // events go to that process; without one they enter through the HID tap and the desktop decides
  // who receives them.
  static void click(AxPoint point, std::optional<ProcessId> pid) {
    for (int type : {kCGEventLeftMouseDown, kCGEventLeftMouseUp}) {
      InputEvent event = platform::createMouseEvent(type, point, kCGMouseButtonLeft);
      platform::setEventIntegerField(event, kCGMouseEventClickState, 1);
      if (pid) platform::postEventToPid(*pid, event);
      else platform::postEvent(kCGHIDEventTap, event);
    }
  }

  // Sends the key down and then up with the same modifier flags on both, which makes two log
  // entries per chord.
  static void keyChord(std::uint16_t keyCode, std::uint64_t flags, std::optional<ProcessId> pid) {
    for (bool down : {true, false}) {
      InputEvent event = platform::createKeyboardEvent(keyCode, down);
      platform::setEventFlags(event, flags);
      if (pid) platform::postEventToPid(*pid, event);
      else platform::postEvent(kCGHIDEventTap, event);
    }
  }
};

// Stands outside the fixture because every case loads its own worlds. The last rejected load
// leaves the desktop empty, so nothing remains to reset.
TEST(SimulatedWorld, MalformedWorldsAreRejectedAndLeaveAnEmptyDesktop) {
  struct Case {
    const char* world;
    const char* message;
  };
  // Each message is a fragment looked for in the full error, so the wording around it may change
  // but the offending key, id or pid must still be named.
  const Case cases[] = {
      {R"({"applications": [{"pid": 1, "element": {"titel": "x"}}]})", "unknown key \"titel\""},
      {R"({"applications": [{"pid": 1, "element": {"children": [{"id": "a"}, {"id": "a"}]}}]})",
       "duplicate element id \"a\""},
      {R"({"applications": [{"pid": 1, "element": {"value": {"type": "element", "ref": "nowhere"}}}]})",
       "unknown element \"nowhere\""},
      {R"({"applications": [{"pid": 1}, {"pid": 1}]})", "duplicate application pid 1"},
      {R"({"applications": [{"pid": 1, "element": {"value": {"type": "point", "x": 1}}}]})",
       "\"y\" must be a number"},
      {R"({"reactions": [{"on": {"hover": "x"}, "do": []}]})", "unknown trigger \"hover\""},
      {R"({"reactions": [{"on": {"press": "x"}, "do": [{"explode": 1}]}]})", "unknown change \"explode\""},
      {R"({"frontmost": 5})", "\"frontmost\" names no application"},
      {R"([1, 2])", "world must be an object"},
      {R"({"applications": )", "not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.world);
    // A valid world is loaded first. The empty application list at the end then shows that a
    // rejected load clears the old world instead of keeping it or loading half of the new one.
    ASSERT_TRUE(simulated::loadWorld(R"({"applications": [{"pid": 9}]})"));
    std::string error;
    EXPECT_FALSE(simulated::loadWorld(c.world, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_TRUE(platform::runningApplications().empty());
  }
}

TEST_F(SimulatedDesktop, WorkspaceScreensAndWindowServerComeFromTheFixture) {
  const std::vector<RunningApplication> running = platform::runningApplications();
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(running[0].pid, 101);
  // A quarter of a second is exact in binary floating point, so comparing for equality is sound
  // here.
  EXPECT_EQ(running[0].launchDate, 1700000000.25);
  EXPECT_TRUE(running[0].active);
  EXPECT_EQ(running[1].localizedName, "腾讯会议");
  EXPECT_EQ(running[1].bundlePath, "/Applications/TencentMeeting.app");
  // A launch date that is absent reads as no value, not as zero.
  EXPECT_FALSE(running[1].launchDate);
  EXPECT_FALSE(running[1].active);

  EXPECT_EQ(platform::runningApplicationsWithBundleIdentifier("com.tencent.meeting").size(), 1u);
  EXPECT_EQ(platform::urlForApplicationWithBundleIdentifier("com.apple.Safari"),
            "/Applications/Safari.app");
  EXPECT_EQ(platform::bundleShortVersionString("/Applications/TencentMeeting.app"), "3.20.1");
  // The path is known to the lookup above, yet it has no version. The two answers are independent,
  // and a missing version is an empty result.
  EXPECT_FALSE(platform::bundleShortVersionString("/Applications/Safari.app"));

  const std::vector<ScreenInfo> screens = platform::screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].visibleFrame, (AxRect{{0, 80}, {1440, 795}}));
  // Unlike the first screen, whose visible frame is a rectangle of its own, this one is visible
  // over its whole frame.
  EXPECT_EQ(screens[1].visibleFrame, screens[1].frame);

  const std::vector<WindowServerWindow> windows = platform::windowServerWindows();
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[1].name, "腾讯会议");
  // Window entries may lack bounds, so readers must test for them before use.
  EXPECT_FALSE(windows[2].bounds);
  EXPECT_EQ(windows[2].layer, 3);
  EXPECT_EQ(platform::operatingSystemMajorVersion(), 14);
}

TEST_F(SimulatedDesktop, PressReactionAppliesAfterItsDelayAndOnlyOnce) {
  EXPECT_EQ(windowsOf(202), (std::vector<std::string>{"home"}));
  ASSERT_EQ(platform::performAction(element("join"), "AXPress"), kAXErrorSuccess);
  // Read at once after the press, while the reaction's delay is still running. The action reports
  // success before its effect can be seen.
  EXPECT_EQ(windowsOf(202), (std::vector<std::string>{"home"}));
  // Must outlast the delay given in the fixture; if that delay grows, this wait has to grow with
  // it.
  std::this_thread::sleep_for(110ms);
  EXPECT_EQ(windowsOf(202), (std::vector<std::string>{"home", "join-dialog"}));
  // The new window shows up in the window server list too, which held three entries at the start.
  EXPECT_EQ(platform::windowServerWindows().size(), 4u);

  // The button still accepts the press, but the reaction is spent, so after the same wait the
  // application still has two windows.
  ASSERT_EQ(platform::performAction(element("join"), "AXPress"), kAXErrorSuccess);
  std::this_thread::sleep_for(110ms);
  EXPECT_EQ(windowsOf(202).size(), 2u);
  EXPECT_EQ(platform::performAction(element("share"), "AXPress"), kAXErrorActionUnsupported);
  // A delayed change runs after the press has returned, so the list of errors kept by the desktop
  // is checked as well.
  EXPECT_EQ(simulated::desktopState()["errors"], Json::array());
}

TEST_F(SimulatedDesktop, ClickReactsOnlyInsideTheFrameOfTheAddressedProcess) {
  click({255, 360}, 101);  // inside, but sent to another process
  click({245, 360}, std::nullopt);  // outside
  EXPECT_EQ(title("share"), "共享屏幕");
  // The only click of the three that is both inside the frame and delivered to process 202. The
  // first had the wrong process and the second lay 10 points further left than the first.
  click({309, 394}, 202);
  EXPECT_EQ(title("share"), "停止共享");

  const Json log = simulated::eventLog();
  // Three clicks with two events each. Entries 0 and 1 went to pid 101, 2 and 3 through the tap,
  // and 4 and 5 to pid 202, so entry 4 is the press of the last click. Events that caused no
  // reaction are logged too.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[4], (Json{{"kind", "mouse"}, {"type", 1}, {"x", 309.0}, {"y", 394.0},
                          {"button", 0}, {"clickState", 1}, {"flags", 0}, {"pid", 202}}));
  // An event posted without a pid records its tap instead.
  EXPECT_EQ(log[3]["tap"], "hid");
}

TEST_F(SimulatedDesktop, KeyChordReachesTheProcessItWasSentToOrTheFrontmostOne) {
  const std::uint64_t shiftCommand = kCGEventFlagMaskShift | kCGEventFlagMaskCommand;
  // Three chords that must each miss for a different reason: the wrong process, a missing Shift
  // flag, and no address while another application is frontmost.
  keyChord(1, shiftCommand, 101);
  keyChord(1, kCGEventFlagMaskCommand, 202);
  keyChord(1, shiftCommand, std::nullopt);  // Safari is frontmost
  EXPECT_EQ(windowsOf(202).size(), 1u);
  keyChord(1, shiftCommand, 202);
  EXPECT_EQ(windowsOf(202).size(), 2u);
  // Reloading restores the single window and starts an empty event log, so the steps below count
  // from a known state.
  ASSERT_TRUE(simulated::loadWorldFile(TARNIX_ADDON_FIXTURES_DIR "/desktop_world.json"));
  // Brings process 202 to the front, so the chords without a pid now reach it.
  ASSERT_EQ(platform::activateApplicationWithOptions(202, 1), true);
  keyChord(1, shiftCommand, std::nullopt);
  keyChord(1, shiftCommand, std::nullopt);
  // One window at the start plus one for each chord. Unlike the press on "join", this reaction is
  // not used up by its first run.
  EXPECT_EQ(windowsOf(202).size(), 3u);
  // Entry 0 is the first chord after the reload; the chord to pid 101 from the start of the test
  // is no longer in the log.
  EXPECT_EQ(simulated::eventLog()[0], (Json{{"kind", "keyboard"}, {"keyCode", 1}, {"keyDown", true},
                                            {"flags", shiftCommand}, {"tap", "hid"}}));
}

TEST_F(SimulatedDesktop, SetAttributeNeedsSettableAndFiresItsReaction) {
  // Starts as true so that the false below must have been written by the call.
  bool settable = true;
  EXPECT_EQ(platform::isAttributeSettable(element("home"), "AXTitle", settable), kAXErrorSuccess);
  EXPECT_FALSE(settable);
  // An attribute the element does not have is an error, which differs from a present attribute
  // that answers "not settable".
  EXPECT_EQ(platform::isAttributeSettable(element("home"), "AXNothing", settable),
            kAXErrorAttributeUnsupported);
  // Writing to an attribute that exists but is not settable is refused with the same error as an
  // unknown one.
  EXPECT_EQ(platform::setAttributeValue(element("home"), "AXTitle", "x"),
            kAXErrorAttributeUnsupported);

  // Entry 1 of the window server list is the window behind "home". Setting the attribute first to
  // false and then to true shows that its on-screen state follows in both directions.
  EXPECT_EQ(platform::setAttributeValue(element("home"), "AXMinimized", false), kAXErrorSuccess);
  EXPECT_EQ(platform::windowServerWindows()[1].onScreen, true);
  EXPECT_EQ(platform::setAttributeValue(element("home"), "AXMinimized", true), kAXErrorSuccess);
  EXPECT_EQ(platform::windowServerWindows()[1].onScreen, false);
  EXPECT_EQ(simulated::elementState("home")["attributes"]["AXMinimized"], true);

  // Element values are stored as elements of the world.
  AxValue focused;
  ASSERT_EQ(platform::setAttributeValue(element("meeting"), "AXFocusedWindow", element("toolbar")),
            kAXErrorSuccess);
  ASSERT_EQ(platform::copyAttributeValue(element("meeting"), "AXFocusedWindow", focused),
            kAXErrorSuccess);
  // The value comes back as another handle to the same element, so the comparison relies on
  // element equality and not on the handle's address.
  EXPECT_EQ(elementOf(focused), element("toolbar"));
}

TEST_F(SimulatedDesktop, HandlesAreDistinctObjectsWithPlatformEquality) {
  const AxElement first = element("home");
  const AxElement second = element("home");
  // Two lookups give two handle objects, yet they compare equal and hash alike. Code that keyed on
  // the address would take one element for two.
  EXPECT_NE(elementHandleAddress(first), elementHandleAddress(second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(platform::elementHash(first), platform::elementHash(second));
  EXPECT_NE(first, element("join"));

  AxValue parent;
  ASSERT_EQ(platform::copyAttributeValue(first, "AXParent", parent), kAXErrorSuccess);
  // The parent of a top-level window is the application element, equal to one created from the pid
  // alone.
  EXPECT_EQ(elementOf(parent), platform::createApplicationElement(202));
  EXPECT_NE(elementOf(parent), platform::createApplicationElement(101));
  ProcessId pid = 0;
  EXPECT_EQ(platform::getElementPid(first, pid), kAXErrorSuccess);
  EXPECT_EQ(pid, 202);
  // The system-wide element belongs to no process, so asking for its pid is an error.
  EXPECT_EQ(platform::getElementPid(platform::createSystemWideElement(), pid),
            kAXErrorIllegalArgument);
}

TEST_F(SimulatedDesktop, FaultsCountDownAndInvalidElementsStayInvalid) {
  // The count covers only reads of AXRole: the title read between them neither fails nor uses one
  // up, and the third read of the role succeeds.
  ASSERT_TRUE(simulated::injectFault(
      R"({"element": "join", "attribute": "AXRole", "error": -25204, "count": 2})"));
  // A count of -1 does not run down, so all three presses below fail.
  ASSERT_TRUE(simulated::injectFault(
      R"({"element": "join", "action": "AXPress", "error": -25200, "count": -1})"));
  AxValue value;
  EXPECT_EQ(platform::copyAttributeValue(element("join"), "AXRole", value), kAXErrorCannotComplete);
  EXPECT_EQ(platform::copyAttributeValue(element("join"), "AXTitle", value), kAXErrorSuccess);
  EXPECT_EQ(platform::copyAttributeValue(element("join"), "AXRole", value), kAXErrorCannotComplete);
  EXPECT_EQ(platform::copyAttributeValue(element("join"), "AXRole", value), kAXErrorSuccess);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(platform::performAction(element("join"), "AXPress"), kAXErrorFailure);

  // Taken before the element is invalidated, to show that a handle already held goes bad as well.
  const AxElement toolbar = element("toolbar");
  ASSERT_TRUE(simulated::injectFault(R"({"invalidate": "toolbar"})"));
  EXPECT_EQ(platform::copyAttributeValue(toolbar, "AXRole", value), kAXErrorInvalidUIElement);
  // Invalidating the toolbar takes "share" down with it, although the fault names only the
  // toolbar.
  EXPECT_EQ(platform::copyAttributeValue(element("share"), "AXRole", value), kAXErrorInvalidUIElement);

  ASSERT_TRUE(simulated::injectFault(R"({"accessError": -25211, "pid": 101})"));
  // The access error applies to a whole process, so it reaches an element that the fault did not
  // mention.
  EXPECT_EQ(platform::copyAttributeValue(element("page"), "AXRole", value), -25211);
  // Creating an application element for an unknown pid raises no error by itself; the failure
  // appears at the first read.
  EXPECT_EQ(platform::copyAttributeValue(platform::createApplicationElement(999), "AXRole", value),
            kAXErrorInvalidUIElement);

  ASSERT_TRUE(simulated::injectFault(R"({"eventCreationFailures": 1})"));
  // The single failure is spent on this event, so the next creation works. A failed creation gives
  // an empty event that callers must test for.
  EXPECT_FALSE(platform::createKeyboardEvent(1, true));
  EXPECT_TRUE(platform::createKeyboardEvent(1, true));
}

TEST_F(SimulatedDesktop, LatencyIsBoundedByTheHandlesMessagingTimeoutAndATimedOutCallDoesNothing) {
  ASSERT_TRUE(simulated::setLatency(R"({"pid": 202, "latencyMs": 300})"));
  const AxElement home = element("home");
  // 50 ms against a latency of 300 ms, so the call has to be cut off by the timeout.
  ASSERT_EQ(platform::setMessagingTimeout(home, 0.05f), kAXErrorSuccess);
  auto start = Clock::now();
  EXPECT_EQ(platform::setAttributeValue(home, "AXMinimized", true), kAXErrorCannotComplete);
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(took, 0.049);
  // Below the 300 ms latency, so passing proves that the call did not wait for the full delay. The
  // lower bound allows 1 ms of rounding.
  EXPECT_LT(took, 0.2);
  // The write that timed out has not been applied: the attribute still holds its old value.
  EXPECT_EQ(simulated::elementState("home")["attributes"]["AXMinimized"], false);

  // Another handle to the same element still uses the global timeout.
  ASSERT_EQ(platform::setMessagingTimeout(platform::createSystemWideElement(), 0.1f), kAXErrorSuccess);
  AxValue value;
  start = Clock::now();
  // A fresh handle without a timeout of its own takes the 0.1 s set on the system-wide element,
  // not the 0.05 s set on `home`.
  EXPECT_EQ(platform::copyAttributeValue(element("home"), "AXTitle", value), kAXErrorCannotComplete);
  took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(took, 0.099);
  EXPECT_LT(took, 0.25);

  // An element's own latency wins over its application's.
  ASSERT_TRUE(simulated::setLatency(R"({"element": "join", "latencyMs": 20})"));
  start = Clock::now();
  // Success is the proof: with the application's 300 ms the read would exceed the 0.1 s timeout,
  // while the element's own 20 ms fits.
  EXPECT_EQ(platform::copyAttributeValue(element("join"), "AXTitle", value), kAXErrorSuccess);
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - start).count(), 0.019);
  const Json last = simulated::callLog().back();
  EXPECT_EQ(last["call"], "copyAttributeValue");
  EXPECT_EQ(last["element"], "join");
  EXPECT_EQ(last["name"], "AXTitle");
  // The log records the timeout in force for the call, here the global one. It is compared as a
  // float because that is how it was set.
  EXPECT_FLOAT_EQ(last["timeout"].get<float>(), 0.1f);
}

TEST_F(SimulatedDesktop, HitTestFindsTheDeepestElementOfTheApplication) {
  AxElement hit;
  // The point lies within both the toolbar and "share", and the deeper element is returned. At x
  // 205 only the toolbar is left.
  ASSERT_EQ(platform::copyElementAtPosition(platform::createApplicationElement(202), 260, 360, hit),
            kAXErrorSuccess);
  EXPECT_EQ(simulated::elementId(hit), "share");
  ASSERT_EQ(platform::copyElementAtPosition(platform::createApplicationElement(202), 205, 360, hit),
            kAXErrorSuccess);
  EXPECT_EQ(simulated::elementId(hit), "toolbar");
  EXPECT_EQ(platform::copyElementAtPosition(platform::createApplicationElement(202), 10, 10, hit),
            kAXErrorNoValue);
  // `hit` still held the toolbar from the call before, so a miss must clear it and not leave a
  // stale element behind.
  EXPECT_FALSE(hit);
  // Asked of the system-wide element, the search is not tied to process 202 and finds an element
  // of the other application.
  ASSERT_EQ(platform::copyElementAtPosition(platform::createSystemWideElement(), 10, 100, hit),
            kAXErrorSuccess);
  EXPECT_EQ(simulated::elementId(hit), "page");
}

TEST_F(SimulatedDesktop, ActivationRequestsFollowTheApplicationsAnswer) {
  const AxElement systemWide = platform::createSystemWideElement();
  // Writing the focused application through the system-wide element is also a request to activate
  // it, so process 202 becomes frontmost.
  ASSERT_EQ(platform::setAttributeValue(systemWide, "AXFocusedApplication",
                                        platform::createApplicationElement(202)),
            kAXErrorSuccess);
  EXPECT_EQ(platform::frontmostApplication()->pid, 202);
  AxValue focused;
  ASSERT_EQ(platform::copyAttributeValue(systemWide, "AXFocusedApplication", focused),
            kAXErrorSuccess);
  EXPECT_EQ(simulated::elementId(elementOf(focused)), "meeting");

  // Replaces the fixture with two applications that handle activation differently: "refuse"
  // answers no, while "ignore" answers yes and does nothing.
  ASSERT_TRUE(simulated::loadWorld(R"({"applications": [
      {"pid": 1, "activation": "refuse"}, {"pid": 2, "activation": "ignore", "hidden": true}],
      "frontmost": 1, "osMajorVersion": 13})"));
  EXPECT_FALSE(platform::activateApplicationWithOptions(1, 1));
  EXPECT_TRUE(platform::activateApplicationWithOptions(2, 1));
  EXPECT_FALSE(platform::activateApplicationFromApplication(2, 1, 1));
  EXPECT_TRUE(platform::unhideApplication(2));
  // Unhiding takes effect even in an application that ignores activation.
  EXPECT_FALSE(platform::runningApplicationWithPid(2)->hidden);
  ProcessSerialNumber psn;
  ASSERT_EQ(platform::getProcessForPid(2, psn), 0);
  EXPECT_EQ(platform::setFrontProcessWithOptions(psn, 3), 0);
  // Two requests for process 2 reported success, yet process 1 is still in front. A caller has to
  // read the frontmost application instead of relying on the return value.
  EXPECT_EQ(platform::frontmostApplication()->pid, 1);
  // No process has pid 3, so the lookup returns an error code in place of the 0 seen for pid 2.
  EXPECT_EQ(platform::getProcessForPid(3, psn), -600);
}

TEST_F(SimulatedDesktop, ScrollAndQuitChangeTheTree) {
  // A scroll goes to the window under the pointer, not to the location it carries: with the
  // pointer still at the top-left corner it reaches nothing, after a move there it scrolls.
  InputEvent scroll = platform::createScrollWheelEvent(kCGScrollEventUnitPixel, -220);
  platform::setEventLocation(scroll, {500, 400});
  // True while the window still has a child. The fixture's reaction to the scroll is expected to
  // remove it.
  const auto pageShows = [] {
    AxValue children;
    EXPECT_EQ(platform::copyAttributeValue(element("safari-window"), "AXChildren", children),
              kAXErrorSuccess);
    return !ids(children).empty();
  };
  platform::postEvent(kCGHIDEventTap, scroll);
  EXPECT_TRUE(pageShows());
  // The scroll is recorded although it reached nothing, with a null hit.
  EXPECT_EQ(simulated::inputLog()[0]["hit"], nullptr);
  // Moving the pointer is what aims the scroll. The same scroll event is posted again afterwards,
  // unchanged.
  platform::postEvent(kCGHIDEventTap,
                      platform::createMouseEvent(kCGEventMouseMoved, {500, 400}, kCGMouseButtonLeft));
  platform::postEvent(kCGHIDEventTap, scroll);
  EXPECT_FALSE(pageShows());
  // Entry 0 is the first scroll, 1 the move and 2 the second scroll. The wheel delta keeps its
  // sign.
  EXPECT_EQ(simulated::eventLog()[2]["wheel1"], -220);
  EXPECT_EQ(simulated::inputLog()[2]["hit"]["element"], "page");

  // A second world in which pressing the application element makes its own process quit.
  ASSERT_TRUE(simulated::loadWorld(R"({"applications": [{"pid": 1, "element": {"id": "a",
      "actions": ["AXPress"]}}, {"pid": 2}], "frontmost": 1,
      "windowServer": [{"number": 5, "ownerPid": 1}, {"number": 6, "ownerPid": 2}],
      "reactions": [{"on": {"press": "a"}, "do": [{"quit": 1}]}]})"));
  // Created before the process quits, so that the last check can use a handle that outlived its
  // application.
  const AxElement app = platform::createApplicationElement(1);
  ASSERT_EQ(platform::performAction(app, "AXPress"), kAXErrorSuccess);
  EXPECT_FALSE(platform::runningApplicationWithPid(1));
  // No application moves up to the front when the frontmost one quits, even though process 2 is
  // still running.
  EXPECT_FALSE(platform::frontmostApplication());
  // Window 5 went with its owner, leaving only window 6 of process 2.
  EXPECT_EQ(platform::windowServerWindows().size(), 1u);
  std::vector<std::string> actions;
  EXPECT_EQ(platform::copyActionNames(app, actions), kAXErrorInvalidUIElement);
}

TEST_F(SimulatedDesktop, ConcurrentCallsAreCountedExactly) {
  // "repeat" keeps the reaction alive, so every press adds one child and the final tree shows how
  // many were handled.
  ASSERT_TRUE(simulated::loadWorld(R"({"applications": [{"pid": 1, "element": {"id": "root",
      "actions": ["AXPress"], "children": [{"id": "kept", "title": "x"}]}}],
      "reactions": [{"on": {"press": "root"}, "repeat": true,
                     "do": [{"addElement": {"parent": "root", "element": {"title": "added"}}}]}]})"));
  constexpr int kThreads = 4;
  constexpr int kRounds = 250;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // The lambda captures locals by reference, which holds only because every thread is joined
    // before they go out of scope.
    threads.emplace_back([&] {
      const AxElement root = simulated::element("root");
      for (int i = 0; i < kRounds; ++i) {
        AxValue value;
        if (platform::performAction(root, "AXPress") != kAXErrorSuccess) ++failures;
        // Reads the list while other threads are adding to it; the read must succeed, but its
        // length at that moment is not fixed.
        if (platform::copyAttributeValue(root, "AXChildren", value) != kAXErrorSuccess) ++failures;
      }
    });
  }
  // The totals below are final only once all threads have ended.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  const Json counts = simulated::callCounts();
  // Four threads with 250 rounds make 1000 presses and 1000 reads. A lost update in the counters
  // would show as a smaller number.
  EXPECT_EQ(counts["performAction"], kThreads * kRounds);
  EXPECT_EQ(counts["copyAttributeValue"], kThreads * kRounds);
  // The child present from the start plus the 1000 added ones make 1001, so no change was lost or
  // applied twice.
  EXPECT_EQ(simulated::elementState("root")["children"].size(), 1u + kThreads * kRounds);
}

}  // namespace
