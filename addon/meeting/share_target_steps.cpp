// "select-target-window", "confirm-share" and "verify-sharing".
#include <string>
#include <vector>

#include "frame/budget.h"
#include "frame/input.h"
#include "frame/search.h"
#include "meeting/meeting_client.h"
#include "meeting/meeting_scan.h"
#include "meeting/share_picker.h"
#include "meeting/share_target.h"
#include "windows/application_activation.h"

namespace {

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

// Works on the first label that matches one of the titles, looks it up again after each scroll,
// and clicks it once it is in view and not already selected.
void selectShareTargetWindow(const AxElement& application, const std::string& argument,
                             StepResult& result) {
  const std::vector<std::string> titles = copyShareTargetTitles(argument);
  const AxElement picker = copyOrWaitForTencentMeetingSharePicker(application);
  AxElement title = picker ? findSharePickerApplicationTitleForTitles(picker, titles) : AxElement{};
  // The jump to the start is made only if the title is not found at once, so a card already listed
  // is not scrolled away.
  if (picker && !title && scrollSharePickerApplicationList(picker, false, false)) {
    waitForNativeDelay(kAfterScrollPauseUs);
    title = findSharePickerApplicationTitleForTitles(picker, titles);
  }
  bool inside = false;
  for (int round = 0; round < kScrollRounds && picker && !nativeWorkStopped(); ++round) {
    bool below = false;
    // below is filled only when the title exists and its frame can be read; otherwise its initial
    // false stands, and a missing title alone sends the list towards the end.
    if (title && (inside = isElementInsidePickerViewport(picker, title, &below))) break;
    const bool towardsEnd = !title || below;
    if (!scrollSharePickerApplicationList(picker, towardsEnd, true)) break;
    waitForNativeDelay(kAfterScrollPauseUs);
    title = findSharePickerApplicationTitleForTitles(picker, titles);
  }
  // The steps above do nothing without a picker, so its absence can be reported this late. It must
  // still come before the title checks, which would blame the target instead.
  if (!picker) {
    failPickerNotFound(result);
    return;
  }
  // Covers a title found by the search that closes the final round, which the loop no longer
  // tests.
  if (title && !inside) inside = isElementInsidePickerViewport(picker, title);
  if (!title || !inside) {
    setStepFailure(result, "SHARE_TARGET_NOT_FOUND", "共享选择窗口中未找到当前Tarnix窗口",
                   "Tarnix窗口候选标题：" + joinedTitles(titles));
    return;
  }
  // Skips the click only for a definite true; an unknown state leads to the click as well.
  if (copyShareTargetStateForTitles(picker, titles) == true) {
    setStepSuccess(result, "目标窗口已选中，未重复点击");
    return;
  }
  std::string method;
  if (!clickSharePickerApplicationTitle(picker, title, &method)) {
    setStepFailure(result, "SHARE_TARGET_SELECT_FAILED", "找到当前Tarnix窗口，但无法安全点击它的应用卡片");
    return;
  }
  setStepSuccess(result, "已点击当前Tarnix窗口卡片，开始共享前再检查明确的未选中状态", method);
}

// Stops for a card that explicitly reports itself unselected, then presses the start button or,
// when no element carries a caption, clicks the footer point.
void confirmShare(const AxElement& application, const RunningApplication& client,
                  const std::string& argument, StepResult& result) {
  const std::vector<std::string> titles = copyShareTargetTitles(argument);
  const AxElement picker = copyOrWaitForTencentMeetingSharePicker(application);
  if (!picker) {
    failPickerNotFound(result);
    return;
  }
  const std::optional<bool> selected = copyShareTargetStateForTitles(picker, titles);
  const AxElement startButton = findFirstElementEqualToAnyText(picker, kStartSharingLabels);
  // An unknown state passes: an empty argument yields no titles and therefore no state, and a card
  // that has left the list or reports nothing is treated alike.
  if (selected == false) {
    setStepFailure(result, "SHARE_TARGET_NOT_SELECTED", "开始共享前确认目标窗口仍未选中，已停止共享");
    return;
  }
  if (startButton) {
    // Whether sharing really started is for "verify-sharing" to establish.
    std::string method;
    // The outcome does not decide the step, which succeeds either way; it is handed on as
    // inputReportedSuccess.
    const bool reported = performPressOrClick(startButton, &method);
    setStepSuccess(result, "已尝试开始共享，最终结果以后续共享状态为准");
    result["inputReportedSuccess"] = reported;
    if (!method.empty()) result["method"] = method;
    return;
  }
  AxPoint point;
  bool clicked = false;
  // The client is activated only after a point could be computed. If either fails, clicked stays
  // false and the failure below is reported.
  if (copySharePickerRelativePointFromRight(picker, kStartPointFromRight, kStartPointFromBottom, &point) &&
      activateApplication(client)) {
    waitForNativeDelay(kBeforeStartClickPauseUs);
    clicked = clickScreenPoint(point);
  }
  if (!clicked) {
    setStepFailure(result, "SHARE_CONFIRM_NOT_FOUND", "未找到开始共享按钮，且窗口尺寸不符合安全点击条件");
    return;
  }
  setStepSuccess(result, "已请求开始共享（腾讯会议未暴露按钮节点）", "verified share-picker HID click");
}

// Judges by the window titles at this one moment and does not poll, so the timing is up to the
// caller.
void verifySharing(const AxElement& application, StepResult& result) {
  if (!windowTitlesShowSharing(copyApplicationWindowTitles(application))) {
    setStepFailure(result, "SHARE_NOT_CONFIRMED", "尚未检测到腾讯会议共享状态");
    return;
  }
  setStepSuccess(result, "已检测到腾讯会议共享中", "top-level window state");
}
