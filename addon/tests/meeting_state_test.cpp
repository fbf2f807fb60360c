// The meeting state scan: status rules, signals, limits, the readable-client check and the home
// page, against small simulated clients and the meeting fixtures.
#include <gtest/gtest.h>

#include <chrono>

#include "meeting/state/meeting_scan.h"
#include "meeting/state/meeting_state.h"
#include "meeting_test_support.h"

namespace {

using namespace meeting_test;
using namespace std::chrono_literals;

// The client (pid 4100) with one window holding the given elements; active unless told.
Json clientWorld(Json windowChildren, bool active = true) {
  // Tests refer to the ids "client" and "window" when they inject faults or look up elements, so
  // both must stay as they are.
  Json world = {
      {"bundles", {{{"bundleId", "com.tencent.meeting"}, {"path", "/Applications/TencentMeeting.app"}}}},
      {"applications",
       {{{"pid", kClientPid},
         {"bundleId", "com.tencent.meeting"},
         {"element", {{"id", "client"},
                      {"children", {{{"id", "window"}, {"role", "AXWindow"}, {"title", "腾讯会议"},
                                     {"children", std::move(windowChildren)}}}}}}}}}};
  if (active) world["frontmost"] = kClientPid;
  return world;
}

Json labels(std::initializer_list<const char*> titles) {
  Json children = Json::array();
  for (const char* title : titles) children.push_back({{"role", "AXButton"}, {"title", title}});
  return children;
}

class MeetingState : public ::testing::Test {
 protected:
  void TearDown() override { simulated::reset(); }
};

// The signals are ranked. Sharing beats the audio prompt, and the audio prompt beats the joining
// screen. The joining screen beats the page identifier alone but yields to stronger proof: the end
// control, three controls or the floating window. With no joining screen, three controls make a
// meeting and two do not.
TEST(MeetingStatus, DecisionTable) {
  using S = TencentMeetingScanState;
  struct Case {
    const char* name;
    S state;
    bool joined;
    const char* status;
  };
  // Sets the listed members of a default state through member pointers, so a row names the flags
  // that matter and leaves the others at their defaults.
  const auto with = [](std::initializer_list<bool S::*> flags) {
    S state;
    for (bool S::*flag : flags) state.*flag = true;
    return state;
  };
  const Case cases[] = {
      {"nothing", {}, false, "waiting-for-join"},
      {"two controls", with({&S::audioControl, &S::chatControl}), false, "waiting-for-join"},
      {"three controls", with({&S::audioControl, &S::videoControl, &S::chatControl}), true,
       "in-meeting"},
      {"page identifier", with({&S::inMeetingPage}), true, "in-meeting"},
      {"joining screen", with({&S::joiningScreen}), false, "joining"},
      {"joining screen and page identifier", with({&S::joiningScreen, &S::inMeetingPage}), false,
       "joining"},
      {"joining screen and end control", with({&S::joiningScreen, &S::inMeetingPage, &S::endMeetingControl}),
       true, "in-meeting"},
      {"joining screen and three controls",
       with({&S::joiningScreen, &S::audioControl, &S::videoControl, &S::memberControl}), true,
       "in-meeting"},
      {"joining screen and floating window", with({&S::joiningScreen, &S::floatingSpeakerWindow}),
       true, "in-meeting"},
      {"audio prompt alone", with({&S::computerAudioPrompt}), true, "in-meeting-awaiting-audio"},
      {"audio prompt while joining", with({&S::computerAudioPrompt, &S::joiningScreen}), true,
       "in-meeting-awaiting-audio"},
      {"audio prompt while sharing", with({&S::computerAudioPrompt, &S::sharingIndicator}), true,
       "sharing"},
      {"sharing alone", with({&S::sharingIndicator}), true, "sharing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scanShowsTencentMeetingJoined(c.state), c.joined);
    EXPECT_EQ(tencentMeetingStatusForScan(c.state), c.status);
  }
}

TEST_F(MeetingState, NotInstalledAndNotRunning) {
  loadWorld(Json::object());
  // An empty world has neither the installed bundle nor a process. Comparing the whole dump also
  // shows that no signals, window titles or diagnostics are added when there is nothing to scan.
  EXPECT_EQ(inspectTencentMeeting().dump(),
            R"({"installed":false,"processFound":false,"status":"not-running","inMeeting":false,"sharing":false})");
}

TEST_F(MeetingState, ScannedTextsDecideStatusAndSignals) {
  struct Case {
    const char* name;
    Json children;
    const char* status;
    bool inMeeting;
    std::vector<std::string> signals;
  };
  // Signals have an order of their own: the member label precedes the share label in the window,
  // yet share-control is listed first. Those two controls fall short of the three that make a
  // meeting. The web area holds enough labels for a meeting, the end control among them, and none
  // may count, because text on a web page says nothing about the client's own controls.
  const Case cases[] = {
      {"three controls without the page identifier", labels({"静音", "开启视频", "聊天"}),
       "in-meeting", true, {"audio-control", "video-control", "chat-control"}},
      {"members with a full-width parenthesis", labels({"成员（3）", "共享屏幕"}), "waiting-for-join",
       false, {"share-control", "member-control"}},
      {"sharing indicator in upper case", {{{"role", "AXGroup"}, {"description", "SCREEN_SHARE_TRACKER"}}},
       "sharing", true, {"screen-share-tracker"}},
      {"labels inside a web area are not read",
       {{{"role", "AXWebArea"}, {"children", labels({"结束会议", "静音", "聊天", "开启视频"})}}},
       "waiting-for-join", false, {}},
      {"numbers are text", {{{"role", "AXStaticText"}, {"value", 3}, {"identifier", "FloatSpeakingWnd"}}},
       "in-meeting", true, {"float-speaking-window"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadWorld(clientWorld(c.children));
    const Json state = inspectTencentMeeting();
    EXPECT_EQ(state["status"], c.status);
    EXPECT_EQ(state["inMeeting"], c.inMeeting);
    EXPECT_EQ(state["signals"], c.signals);
    // A web area left out on purpose and a number used as a value do not count as unread parts, so
    // the snapshot stays complete in these cases.
    EXPECT_EQ(state["stateSnapshotComplete"], true);
  }
}

TEST_F(MeetingState, AWindowTitledScreenShareTrackerMeansSharing) {
  Json world = clientWorld(Json::array());
  world["applications"][0]["element"]["children"][0]["title"] = "screen_share_tracker";
  loadWorld(world);
  const Json state = inspectTencentMeeting();
  EXPECT_EQ(state["windowTitles"], Json({"screen_share_tracker"}));
  EXPECT_EQ(state["status"], "sharing");
  EXPECT_EQ(state["sharing"], true);
}

TEST_F(MeetingState, InvalidMeetingCodePromptIsAWholeVisibleStaticText) {
  struct Case {
    const char* name;
    Json element;
    bool prompt;
  };
  // The refused rows all contain the prompt's words, so they fail through the sentence around
  // them, the zero width, the missing frame or the button role.
  const Case cases[] = {
      {"whole static text", {{"role", "AXStaticText"}, {"value", "会议号无效"}, {"frame", {0, 0, 80, 16}}}, true},
      {"inside a sentence",
       {{"role", "AXStaticText"}, {"value", "提示：会议号无效，请重试"}, {"frame", {0, 0, 80, 16}}}, false},
      {"zero-sized", {{"role", "AXStaticText"}, {"value", "会议号无效"}, {"frame", {0, 0, 0, 16}}}, false},
      {"no frame", {{"role", "AXStaticText"}, {"title", "会议号无效"}}, false},
      {"not static text", {{"role", "AXButton"}, {"title", "会议号无效"}, {"frame", {0, 0, 80, 16}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadWorld(clientWorld({c.element}));
    TencentMeetingScanState state;
    // Scanning straight from the window at depth 0 lets the flag itself be checked, without the
    // status rules. A refused prompt has still been read in full, so the scan must not be marked
    // incomplete.
    scanTencentMeetingElement(element("window"), state, 0);
    EXPECT_EQ(state.invalidMeetingCodePrompt, c.prompt);
    EXPECT_FALSE(state.incomplete);
  }
}

TEST_F(MeetingState, LimitsAndUnreadablePartsMakeTheSnapshotIncomplete) {
  Json wide = Json::array();
  // Elements with nothing but a role serve to fill the count: 1597 of them with the application
  // and the window come to 1599, one below the limit, and 1598 reach 1600.
  for (int i = 0; i < 1600; ++i) wide.push_back({{"role", "AXStaticText"}});
  struct Case {
    const char* name;
    Json children;
    bool complete;
  };
  // A chain of 21 under the window ends at depth 22 and is still read; one more level is too deep.
  // Attributes are judged differently: a description that is not text makes the snapshot
  // incomplete, but a value that is not text does not, since many controls hold values of other
  // types.
  const Case cases[] = {
      // The application element and the window count too; once 1600 are counted, even the
      // window's second visit from "AXWindows" meets the limit.
      {"1599 elements", Json(std::vector<Json>(wide.begin(), wide.begin() + 1597)), true},
      {"1600 elements", Json(std::vector<Json>(wide.begin(), wide.begin() + 1598)), false},
      {"depth 22", {nestedChain(21, "deep")}, true},
      {"depth 23", {nestedChain(22, "deep")}, false},
      {"a child that is not an element",
       {{{"role", "AXGroup"}, {"attributes", {{"AXChildren", {"text"}}}}}}, false},
      {"an element without a role", {{{"title", "x"}, {"attributes", {{"AXRole", nullptr}}}}}, false},
      {"a description that is not text", {{{"role", "AXGroup"}, {"description", true}}}, false},
      {"a value that is not text", {{{"role", "AXGroup"}, {"value", true}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadWorld(clientWorld(c.children));
    EXPECT_EQ(inspectTencentMeeting()["stateSnapshotComplete"], c.complete);
  }
}

TEST_F(MeetingState, ReadableClientCheck) {
  struct Case {
    const char* name;
    Json fault;  // applied to the client before the read
    int attempts;
    bool recovered;
    std::optional<AXError> error;
    const char* stage;
    std::chrono::milliseconds minimum, maximum;
  };
  // Of these errors only -25204 is tried again, up to three attempts with about 200 ms between
  // them: two waits give the 400 ms minimum, one wait the 200 ms of the recovered row. The fault
  // on the whole pid lasts through the attempts, while the one on "AXRole" is used up by the first
  // read. The other errors end the check at once.
  const Case cases[] = {
      {"no permission", {{"accessError", -25211}, {"pid", kClientPid}}, 1, false, -25211,
       "copy-attribute", 0ms, 300ms},
      {"not answering", {{"accessError", -25204}, {"pid", kClientPid}}, 3, false, -25204,
       "copy-attribute", 400ms, 900ms},
      {"answering on the second attempt", {{"element", "client"}, {"attribute", "AXRole"}, {"error", -25204}},
       2, true, std::nullopt, "copy-attribute", 200ms, 700ms},
      {"not an application", {{"element", "client"}, {"attribute", "AXRole"}, {"error", -25205}}, 1,
       false, -25205, "copy-attribute", 0ms, 300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadWorld(clientWorld(labels({"静音"})));
    ASSERT_TRUE(simulated::injectFault(c.fault.dump()));
    // Five seconds is well above the largest maximum in the table, so the measured time comes from
    // the check and not from the operation's deadline.
    OperationScope operation(5s);
    const auto start = NativeClock::now();
    const Json state = inspectTencentMeeting();
    const auto elapsed = NativeClock::now() - start;
    const Json& diagnostics = state["stateReadDiagnostics"];
    EXPECT_EQ(diagnostics["attribute"], "AXRole");
    EXPECT_EQ(diagnostics["pid"], kClientPid);
    EXPECT_EQ(diagnostics["attempts"], c.attempts);
    EXPECT_EQ(diagnostics["recovered"], c.recovered);
    EXPECT_EQ(diagnostics["stage"], c.stage);
    EXPECT_GE(elapsed, c.minimum);
    EXPECT_LT(elapsed, c.maximum);
    const double elapsedMs = std::chrono::duration<double, std::milli>(elapsed).count();
    // The diagnostics time the check alone: within the whole scan, and at least its waits.
    EXPECT_LE(diagnostics["elapsedMs"].get<double>(), elapsedMs + 1);
    EXPECT_GE(diagnostics["elapsedMs"].get<double>(),
              (std::chrono::duration<double, std::milli>(c.minimum).count()));
    if (c.error) {
      EXPECT_EQ(state["status"], "error");
      EXPECT_EQ(state["accessibilityError"], *c.error);
      EXPECT_EQ(diagnostics["lastError"], *c.error);
      EXPECT_EQ(diagnostics["firstError"], *c.error);
      // The check comes before the windows are read, so a failed one leaves no titles in the
      // result.
      EXPECT_FALSE(state.contains("windowTitles"));
    } else {
      EXPECT_EQ(state["status"], "waiting-for-join");
      EXPECT_EQ(diagnostics["lastError"], 0);
      // The first error is kept after the recovery, so the result still shows why a second attempt
      // was needed.
      EXPECT_EQ(diagnostics["firstError"], -25204);
    }
  }
}

TEST_F(MeetingState, ReadableClientCheckWrongRoleAndNestedBudget) {
  Json world = clientWorld(Json::array());
  // The role is read without an error here, but its value is wrong: that is refused with -25200
  // under a stage of its own, and not tried again.
  world["applications"][0]["element"]["role"] = "AXWindow";
  loadWorld(world);
  Json state = inspectTencentMeeting();
  EXPECT_EQ(state["accessibilityError"], -25200);
  EXPECT_EQ(state["stateReadDiagnostics"]["stage"], "validate-root-role");
  EXPECT_EQ(state["stateReadDiagnostics"]["attempts"], 1);

  // A hung client: the three attempts end with the nested second, the operation carries on.
  loadWorld(clientWorld(Json::array()));
  ASSERT_TRUE(simulated::setLatency(R"({"pid": 4100, "hung": true})"));
  OperationScope operation(5s);
  const auto start = NativeClock::now();
  state = inspectTencentMeeting();
  const auto elapsed = NativeClock::now() - start;
  // The bound sits 10 ms below the nested second to allow for timer tolerance. Unlike a client
  // that fails quickly, a hung one uses up the time itself, so the stage is execution-stopped and
  // not copy-attribute.
  EXPECT_GE(elapsed, 990ms);
  EXPECT_LT(elapsed, 1400ms);
  // The operation has five seconds and must outlive the check's own second; a stop that reached it
  // would end the work that follows as well.
  EXPECT_FALSE(nativeWorkStopped());
  EXPECT_EQ(state["status"], "error");
  EXPECT_EQ(state["accessibilityError"], -25204);
  EXPECT_EQ(state["stateReadDiagnostics"]["attempts"], 3);
  EXPECT_EQ(state["stateReadDiagnostics"]["stage"], "execution-stopped");
}

TEST_F(MeetingState, HomePageOnlyWhenFocusedAndActive) {
  struct Case {
    const char* name;
    Json changes;
    bool homePageOpen;
  };
  // The home page is reported only on firm evidence: the client in front, no joining text and a
  // page read in full. A help attribute set to true is not text, so that page counts as partly
  // unread and is not reported as open.
  const Case cases[] = {
      {"focused and active", Json::array(), true},
      {"inactive", {{{"frontmost", nullptr}}}, false},
      {"joining over the home page",
       {{{"addElement", {{"parent", "home-page"}, {"element", {{"role", "AXStaticText"}, {"value", "正在进入会议"}}}}}}},
       false},
      {"something unreadable on the page",
       {{{"addElement", {{"parent", "home-page"}, {"element", {{"role", "AXGroup"}, {"help", true}}}}}}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadMeetingFixture("home");
    applyChanges(c.changes);
    const Json state = inspectTencentMeeting();
    EXPECT_EQ(state["homePageOpen"], c.homePageOpen);
    // The signal and the flag must agree: "home-screen" is listed exactly when homePageOpen is
    // expected.
    EXPECT_EQ(state["signals"].dump().find("home-screen") != std::string::npos, c.homePageOpen);
  }
}

}  // namespace
