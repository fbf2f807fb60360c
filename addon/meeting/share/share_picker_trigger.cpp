// "open-share-picker": the client's accessible share button first (the only one in the meeting
// window); then a toolbar click only at a point a hit test proved to be the labelled share
// button of the meeting window, checked again right before the click; then the client's
// shortcut sent to the client process alone. The picker is looked for before every input, and
// one share input is all the step ever sends: a slow picker is waited for, never triggered
// again.
#include "meeting/share/share_picker_trigger.h"

#include <algorithm>
#include <string>
#include <vector>

#include "frame/access.h"
#include "frame/access_hit_test.h"
#include "frame/application_activation.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "frame/verified_input.h"
#include "meeting/share/share_picker.h"
#include "meeting/state/meeting_details_panel.h"
#include "meeting/window/meeting_window_reveal.h"
#include "platform/text_api.h"

namespace {

constexpr double kToolbarMinimumWidth = 760;
constexpr double kToolbarMinimumHeight = 450;
constexpr double kShareButtonOffsetX = 394;
constexpr double kShareButtonOffsetFromBottom = 37;
constexpr double kToolbarRightReserve = 120;

constexpr std::string_view kFallbackHitRoles[] = {"AXWindow", "AXGroup", "AXButton",
                                                  "AXStaticText", "AXImage"};

constexpr std::int64_t kAfterActivationPauseUs = 120000;

constexpr std::string_view kToolbarClickMethod = "verified hover-and-click toolbar input";
constexpr std::string_view kShortcutMethod = "PID-targeted Shift+Command+S";

// The share label the hit carries, or nothing: an identifier that merely mentions sharing, or
// no label at all, may as well be the control that stops sharing.
std::optional<std::string> acceptedFallbackLabel(const std::string& role,
                                                 const std::vector<std::string>& texts,
                                                 bool readable, bool belongs) {
  if (!readable || !belongs) return std::nullopt;
  if (std::find(std::begin(kFallbackHitRoles), std::end(kFallbackHitRoles), role) ==
      std::end(kFallbackHitRoles))
    return std::nullopt;
  for (const std::string& text : texts)
    if (std::find(std::begin(kShareButtonLabels), std::end(kShareButtonLabels), text) !=
        std::end(kShareButtonLabels))
      return text;
  return std::nullopt;
}

}  // namespace

bool copyTencentMeetingShareButtonPoint(const AxElement& meetingWindow, AxPoint* point) {
  AxPoint origin;
  AxSize size;
  if (point == nullptr || !copyElementFrame(meetingWindow, origin, size) ||
      !(size.width >= kToolbarMinimumWidth) || !(size.height >= kToolbarMinimumHeight) ||
      !(size.width - kToolbarRightReserve > kShareButtonOffsetX))
    return false;
  *point = {origin.x + kShareButtonOffsetX, origin.y + size.height - kShareButtonOffsetFromBottom};
  return true;
}

bool copyTencentMeetingShareFallbackClickPoint(const AxElement& application,
                                               const AxElement& meetingWindow, AxPoint* point,
                                               nlohmann::ordered_json& diagnostics,
                                               VerifiedControl* control) {
  AxPoint candidate;
  if (point == nullptr || !copyTencentMeetingShareButtonPoint(meetingWindow, &candidate)) return false;
  if (!prepareAxCall(application)) return false;
  AxElement hit;
  const AXError error = copyElementAtScreenPoint(application, candidate, hit);
  diagnostics["fallbackHitError"] = error;
  if (error != kAXErrorSuccess || !hit) return false;

  const std::string role = copyStringAttribute(hit, "AXRole").value_or("");
  const std::string identifier = copyStringAttribute(hit, "AXIdentifier").value_or("");
  bool readable = true;
  const std::vector<std::string> texts = copyMeetingDetailsTextValues(hit, readable);
  const bool belongs = elementDescendsFrom(hit, meetingWindow);
  diagnostics["fallbackHitRole"] = role;
  diagnostics["fallbackHitIdentifier"] = identifier;
  diagnostics["fallbackHitTexts"] = texts;
  diagnostics["fallbackHitBelongsToMeetingWindow"] = belongs;
  const std::optional<std::string> label = acceptedFallbackLabel(role, texts, readable, belongs);
  if (!label || nativeWorkStopped()) return false;
  *point = candidate;
  ProcessId pid = 0;
  if (control && readAxElementPid(application, pid) == kAXErrorSuccess)
    *control = VerifiedControl{hit, pid, *label};
  return true;
}

void openTencentMeetingSharePicker(const ShareStepCall& call, StepResult& result) {
  const AxElement& application = call.application;
  const RunningApplication& client = *call.client;
  if (copyTencentMeetingSharePickerWindow(application)) {
    setStepSuccess(result, "共享选择窗口已经打开", "state check");
    return;
  }
  AxElement meetingWindow = copyOrRevealTencentMeetingWindow(application, client, false);
  if (!meetingWindow) {
    setStepFailure(result, "MEETING_WINDOW_NOT_FOUND", "未找到已入会的腾讯会议窗口，未执行共享");
    return;
  }
  StepDiagnostics diagnostics(result, "shareTriggerDiagnostics");

  performAxAction(meetingWindow, "AXRaise");
  setAxAttribute(meetingWindow, "AXFocused", AxValue(true));
  const bool activated =
      focusApplicationViaAccessibility(application, client) || activateApplication(client);
  if (activated) {
    waitForNativeDelay(kAfterActivationPauseUs);
    if (copyTencentMeetingSharePickerWindow(application)) {
      setStepSuccess(result, "共享选择窗口已打开，未重复点击共享入口", "state check before input");
      return;
    }
    if (AxElement refreshed = copyPreferredTencentMeetingWindow(application)) {
      meetingWindow = refreshed;
      (*diagnostics)["meetingWindowRefreshedAfterActivation"] = true;
    }
  }

  InputResult input;
  AxPoint toolbarPoint;
  const UniqueElement shareButton =
      activated ? findUniqueElementEqualToAnyText(meetingWindow, kShareButtonLabels) : UniqueElement{};
  if (!activated) {
    // No input into a client that is not in front.
  } else if (shareButton.matches > 0) {
    if (shareButton.element) {
      input = pressOrClickVerifiedControl({shareButton.element, client.pid, shareButton.label});
    } else {
      input.outcome = InputOutcome::Refused;
      input.failedCheck = unusableCandidateCheck(shareButton);
    }
  } else if (copyTencentMeetingShareButtonPoint(meetingWindow, &toolbarPoint)) {
    // A toolbar whose point is not proven to be the share button gets no input at all; the
    // shortcut is only for meeting windows without the toolbar layout.
    AxPoint first;
    VerifiedControl control;
    if (copyTencentMeetingShareFallbackClickPoint(application, meetingWindow, &first, *diagnostics,
                                                  &control)) {
      AxPoint second;
      const bool verified =
          copyTencentMeetingShareFallbackClickPoint(application, meetingWindow, &second,
                                                    *diagnostics) &&
          second == first && isFrontmostApplication(client.pid);
      (*diagnostics)["fallbackInputAttempted"] = verified;
      (*diagnostics)["fallbackPointX"] = first.x;
      (*diagnostics)["fallbackPointY"] = first.y;
      if (verified) {
        input = hoverClickVerifiedControl(control, first);
        if (input.delivered()) input.method = kToolbarClickMethod;
      }
    }
  } else {
    input = postShortcutToProcess(kVirtualKeyS, kShiftCommandFlags, client.pid);
    if (input.delivered()) input.method = kShortcutMethod;
  }
  recordInputCheck(result, input);

  // One share input at most: whatever may have reached the client is waited for, not repeated.
  const AxElement picker =
      input.mayHaveActed()
          ? waitForTencentMeetingSharePicker(application, kSharePickerChecks, kSharePickerPauseUs)
          : AxElement{};
  if (picker) setStepSuccess(result, "共享选择窗口已打开", input.method);
  else if (input.mayHaveActed())
    setStepFailure(result, "SHARE_PICKER_NOT_FOUND", "已点击共享入口，但未检测到共享选择窗口");
  else
    setStepFailure(result, "SHARE_PICKER_TRIGGER_FAILED", "找到共享入口，但无法执行打开请求");
}
