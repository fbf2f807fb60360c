// Meeting identity: session id, meeting code from the details panel or the in-meeting windows,
// and the invalid-code report, on the meeting fixtures with small changes applied.
#include <gtest/gtest.h>

#include "meeting/state/meeting_details_panel.h"
#include "meeting/state/meeting_identity.h"
#include "meeting/state/meeting_state.h"
#include "meeting_test_support.h"
#include "platform/desktop_api.h"

namespace {

using namespace meeting_test;

// Builds the change that overwrites one attribute of an element already in the loaded fixture,
// named by its id. Besides texts, the tables pass "AXTitle" for a dialog's title and "AXSize" with
// a typed size object.
Json setValue(const char* element, Json value, const char* attribute = "AXValue") {
  return {{"set", {{"element", element}, {"attribute", attribute}, {"value", std::move(value)}}}};
}

// Bounds are x, y, width and height. An update passes the number of the entry it changes, 812 for
// the main window, while an added window takes a number of its own.
Json serverWindow(std::int64_t number, ProcessId pid, Json bounds, int layer = 0) {
  return {{"number", number}, {"ownerPid", pid}, {"layer", layer}, {"bounds", std::move(bounds)}};
}

// A second in-meeting window showing its own code.
Json secondInMeetingWindow(const char* code) {
  // The group's identifier marks an in-meeting page, so the client then has two of them. An empty
  // code serves a test that needs the second window but no second code.
  return {{"addElement",
           {{"parent", "meeting-app"},
            {"element",
             {{"role", "AXWindow"}, {"frame", {0, 0, 800, 600}},
              {"children", {{{"role", "AXGroup"}, {"identifier", "wemeet://page/inmeeting"},
                             {"children", {{{"role", "AXStaticText"}, {"identifier", "top.meeting_code"},
                                            {"value", code}}}}}}}}}}}};
}

class MeetingIdentity : public ::testing::Test {
 protected:
  void TearDown() override { simulated::reset(); }

  static std::optional<std::string> sessionId() {
    // A fixture that runs kClientPid must be loaded first, because the result of the pid lookup is
    // dereferenced at once.
    return copyTencentMeetingSessionId(*platform::runningApplicationWithPid(kClientPid),
                                       element("meeting-app"));
  }
};

// The main window is tied to the window server's list by its frame, among the entries of the same
// process on layer 0. No match and two matches both give no id, since either leaves the window
// number undecided.
TEST_F(MeetingIdentity, SessionIdNeedsExactlyOneMatchingWindowServerWindow) {
  struct Case {
    const char* name;
    Json changes;
    bool found;
  };
  // The main window stands at 200, 100 and measures 1280 by 800. An entry at {201, 99, 1281, 799}
  // differs by exactly one point in each number and still matches; an x of 201.5 is off by 1.5 and
  // does not. Alike entries of pid 77 or on layer 3 do not compete with window 812.
  const Case cases[] = {
      {"the main window's entry", Json::array(), true},
      {"bounds within one point", {{{"updateServerWindow", serverWindow(812, kClientPid, {201, 99, 1281, 799})}}}, true},
      {"bounds off by more than a point",
       {{{"updateServerWindow", serverWindow(812, kClientPid, {201.5, 100, 1280, 800})}}}, false},
      {"another process's window alike", {{{"addServerWindow", serverWindow(900, 77, {200, 100, 1280, 800})}}}, true},
      {"two layer-0 windows alike", {{{"addServerWindow", serverWindow(900, kClientPid, {200, 100, 1280, 800})}}}, false},
      {"a window alike on another layer",
       {{{"addServerWindow", serverWindow(900, kClientPid, {200, 100, 1280, 800}, 3)}}}, true},
      {"no unique main window", {secondInMeetingWindow("")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loading again undoes the previous case's changes. The new changes must come after it,
    // because they name parts of the loaded fixture.
    loadMeetingFixture("in_meeting");
    applyChanges(c.changes);
    const std::optional<std::string> id = sessionId();
    EXPECT_EQ(id, c.found ? std::optional<std::string>("4100:1765000000250000:812") : std::nullopt);
  }
}

// The details panel outranks the top bar. Once a panel shows, even half drawn or twice, the top
// bar no longer serves as a fallback, so a doubtful panel gives no code.
TEST_F(MeetingIdentity, MeetingCodeFromPanelOrWindowsOnlyWhenUnambiguous) {
  std::string longCode = "123 456 789";
  // The text has 11 characters, and 30 more spaces make 41, one past the limit. Its digits still
  // spell 123456789, so only the length can cause the refusal.
  longCode.insert(3, 30, ' ');  // 41 characters
  struct Case {
    const char* fixture;
    const char* name;
    Json changes;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"in_meeting", "the top bar's code, chat codes ignored", Json::array(), "123456789"},
      {"in_meeting", "only the chat shows codes", {{{"removeElement", "top-bar-code"}}}, std::nullopt},
      {"in_meeting", "two in-meeting windows, two codes", {secondInMeetingWindow("555 666 777")}, std::nullopt},
      {"details_panel", "the panel wins over the top bar", {setValue("details-code-value", "555-666-777")},
       "555666777"},
      {"details_panel", "a value longer than 40 characters", {setValue("details-code-value", longCode)},
       std::nullopt},
      {"details_panel", "another field's label inside the code row",
       {{{"removeElement", "details-row0-label"}},
        {{"addElement", {{"parent", "details-code-row"},
                         {"element", {{"role", "AXStaticText"}, {"value", "主题："}}}}}}},
       std::nullopt},
      {"details_panel", "two codes in the code row",
       {{{"addElement", {{"parent", "details-code-row"},
                         {"element", {{"role", "AXStaticText"}, {"value", "987 654 321"}}}}}}},
       std::nullopt},
      {"details_panel_half_drawn", "half drawn: no guess from the top bar", Json::array(), std::nullopt},
      {"details_panel_duplicated", "duplicated panel", Json::array(), std::nullopt},
      {"details_panel_detached", "panel in its own window", Json::array(), "123456789"},
      {"details_panel_detached", "a detached window too large to be the panel",
       {setValue("details-window", {{"type", "size"}, {"width", 700}, {"height", 300}}, "AXSize")},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + ": " + c.name);
    loadMeetingFixture(c.fixture);
    applyChanges(c.changes);
    EXPECT_EQ(copyActualTencentMeetingCode(element("meeting-app")), c.code);
  }
}

// The ways of finding no panel must stay apart: half drawn sets partial, duplicated clears
// complete, and a plain meeting window gives complete without partial, which is a firm "no panel
// here".
TEST_F(MeetingIdentity, DetailsPanelLookups) {
  struct Case {
    const char* fixture;
    bool found;
    bool complete;
    bool partial;
  };
  const Case cases[] = {
      {"details_panel", true, true, false},
      {"details_panel_half_drawn", false, true, true},
      {"details_panel_duplicated", false, false, false},
      {"in_meeting", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    loadMeetingFixture(c.fixture);
    // Both outputs start as the opposite of what is expected, so a lookup that leaves one
    // unwritten fails.
    bool complete = !c.complete;
    bool partial = !c.partial;
    const AxElement panel = copyTencentMeetingDetailsPanelFromApplication(
        element("meeting-app"), element("main-window"), &complete, &partial);
    EXPECT_EQ(static_cast<bool>(panel), c.found);
    if (c.found) EXPECT_TRUE(panel == element("details-list"));
    EXPECT_EQ(complete, c.complete);
    EXPECT_EQ(partial, c.partial);
  }
}

TEST_F(MeetingIdentity, CodeRowWhenLabelsAndValuesShareTheFieldList) {
  // Labels and values as siblings in the list, rows told apart by their frames.
  const auto cell = [](const char* text, double x, double y, double height = 20) {
    // Cells are 80 wide: labels span 300 to 380 and values 400 to 480, so the columns stay apart
    // and a label finds its value by height alone.
    return Json{{"role", "AXStaticText"}, {"value", text}, {"frame", {x, y, 80, height}}};
  };
  Json list = {{"id", "flat-list"}, {"role", "AXList"},
               {"identifier", "QApplication.MeetingInfoWidget.mainWidget.meeting_info_list_flat"},
               {"children", Json::array()}};
  const char* labelsAndValues[][2] = {{"主题", "周会"}, {"会议号", "123 456 789"}, {"发起人", "张三"},
                                      {"我的名称", "李四"}, {"参会时长", "00:01:00"}};
  double y = 200;  // rows 30 points apart; "会议号" at 230
  for (const auto& [label, value] : labelsAndValues) {
    list["children"].push_back(cell(label, 300, y));
    list["children"].push_back(cell(value, 400, y));
    y += 30;
  }
  struct Case {
    const char* name;
    Json extra;  // one more cell in the list
    std::optional<std::string> code;
  };
  // The code row covers y 230 to 250 and the next row 260 to 280. The added code at 260 belongs to
  // the next row and is ignored. The cell at 235 with height 40 reaches 275 and touches both rows,
  // so the row is ambiguous and gives no code.
  const Case cases[] = {
      {"plain", Json(), "123456789"},
      {"a code in another row", cell("987 654 321", 400, 260), "123456789"},
      {"a text straddling the code row and the next", cell("备注", 400, 235, 40), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadMeetingFixture("in_meeting");
    Json withExtra = list;
    if (!c.extra.is_null()) withExtra["children"].push_back(c.extra);
    applyChanges({{{"removeElement", "top-bar-code"}},
                  {{"addElement", {{"parent", "layout"}, {"element", withExtra}}}}});
    bool complete = false;
    const AxElement panel = copyTencentMeetingDetailsPanel(element("main-window"), &complete);
    ASSERT_TRUE(panel == element("flat-list"));
    EXPECT_EQ(copyMeetingCodeFromDetailsPanel(panel), c.code);
  }
}

// The report needs the join dialog, the prompt as a whole text and a typed code that is well
// formed without its spaces: "12345 6789" becomes 123456789, while "1234" is too short. The status
// is waiting-for-join either way.
TEST_F(MeetingIdentity, JoinFailureForAWellFormedRejectedCode) {
  struct Case {
    const char* fixture;
    const char* name;
    Json changes;
    bool reported;
  };
  const Case cases[] = {
      {"join_dialog_invalid_code", "code typed as 12345 6789", Json::array(), true},
      {"join_dialog_invalid_code", "too short a code", {setValue("join-code-field", "1234")}, false},
      {"join_dialog_invalid_code", "the words inside a sentence",
       {setValue("invalid-code-text", "会议号无效，请重新输入")}, false},
      {"join_dialog_invalid_code", "not the join dialog", {setValue("join-dialog", "加入", "AXTitle")}, false},
      {"join_dialog", "no prompt", {setValue("join-code-field", "123456789")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + ": " + c.name);
    loadMeetingFixture(c.fixture);
    applyChanges(c.changes);
    const Json state = inspectTencentMeeting();
    EXPECT_EQ(state["status"], "waiting-for-join");
    // Comparing the dumped text fixes the order of the keys as well as their values.
    if (c.reported)
      EXPECT_EQ(state["joinFailure"].dump(),
                R"({"code":"MEETING_CODE_INVALID","message":"腾讯会议提示会议号无效，请检查会议号后重试","meetingCode":"123456789"})");
    else
      EXPECT_FALSE(state.contains("joinFailure"));
  }
}

}  // namespace
