// Input only to what a step has verified, under the same rules for every step:
// - immediately before a positional input the control's application must still run and be
//   frontmost, and a system-wide hit test at the point must land on the control (or inside it)
//   while the control still shows the label it was identified by; otherwise nothing is sent;
// - a press that returned a timeout or "cannot complete" may have acted: nothing else is tried,
//   the caller re-reads the effect instead;
// - a press or a shortcut without a point (pressIdentifiedElement, postShortcutToProcess) goes
//   only to the element or process the caller's own reads identified just before;
// - callers report success only for input that was delivered;
// - a positional input's checks and events are one gesture in the input turn
//   (frame/input_turn.h): a gesture that waited for its turn checks the screen as it is then,
//   and a stop while it waits gives NotDelivered with nothing posted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frame/input_constants.h"
#include "frame/search.h"
#include "platform/ax_types.h"

// A control as a step identified it: its application, the element and the label or identifier
// it was found by (empty: the element itself is all that was verified).
struct VerifiedControl {
  AxElement element;
  ProcessId pid = 0;
  std::string label;
  AxElement labelElement = {};  // the element that shows the label, when not the control itself
  bool exactHit = false;        // the hit must be the element itself, not one inside it
};

enum class InputOutcome {
  Delivered,     // the press was accepted, or the events were posted
  Refused,       // a check failed: nothing was sent
  MayHaveActed,  // a press returned a timeout or "cannot complete": re-read the effect
  NotDelivered,  // nothing could be sent (no press action, no frame, the operation stopped)
};

struct InputResult {
  InputOutcome outcome = InputOutcome::NotDelivered;
  std::string method;       // how it was delivered (input_constants.h method strings)
  std::string failedCheck;  // which check refused it

  bool delivered() const { return outcome == InputOutcome::Delivered; }
  // The control may have received the input: no further input for the same purpose.
  bool mayHaveActed() const {
    return outcome == InputOutcome::Delivered || outcome == InputOutcome::MayHaveActed;
  }
};

// Names of the checks, as written into diagnostics.
inline constexpr std::string_view kCheckExecutionStopped = "execution-stopped";
inline constexpr std::string_view kCheckApplicationNotRunning = "application-not-running";
inline constexpr std::string_view kCheckApplicationNotFrontmost = "application-not-frontmost";
inline constexpr std::string_view kCheckHitTestFailed = "hit-test-failed";
inline constexpr std::string_view kCheckHitOtherApplication = "hit-other-application";
inline constexpr std::string_view kCheckHitOutsideControl = "hit-outside-control";
inline constexpr std::string_view kCheckHitChanged = "hit-changed";
inline constexpr std::string_view kCheckLabelChanged = "label-changed";
inline constexpr std::string_view kCheckControlGone = "control-gone";
inline constexpr std::string_view kCheckAmbiguous = "ambiguous";
inline constexpr std::string_view kCheckIncompleteRead = "incomplete-read";

// "delivered", "refused", "may-have-acted", "not-delivered".
std::string_view inputOutcomeWord(InputOutcome outcome);

// Why a search for the one candidate gave none to act on: "ambiguous" or "incomplete-read".
std::string_view unusableCandidateCheck(const UniqueElement& found);

// The control still exists and shows its label (trimmed, case-insensitive), itself or through
// its label element. Empty when it does, else the failed check.
std::string checkControlLabel(const VerifiedControl& control);

// The point-of-input check. `container`, when given, is an element whose own frame is clicked:
// a hit on exactly that element is accepted too (never on another of its children). A control
// with `exactHit` must be hit itself. Empty when
// every check passed, else the failed check. The last reads are the hit tests, so a change
// during the check is seen by a later part of it.
std::string checkPointOfInput(const VerifiedControl& control, AxPoint point,
                              const AxElement& container = {});

// A single click at the point (to the HID tap, or to `postToPid` when positive).
InputResult clickVerifiedControl(const VerifiedControl& control, AxPoint point,
                                 ProcessId postToPid = 0, const AxElement& container = {});

// One scroll-wheel event of `pixels` at the point, posted to the HID tap: checked, the pointer
// moved to the point (scroll events go to the window under the pointer), checked again; nothing
// when the event cannot be made.
InputResult scrollVerifiedControl(const VerifiedControl& control, AxPoint point, int pixels);

// Pointer move, 100 ms, button down, 50 ms, button up; checked before the move and again
// before the button goes down. A stop after the button went down still releases it and gives
// MayHaveActed.
InputResult hoverClickVerifiedControl(const VerifiedControl& control, AxPoint point);

// "AXPress" on the control (or on `pressTarget`, one of its ancestors), right after the label
// check.
InputResult pressVerifiedControl(const VerifiedControl& control, const AxElement& pressTarget = {});

// performPressOrClick under the rules: the control's and its ancestors' presses, then a checked
// click at the centre of the first of them with a frame; stops at the first press that may
// have acted and at the first refused click.
InputResult pressOrClickVerifiedControl(const VerifiedControl& control);

// performBrowserClick under the rules: Google Chrome gets a checked hover-and-click at the
// centre; Safari, and Chrome without a readable frame, pressOrClickVerifiedControl.
InputResult browserClickVerifiedControl(const VerifiedControl& control, std::string_view browserId);

// A press on an element the caller's own reads have just identified (no label to re-check),
// reported as the verified presses are.
InputResult pressIdentifiedElement(const AxElement& element);

// A keyboard shortcut, posted to the process only (so it cannot reach another application).
InputResult postShortcutToProcess(std::uint16_t keyCode, std::uint64_t flags, ProcessId pid);

// Opens the application's "窗口" menu and presses the element of the application whose text
// equals the title; each only when it is the single such element. True also when a press may
// have acted without saying so (the caller looks for its effect).
bool pressWindowMenuItem(const AxElement& application, std::string_view title);
