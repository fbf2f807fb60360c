// "select-target-window", "confirm-share" and "verify-sharing".
#include "meeting/share/share_target_steps.h"

#include <string>
#include <vector>

#include "frame/access_hit_test.h"
#include "frame/application_activation.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "frame/verified_input.h"
#include "meeting/common/meeting_client.h"
#include "meeting/share/share_picker.h"
#include "meeting/share/share_target.h"
#include "meeting/state/meeting_scan.h"

namespace {

// Bounds the search: a title that is still not in view after eight incremental scrolls is reported
// as not found.
constexpr int kScrollRounds = 8;
constexpr std::int64_t kAfterScrollPauseUs = 120000;
constexpr std::int64_t kBeforeStartClickPauseUs = 80000;
// The start button's place in the picker's footer, from its bottom right corner.
constexpr double kStartPointFromRight = 61;
constexpr double kStartPointFromBottom = 28;

constexpr std::string_view kStartSharingLabels[] = {"开始共享", "确认共享", "立即共享"};

void failPickerNotFound(StepResult& result) {
  setStepFailure(result, "SHARE_PICKER_NOT_FOUND", "未检测到腾讯会议共享选择窗口");
}

std::string joinedTitles(const std::vector<std::string>& titles) {
  std::string text;
  for (const std::string& title : titles) text += (text.empty() ? "" : " / ") + title;
  return text;
}

}  // namespace

// Looks once where the list stands, jumps to the start if the title is absent, then alternates
// between testing the position, scrolling one step and searching again. The click comes only after
// the label was found once, lies in the viewport and does not already read as selected.
void selectShareTargetWindow(const ShareStepCall& call, StepResult& result) {
  const AxElement& application = call.application;
  const RunningApplication& client = *call.client;
  const std::string& argument = call.argument;
  // An empty argument gives no titles; no card can match then, and the step ends as target not
  // found.
  const std::vector<std::string> titles = copyShareTargetTitles(argument);
  const AxElement picker = copyOrWaitForTencentMeetingSharePicker(application);
  if (!picker) {
    failPickerNotFound(result);
    return;
  }
  const VerifiedControl pickerControl = sharePickerControl(picker, client.pid);
  // Every look at the list counts the cards that show the title: two of them, or a list that
  // could not be read whole, leave nothing to click.
  UniqueElement title;
  // True means the search may go on: nothing was found yet, or exactly one card was. False means
  // there were matches but none that may be clicked.
  const auto search = [&] {
    title = findUniqueSharePickerApplicationTitle(picker, titles);
    return title.matches == 0 || title.element;
  };
  // Each scroll's check is recorded, and an undelivered one ends the scrolling, since another look
  // would show the same list.
  const auto scroll = [&](bool towardsEnd, bool incremental) {
    const InputResult scrolled = scrollSharePickerApplicationList(pickerControl, towardsEnd, incremental);
    recordInputCheck(result, scrolled);
    return scrolled.delivered();
  };

  bool usable = search();
  // While the title is absent the rounds below move only towards the end, so cards above the
  // current position would be missed without this jump to the start.
  if (usable && !title.element && scroll(false, false)) {
    waitForNativeDelay(kAfterScrollPauseUs);
    usable = search();
  }
  bool inside = false;
  for (int round = 0; usable && round < kScrollRounds && !nativeWorkStopped(); ++round) {
    bool below = false;
    // The position found here is kept in `inside`, which the code after the loop relies on.
    if (title.element && (inside = isElementInsidePickerViewport(picker, title.element, &below))) break;
    // An unseen title is sought towards the end. A known one is followed: down when it lies below
    // the viewport, otherwise back up.
    const bool towardsEnd = !title.element || below;
    if (!scroll(towardsEnd, true)) break;
    waitForNativeDelay(kAfterScrollPauseUs);
    // Scrolling may change which elements the tree holds, so the label is searched for again and
    // the earlier one is dropped.
    usable = search();
  }
  if (!usable) {
    recordInputRefusal(result, unusableCandidateCheck(title));
    setStepFailure(result, "SHARE_TARGET_SELECT_FAILED", "找到当前Tarnix窗口，但无法安全点击它的应用卡片",
                   title.ambiguous() ? std::string_view("共享选择窗口中有多个同名窗口卡片，未点击任何卡片")
                                     : std::string_view("无法完整读取共享选择窗口，未点击任何卡片"));
    return;
  }
  // The last round ends with a search but no position test, so a label that the eighth scroll
  // brought into view is recognised only here.
  if (title.element && !inside) inside = isElementInsidePickerViewport(picker, title.element);
  if (!title.element || !inside) {
    setStepFailure(result, "SHARE_TARGET_NOT_FOUND", "共享选择窗口中未找到当前Tarnix窗口",
                   "Tarnix窗口候选标题：" + joinedTitles(titles));
    return;
  }
  // Only a definite "selected" skips the click; an absent state is treated like an unselected one.
  if (copyShareTargetState(title.element) == true) {
    setStepSuccess(result, "目标窗口已选中，未重复点击");
    return;
  }
  const InputResult clicked =
      clickSharePickerApplicationTitle(picker, {title.element, client.pid, title.label});
  recordInputCheck(result, clicked);
  if (!clicked.delivered()) {
    setStepFailure(result, "SHARE_TARGET_SELECT_FAILED", "找到当前Tarnix窗口，但无法安全点击它的应用卡片");
    return;
  }
  setStepSuccess(result, "已点击当前Tarnix窗口卡片，开始共享前再检查明确的未选中状态", clicked.method);
}

namespace {

// With a poll every 100 ms, this allows about twenty looks before the press counts as having had
// no effect.
constexpr std::int64_t kStartEffectWaitMs = 2000;
constexpr std::int64_t kStartEffectPollMs = 100;

// After a start input that may have acted: the picker went away or the client shares.
bool startSharingTookEffect(const AxElement& application) {
  return waitForNativeCondition(kStartEffectWaitMs, kStartEffectPollMs, [&] {
    // A missing picker counts only while the client still lists windows. An empty list may mean
    // that the client could not be read, which would also make the picker seem gone.
    return windowTitlesShowSharing(copyApplicationWindowTitles(application)) ||
           (!copyTencentMeetingSharePickerWindow(application) &&
            !copyApplicationWindowTitles(application).empty());
  });
}

void failConfirm(StepResult& result, std::string_view detail) {
  setStepFailure(result, "SHARE_CONFIRM_NOT_FOUND", "未找到开始共享按钮，且窗口尺寸不符合安全点击条件", detail);
}

// The target card, when titles were given: found once and reported selected. False after
// writing the failure.
bool targetReadAsSelected(const AxElement& picker, const std::vector<std::string>& titles,
                          StepResult& result) {
  // Without titles there is no target to compare, so the picker's current selection is accepted as
  // it is.
  if (titles.empty()) return true;
  // The card is looked up afresh, because the list or its selection may have changed since the
  // selecting step.
  const UniqueElement title = findUniqueSharePickerApplicationTitle(picker, titles);
  if (title.matches == 0) {
    setStepFailure(result, "SHARE_TARGET_NOT_FOUND", "共享选择窗口中未找到当前Tarnix窗口",
                   "Tarnix窗口候选标题：" + joinedTitles(titles));
    return false;
  }
  if (!title.element) {
    recordInputRefusal(result, unusableCandidateCheck(title));
    setStepFailure(result, "SHARE_TARGET_NOT_SELECTED", "开始共享前确认目标窗口仍未选中，已停止共享",
                   title.ambiguous() ? std::string_view("共享选择窗口中有多个同名窗口卡片，无法确认目标窗口")
                                     : std::string_view("无法完整读取共享选择窗口，无法确认目标窗口"));
    return false;
  }
  // Unlike the selecting step, this one needs a definite "selected": both false and an absent
  // state stop the share, and only the absent state adds a detail.
  const std::optional<bool> selected = copyShareTargetState(title.element);
  if (selected == true) return true;
  setStepFailure(result, "SHARE_TARGET_NOT_SELECTED", "开始共享前确认目标窗口仍未选中，已停止共享",
                 selected ? std::string_view() : std::string_view("目标窗口卡片没有报告选中状态"));
  return false;
}

// The start point in the picker's footer, only when what is there is labelled as the start
// button.
InputResult clickStartPoint(const AxElement& application, const AxElement& picker,
                            const RunningApplication& client, bool& pointFound) {
  AxPoint point;
  // The flag lets the caller tell a picker without a usable point from a refusal that came later.
  pointFound = copySharePickerRelativePointFromRight(picker, kStartPointFromRight,
                                                     kStartPointFromBottom, &point);
  if (!pointFound || !activateApplication(client)) return {};
  // Coming to the front can change what lies at the point, so the hit test waits until after the
  // activation.
  waitForNativeDelay(kBeforeStartClickPauseUs);
  AxElement hit;
  copyElementAtScreenPoint(application, point, hit);
  std::string label;
  // The whole text must equal a start label, and the matched text goes into the control that the
  // click verifies.
  if (!hit || !elementTextEqualsAny(hit, kStartSharingLabels, &label))
    return InputResult{InputOutcome::Refused, {}, std::string(kCheckLabelChanged)};
  return clickVerifiedControl({hit, client.pid, label}, point);
}

}  // namespace

void confirmShare(const ShareStepCall& call, StepResult& result) {
  const AxElement& application = call.application;
  const RunningApplication& client = *call.client;
  const std::string& argument = call.argument;
  const std::vector<std::string> titles = copyShareTargetTitles(argument);
  const AxElement picker = copyOrWaitForTencentMeetingSharePicker(application);
  if (!picker) {
    failPickerNotFound(result);
    return;
  }
  // This comes before any look at the start button, so no input is sent while the target is not
  // confirmed.
  if (!targetReadAsSelected(picker, titles, result)) return;

  const UniqueElement startButton = findUniqueElementEqualToAnyText(picker, kStartSharingLabels);
  // A start button that is ambiguous or not fully read ends the step. The footer point is only for
  // pickers in which no labelled button was found, not a way around this refusal.
  if (startButton.matches > 0 && !startButton.element) {
    recordInputRefusal(result, unusableCandidateCheck(startButton));
    failConfirm(result, "开始共享按钮不唯一或无法完整读取，未执行点击");
    return;
  }
  if (startButton.element) {
    const InputResult pressed =
        pressOrClickVerifiedControl({startButton.element, client.pid, startButton.label});
    recordInputCheck(result, pressed);
    // A press that timed out may still have started sharing: that is looked for, never pressed
    // again.
    if (!pressed.delivered() &&
        !(pressed.outcome == InputOutcome::MayHaveActed && startSharingTookEffect(application))) {
      result["inputReportedSuccess"] = false;
      failConfirm(result, pressed.outcome == InputOutcome::MayHaveActed
                              ? std::string_view("已发送开始共享，但未检测到共享开始")
                              : std::string_view("开始共享按钮未能接收输入，未开始共享"));
      return;
    }
    setStepSuccess(result, "已尝试开始共享，最终结果以后续共享状态为准");
    // This can be false on success: the press timed out, but the picker closed or sharing appeared
    // within the wait.
    result["inputReportedSuccess"] = pressed.delivered();
    if (!pressed.method.empty()) result["method"] = pressed.method;
    return;
  }
  bool pointFound = false;
  const InputResult clicked = clickStartPoint(application, picker, client, pointFound);
  recordInputCheck(result, clicked);
  if (!clicked.delivered()) {
    // The detail stays empty when the picker's frame was unreadable or too small, as the main
    // message already speaks of the window size.
    failConfirm(result, pointFound ? std::string_view("开始共享位置上没有开始共享按钮，未执行点击")
                                  : std::string_view());
    return;
  }
  setStepSuccess(result, "已请求开始共享（腾讯会议未暴露按钮节点）", "verified share-picker HID click");
}

void verifySharing(const ShareStepCall& call, StepResult& result) {
  const AxElement& application = call.application;
  // The titles are read once, without waiting, so sharing that shows only a moment later is
  // reported as not confirmed.
  if (!windowTitlesShowSharing(copyApplicationWindowTitles(application))) {
    setStepFailure(result, "SHARE_NOT_CONFIRMED", "尚未检测到腾讯会议共享状态");
    return;
  }
  setStepSuccess(result, "已检测到腾讯会议共享中", "top-level window state");
}
