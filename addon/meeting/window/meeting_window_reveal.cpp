/*
 * Looks the meeting window up and, when that fails, acts on the client step by step, repeating the
 * same look-up after each step that took effect. Success therefore means that the window was seen,
 * not merely that an action was reported as done. identityMode fixes the kind of look-up for the
 * whole call. The early steps pause once before looking again, while the last one polls.
 */
#include "meeting/window/meeting_window_reveal.h"

#include "frame/access.h"
#include "frame/application_activation.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "frame/verified_input.h"
#include "meeting/state/meeting_identity.h"
#include "meeting/state/meeting_scan.h"
#include "meeting/window/meeting_window_reveal_return.h"

namespace {

// Names ending in Us are microseconds and those in Ms milliseconds: pauses of 80, 200 and 350 ms,
// then a wait of up to 1800 ms polled every 100 ms.
constexpr std::int64_t kAfterActivationPauseUs = 80000;
constexpr std::int64_t kAfterFloatingClickPauseUs = 200000;
constexpr std::int64_t kAfterWindowMenuPauseUs = 350000;
constexpr std::int64_t kReturnWaitMs = 1800;
constexpr std::int64_t kReturnPollMs = 100;

constexpr std::string_view kFloatingWindowTexts[] = {"FloatSpeakingWnd", "FloatSpeakingMembersWidget"};
// In order of use.
constexpr std::string_view kWindowMenuItems[] = {"前置所有窗口", "显示主窗口"};

// The bounds are inclusive. A window of 300 by 60 is clicked; one of 800 by 600 that contains the
// same texts is not.
constexpr double kFloatingMinimumWidth = 150;
constexpr double kFloatingMaximumWidth = 600;
constexpr double kFloatingMinimumHeight = 25;
constexpr double kFloatingMaximumHeight = 160;

// A later value under the same key replaces the earlier one, so mainWindowReadable describes the
// last look-up made.
void record(nlohmann::ordered_json* diagnostics, const char* key, nlohmann::ordered_json value) {
  if (diagnostics) (*diagnostics)[key] = std::move(value);
}

AxElement lookUpMeetingWindow(const AxElement& application, bool identityMode,
                              nlohmann::ordered_json* diagnostics) {
  if (!identityMode) return copyPreferredTencentMeetingWindow(application);
  bool complete = false;
  AxElement window = copyUniqueMeetingDetailsMainWindow(application, &complete);
  // Separates a window that is missing or ambiguous after a full read from one that could not be
  // judged.
  record(diagnostics, "mainWindowReadable", complete);
  return window;
}

// The floating speaker window, clicked at its centre (posted to the client only) when its size
// is that of the floating window.
bool clickFloatingWindow(const AxElement& application, ProcessId pid,
                         nlohmann::ordered_json* diagnostics) {
  const AxElement floating = copyWindowContainingAnyText(application, kFloatingWindowTexts);
  // Nothing is recorded here, so floatingWindowClicked being false means that a window was found
  // but not clicked.
  if (!floating) return false;
  AxPoint origin;
  AxSize size;
  bool clicked = false;
  // With an origin of (100, 50) and a size of 300 by 60, the click goes to (250, 80).
  if (copyElementFrame(floating, origin, size) && size.width >= kFloatingMinimumWidth &&
      size.width <= kFloatingMaximumWidth && size.height >= kFloatingMinimumHeight &&
      size.height <= kFloatingMaximumHeight)
    clicked = clickVerifiedControl({floating, pid, {}},
                                   {origin.x + size.width / 2, origin.y + size.height / 2}, pid)
                  .delivered();
  record(diagnostics, "floatingWindowClicked", clicked);
  return clicked;
}

}  // namespace

AxElement copyPreferredTencentMeetingWindow(const AxElement& application) {
  const AxElement focused = copyElementAttribute(application, "AXFocusedWindow");
  if (focused && elementTreeContainsAnyText(focused, tencentMeetingPageIdentifiers())) return focused;
  return copyWindowContainingAnyText(application, tencentMeetingPageIdentifiers());
}

AxElement copyOrRevealTencentMeetingWindow(const AxElement& application,
                                           const std::optional<RunningApplication>& client,
                                           bool identityMode, nlohmann::ordered_json* diagnostics) {
  const auto lookUp = [&] { return lookUpMeetingWindow(application, identityMode, diagnostics); };
  AxElement window = lookUp();
  // The steps below need the client's process, so without one the first look-up is final.
  if (window || !client) return window;
  if (nativeWorkStopped()) return {};

  // The second way runs only when the first reports failure. When both fail, the pause and look-up
  // are skipped and the next steps are still tried.
  const bool activated = focusApplicationViaAccessibility(application, client) ||
                         activateApplication(client);
  record(diagnostics, "applicationActivated", activated);
  if (activated) {
    waitForNativeDelay(kAfterActivationPauseUs);
    if ((window = lookUp())) return window;
  }

  if (clickFloatingWindow(application, client->pid, diagnostics)) {
    waitForNativeDelay(kAfterFloatingClickPauseUs);
    if ((window = lookUp())) return window;
  }

  for (std::string_view item : kWindowMenuItems) {
    // An item that could not be pressed costs no pause; one that was pressed without bringing up
    // the window leads on to the next.
    if (!pressWindowMenuItem(application, item)) continue;
    record(diagnostics, "windowMenuAction", item);
    waitForNativeDelay(kAfterWindowMenuPauseUs);
    if ((window = lookUp())) return window;
  }

  // Read afresh, because the steps above may have moved the focus.
  const AxElement focused = copyElementAttribute(application, "AXFocusedWindow");
  const bool home = focused && focusedWindowIsTencentMeetingHome(focused) &&
                    isFrontmostApplication(client->pid);
  record(diagnostics, "focusedHomeWindow", home);
  AxElement control;
  bool pressed = false;
  std::string method;
  // Unless the home page is focused and the client frontmost, control stays null, and both input
  // keys below are recorded as false.
  if (home) {
    control = copyTencentMeetingReturnControl(application, focused, diagnostics);
    if (control) {
      const InputResult input = pressOrClickVerifiedControl({control, client->pid, {}});
      // A press that may have acted is followed by the look-ups, never by another input.
      pressed = input.mayHaveActed();
      method = input.method;
    }
  }
  record(diagnostics, "returnMeetingInputAttempted", static_cast<bool>(control));
  record(diagnostics, "returnMeetingInputSucceeded", pressed);
  if (!method.empty()) record(diagnostics, "returnMeetingMethod", method);
  if (pressed) {
    // The condition stores each look-up in window, so the return value is what the last poll
    // found, null when none succeeded.
    waitForNativeCondition(kReturnWaitMs, kReturnPollMs, [&] { return static_cast<bool>(window = lookUp()); });
    return window;
  }
  return {};
}
