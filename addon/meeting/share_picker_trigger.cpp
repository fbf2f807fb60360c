// "open-share-picker": the client's accessible share button first; then a toolbar click only
// at a point a hit test proved to be the share button of the meeting window (twice, with the
// client frontmost); then the client's shortcut sent to the client process alone. The picker
// is looked for before every input, so an open picker is never triggered again.
#include <algorithm>
#include <string>
#include <vector>

#include "frame/access.h"
#include "frame/budget.h"
#include "frame/input.h"
#include "frame/search.h"
#include "meeting/meeting_details_panel.h"
#include "meeting/meeting_window_reveal.h"
#include "meeting/share_picker.h"
#include "meeting/step_hit_test.h"
#include "platform/text_api.h"
#include "windows/application_activation.h"

namespace {

// A meeting window below either minimum has no computed toolbar point, which sends
// openTencentMeetingSharePicker to the keyboard shortcut.
constexpr double kToolbarMinimumWidth = 760;
constexpr double kToolbarMinimumHeight = 450;
constexpr double kShareButtonOffsetX = 394;
constexpr double kShareButtonOffsetFromBottom = 37;
// Width that must remain to the right of the button offset. At the minimum width 760 - 120 = 640
// exceeds 394, so this limit starts to matter only if the minimum is lowered to 514 or less.
constexpr double kToolbarRightReserve = 120;

constexpr std::string_view kFallbackHitRoles[] = {"AXWindow", "AXGroup", "AXButton",
                                                  "AXStaticText", "AXImage"};

constexpr std::int64_t kAfterActivationPauseUs = 120000;
// A toolbar click gets its own short wait because a second attempt may follow it; the press in
// that attempt then gets the longer count below.
constexpr int kAfterToolbarClickChecks = 6;
constexpr int kFollowUpChecks = 20;

constexpr std::string_view kToolbarClickMethod = "verified hover-and-click toolbar input";
constexpr std::string_view kShortcutMethod = "PID-targeted Shift+Command+S";

// Decides whether the element under the computed point may be clicked. It must be readable, belong
// to the meeting window and have a listed role, and then either point to sharing or carry no text
// at all. A button with the text "Mute" and no "share" in its identifier is refused.
bool acceptsFallbackHit(const std::string& role, const std::string& identifier,
                        const std::vector<std::string>& texts, bool readable, bool belongs) {
  if (!readable || !belongs) return false;
  if (std::find(std::begin(kFallbackHitRoles), std::end(kFallbackHitRoles), role) ==
      std::end(kFallbackHitRoles))
    return false;
  // Labels must match as whole texts, while the identifier below needs only to contain "share" in
  // any letter case, so "ToolbarShareButton" passes.
  const bool labelledShare = std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
    return std::find(std::begin(kShareButtonLabels), std::end(kShareButtonLabels), text) !=
           std::end(kShareButtonLabels);
  });
  const bool shareIdentifier = platform::lowercaseText(identifier).find("share") != std::string::npos;
  // An unlabelled icon or group of the toolbar.
  const bool unlabelled = std::all_of(texts.begin(), texts.end(), [](const std::string& text) {
    return platform::trimWhitespaceAndNewlines(text).empty();
  });
  return labelledShare || shareIdentifier || unlabelled;
}

// Only an explicit false blocks the press; a missing or unreadable attribute counts as enabled.
bool enabledOrUnknown(const AxElement& element) {
  return copyBooleanAttribute(element, "AXEnabled").value_or(true);
}

}  // namespace

// Measures from the window's left and bottom edges: a window at (100, 50) of 1000 by 700 gives
// (494, 713). The negated comparisons also turn away sizes that are not numbers, and point is
// written only on success.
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

// Turns the computed point into a proven one by asking which element lies there. The findings go
// into diagnostics under fixed keys, so a second call overwrites those of the first.
bool copyTencentMeetingShareFallbackClickPoint(const AxElement& application,
                                               const AxElement& meetingWindow, AxPoint* point,
                                               nlohmann::ordered_json& diagnostics) {
  AxPoint candidate;
  if (point == nullptr || !copyTencentMeetingShareButtonPoint(meetingWindow, &candidate)) return false;
  if (!prepareAxCall(application)) return false;
  AxElement hit;
  const AXError error = copyElementAtScreenPoint(application, candidate, hit);
  // Stored before the error is tested, so that a failed hit test still leaves its code in the
  // diagnostics.
  diagnostics["fallbackHitError"] = error;
  if (error != kAXErrorSuccess || !hit) return false;

  const std::string role = copyStringAttribute(hit, "AXRole").value_or("");
  const std::string identifier = copyStringAttribute(hit, "AXIdentifier").value_or("");
  // The text read can clear this flag. Without it, an element whose texts could not be read would
  // look unlabelled and be accepted.
  bool readable = true;
  const std::vector<std::string> texts = copyMeetingDetailsTextValues(hit, readable);
  const bool belongs = elementDescendsFrom(hit, meetingWindow);
  diagnostics["fallbackHitRole"] = role;
  diagnostics["fallbackHitIdentifier"] = identifier;
  diagnostics["fallbackHitTexts"] = texts;
  diagnostics["fallbackHitBelongsToMeetingWindow"] = belongs;
  if (!acceptsFallbackHit(role, identifier, texts, readable, belongs) || nativeWorkStopped())
    return false;
  *point = candidate;
  return true;
}

// The branches only set inputSucceeded, hoverUsed and method; the end of the function turns these
// and the picker into the step's result. An open picker or a missing meeting window returns before
// any trigger is tried.
void openTencentMeetingSharePicker(const AxElement& application, const RunningApplication& client,
                                   StepResult& result) {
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

  // The outcomes of raising and focusing are not used. What permits input is the activation below,
  // where activateApplication runs only if the accessibility route fails.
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
    // Activation can replace the window's element, so the preferred window is read again. If none
    // is found, the earlier one stays in use.
    if (AxElement refreshed = copyPreferredTencentMeetingWindow(application)) {
      meetingWindow = refreshed;
      (*diagnostics)["meetingWindowRefreshedAfterActivation"] = true;
    }
  }

  bool hoverUsed = false;
  bool inputSucceeded = false;
  std::string method;
  AxPoint toolbarPoint;
  // With no activation inputSucceeded stays false, no later wait or follow-up runs, and the step
  // ends as SHARE_PICKER_TRIGGER_FAILED.
  if (!activated) {
    // No input into a client that is not in front.
  } else if (const AxElement shareButton =
                 findFirstElementEqualToAnyText(meetingWindow, kShareButtonLabels)) {
    inputSucceeded = performPressOrClick(shareButton, &method);
  } else if (copyTencentMeetingShareButtonPoint(meetingWindow, &toolbarPoint)) {
    // A toolbar whose point is not proven to be the share button gets no input at all; the
    // shortcut is only for meeting windows without the toolbar layout.
    AxPoint first;
    if (copyTencentMeetingShareFallbackClickPoint(application, meetingWindow, &first, *diagnostics)) {
      AxPoint second;
      // The second hit test must give exactly the same coordinates. A window that moved by a
      // single point in between fails the comparison, and nothing is clicked.
      const bool verified =
          copyTencentMeetingShareFallbackClickPoint(application, meetingWindow, &second,
                                                    *diagnostics) &&
          second == first && isFrontmostApplication(client.pid);
      (*diagnostics)["fallbackInputAttempted"] = verified;
      (*diagnostics)["fallbackPointX"] = first.x;
      (*diagnostics)["fallbackPointY"] = first.y;
      if (verified) {
        // hoverUsed becomes true only for a click that was reported as done, so a failed click
        // gets neither the wait nor the follow-up.
        inputSucceeded = hoverUsed = hoverAndClickScreenPoint(first);
        if (inputSucceeded) method = kToolbarClickMethod;
      }
    }
  } else {
    // Reached when the window's frame cannot be read or is too small for the toolbar layout.
    inputSucceeded = postKeyboardShortcut(kVirtualKeyS, kShiftCommandFlags, client.pid);
    if (inputSucceeded) method = kShortcutMethod;
  }

  AxElement picker;
  if (inputSucceeded)
    picker = waitForTencentMeetingSharePicker(
        application, hoverUsed ? kAfterToolbarClickChecks : kSharePickerChecks, kSharePickerPauseUs);

  // A toolbar click may only have revealed the toolbar; its share button is pressed once then.
  if (!picker && hoverUsed && !nativeWorkStopped()) {
    // The window and its button are looked up afresh, because the click may have added elements
    // that the earlier search did not see.
    const AxElement window = copyPreferredTencentMeetingWindow(application);
    const AxElement shareButton =
        window ? findFirstElementEqualToAnyText(window, kShareButtonLabels) : AxElement{};
    // Comes after the button search, so that a picker which opened meanwhile is noticed right
    // before the press and not triggered twice.
    if ((picker = copyTencentMeetingSharePickerWindow(application))) {
      (*diagnostics)["toolbarRevealFollowUpSkipped"] = "picker-already-open";
    } else {
      const bool ready = isFrontmostApplication(client.pid) && shareButton &&
                         enabledOrUnknown(shareButton);
      (*diagnostics)["toolbarRevealFollowUpReady"] = ready;
      if (ready) {
        std::string pressMethod;
        const bool pressed = performPressOrClick(shareButton, &pressMethod);
        (*diagnostics)["toolbarRevealFollowUpInputAttempted"] = true;
        (*diagnostics)["toolbarRevealFollowUpInputSucceeded"] = pressed;
        // If this press fails, inputSucceeded still holds the toolbar click's success, so the step
        // reports a picker that did not appear rather than a trigger that failed.
        if (pressed) {
          method = pressMethod.empty() ? std::string("toolbar reveal then semantic share input")
                                       : "toolbar reveal then " + pressMethod;
          picker = waitForTencentMeetingSharePicker(application, kFollowUpChecks, kSharePickerPauseUs);
        }
      }
    }
  }

  if (picker) setStepSuccess(result, "共享选择窗口已打开", method);
  else if (inputSucceeded)
    setStepFailure(result, "SHARE_PICKER_NOT_FOUND", "已点击共享入口，但未检测到共享选择窗口");
  else
    setStepFailure(result, "SHARE_PICKER_TRIGGER_FAILED", "找到共享入口，但无法执行打开请求");
}
