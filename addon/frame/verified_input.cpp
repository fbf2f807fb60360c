/*
 * Turns a control that a step has identified into one press, click or scroll and reports the
 * result as an InputResult. Positional input first takes the InputTurn, then runs
 * checkPointOfInput inside it and posts only when that returns an empty string; presses re-check
 * just the label. The check functions share one convention: empty means passed, any other string
 * names the failed check and ends up in failedCheck. NotDelivered is the one outcome after which
 * the fallback chains try another way; Delivered, MayHaveActed and Refused all end them.
 */
#include "frame/verified_input.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "frame/access.h"
#include "frame/access_hit_test.h"
#include "frame/budget.h"
#include "frame/front_process.h"
#include "frame/input.h"
#include "frame/input_turn.h"
#include "frame/search.h"
#include "frame/text.h"
#include "platform/accessibility_api.h"
#include "platform/desktop_api.h"
#include "platform/input_api.h"

namespace {

InputResult refused(std::string failedCheck) {
  return InputResult{InputOutcome::Refused, {}, std::move(failedCheck)};
}

InputResult delivered(std::string_view method) {
  return InputResult{InputOutcome::Delivered, std::string(method), {}};
}

// The system-wide hit test: the element of the topmost window at the point, of any application.
// It takes its turn on the system-wide element and puts the host's default timeout back.
AxElement hitAtPoint(AxPoint point) {
  AxElement hit;
  copyElementAtScreenPoint(platform::createSystemWideElement(), point, hit);
  return hit;
}

// The process is looked up before the frontmost test, so an application that has quit is reported
// as not running rather than as merely behind another one.
std::string checkApplicationInFront(ProcessId pid) {
  const std::optional<RunningApplication> running = platform::runningApplicationWithPid(pid);
  if (!running || running->terminated) return std::string(kCheckApplicationNotRunning);
  if (frontmostProcessId() != pid) return std::string(kCheckApplicationNotFrontmost);
  return {};
}

// An origin of (100, 40) with a size of 80 by 20 gives (140, 50). The negated comparisons also
// reject a NaN size, and on false the centre is left as it was.
bool readCentre(const AxElement& element, AxPoint& centre) {
  AxPoint origin;
  AxSize size;
  if (!copyElementFrame(element, origin, size) || !(size.width > 0) || !(size.height > 0))
    return false;
  centre = {origin.x + size.width / 2, origin.y + size.height / 2};
  return true;
}

// "Cannot complete" is kept apart because the application may have handled the press without
// answering in time, so repeating it could press twice. Every other error becomes NotDelivered,
// which lets the caller try the next target.
InputResult pressOutcome(AXError error, std::string_view method) {
  if (error == kAXErrorSuccess) return delivered(method);
  if (error == kAXErrorCannotComplete) return InputResult{InputOutcome::MayHaveActed, {}, {}};
  return InputResult{};
}

}  // namespace

std::string_view inputOutcomeWord(InputOutcome outcome) {
  switch (outcome) {
    case InputOutcome::Delivered: return "delivered";
    case InputOutcome::Refused: return "refused";
    case InputOutcome::MayHaveActed: return "may-have-acted";
    case InputOutcome::NotDelivered: break;
  }
  return "not-delivered";
}

// Ambiguity wins over incompleteness: two matches in a search that was cut short give "ambiguous".
// Everything else gives "incomplete-read", even a complete search with no match, so that case has
// to be told apart before calling this.
std::string_view unusableCandidateCheck(const UniqueElement& found) {
  return found.ambiguous() ? kCheckAmbiguous : kCheckIncompleteRead;
}

std::string checkControlLabel(const VerifiedControl& control) {
  // With no label to compare, a successful read of the role proves that the element still exists;
  // the role itself is not looked at.
  if (control.label.empty()) {
    AxValue role;
    return readAxAttribute(control.element, "AXRole", role) == kAXErrorSuccess
               ? std::string()
               : std::string(kCheckControlGone);
  }
  // The attributes are read until the one that shows the label, so that read comes last: a
  // change to the label during the check is always seen.
  const std::string_view needles[] = {control.label};
  const AxElement& shown = control.labelElement ? control.labelElement : control.element;
  // For the label "Join", an empty title followed by the value " join " stops the read at the
  // value. Numbers are read as text, so a label of "3" matches a numeric value of 3.
  const ElementTexts read = readElementTexts(
      shown, {"AXTitle", "AXValue", "AXDescription", "AXHelp", "AXIdentifier"}, true,
      [&](const std::string& text) { return findNeedleEqualTrimmed({text}, needles) != nullptr; });
  // Only the match counts: an attribute that could not be read does no harm if another shows the
  // label, and without a match the answer is "label-changed" whatever the reason.
  return read.stopped ? std::string() : std::string(kCheckLabelChanged);
}

std::string checkPointOfInput(const VerifiedControl& control, AxPoint point,
                              const AxElement& container) {
  // A control without an element is reported as a stop as well, before anything is read.
  if (nativeWorkStopped() || !control.element) return std::string(kCheckExecutionStopped);
  if (std::string failed = checkApplicationInFront(control.pid); !failed.empty()) return failed;
  const AxElement hit = hitAtPoint(point);
  if (!hit) return std::string(kCheckHitTestFailed);
  ProcessId hitPid = 0;
  if (platform::getElementPid(hit, hitPid) != kAXErrorSuccess || hitPid != control.pid)
    return std::string(kCheckHitOtherApplication);
  // With exactHit the container is ignored. Otherwise the container is compared by equality only,
  // because a click at an ancestor's centre may land on the ancestor itself, which does not
  // descend from the control.
  const bool onControl = control.exactHit ? hit == control.element
                                          : (container && hit == container) ||
                                                elementDescendsFrom(hit, control.element);
  if (!onControl) return std::string(kCheckHitOutsideControl);
  if (std::string failed = checkControlLabel(control); !failed.empty()) return failed;
  // Asked a second time because the hit test and label reads take time, during which another
  // application can come to the front.
  if (std::string failed = checkApplicationInFront(control.pid); !failed.empty()) return failed;
  // Whatever changed while the rest was read shows here: the same element must still be hit.
  const AxElement again = hitAtPoint(point);
  // Stricter than the first hit: moving from one child of the control to another also counts as a
  // change.
  if (!again || !(again == hit)) return std::string(kCheckHitChanged);
  if (nativeWorkStopped()) return std::string(kCheckExecutionStopped);
  return {};
}

InputResult clickVerifiedControl(const VerifiedControl& control, AxPoint point, ProcessId postToPid,
                                 const AxElement& container) {
  // The check runs in the turn: a click that waited for it checks what is there now.
  const InputTurn turn;
  if (!turn.held) return InputResult{};
  if (std::string failed = checkPointOfInput(control, point, container); !failed.empty())
    return refused(std::move(failed));
  // A failed post counts as NotDelivered, so pressOrClickVerifiedControl may go on to the next
  // ancestor.
  if (!clickScreenPointForPid(point, postToPid)) return InputResult{};
  return delivered(kMethodAXFrameClick);
}

InputResult hoverClickVerifiedControl(const VerifiedControl& control, AxPoint point) {
  const InputTurn turn;
  if (!turn.held) return InputResult{};
  if (std::string failed = checkPointOfInput(control, point); !failed.empty())
    return refused(std::move(failed));
  std::string failedBeforeButton;
  bool buttonPressed = false;
  const bool clicked = hoverAndClickScreenPoint(
      point,
      [&] {
        // Runs with the pointer already at the point, so anything the hover brought up over the
        // control is caught before the button goes down.
        failedBeforeButton = checkPointOfInput(control, point);
        return failedBeforeButton.empty();
      },
      &buttonPressed);
  // The callback can only answer yes or no, so the name of the failed check travels in this string
  // and is looked at before the click result.
  if (!failedBeforeButton.empty()) return refused(std::move(failedBeforeButton));
  if (clicked) return delivered(kMethodAXFrameHoverClick);
  // Stopped between button-down and button-up: the press reached the control.
  if (buttonPressed) return InputResult{InputOutcome::MayHaveActed, {}, {}};
  return InputResult{};
}

InputResult pressVerifiedControl(const VerifiedControl& control, const AxElement& pressTarget) {
  const AxElement target = pressTarget ? pressTarget : control.element;
  std::vector<std::string> actions;
  // The action list comes before the label check: a target without "AXPress" gives NotDelivered
  // and the caller moves on to the parent, while a changed label gives Refused and ends the
  // attempt. It also keeps the label check close to the press.
  if (readAxActions(target, actions) != kAXErrorSuccess ||
      std::find(actions.begin(), actions.end(), "AXPress") == actions.end())
    return InputResult{};
  if (std::string failed = checkControlLabel(control); !failed.empty())
    return refused(std::move(failed));
  if (nativeWorkStopped()) return InputResult{};
  return pressOutcome(performAxAction(target, "AXPress"),
                      pressTarget ? kMethodAncestorAXPress : kMethodAXPress);
}

InputResult pressOrClickVerifiedControl(const VerifiedControl& control) {
  if (!control.element) return InputResult{};
  AxElement current = control.element;
  // The tries include the control itself. The first passes a null target, so it is reported as a
  // direct press; later ones pass the ancestor, though the label checked is still the control's.
  for (int attempt = 0; current && attempt < kPressOrClickTries; ++attempt) {
    InputResult result = pressVerifiedControl(control, attempt == 0 ? AxElement{} : current);
    if (result.outcome != InputOutcome::NotDelivered) return result;
    current = copyElementAttribute(current, "AXParent");
  }
  // The clicks start again from the control, since the press loop has left current at an ancestor
  // or null.
  current = control.element;
  for (int attempt = 0; current && attempt < kPressOrClickTries; ++attempt) {
    AxPoint centre;
    if (readCentre(current, centre)) {
      // An ancestor is passed as its own container, so its bare area is an acceptable hit. The pid
      // of 0 sends the click to the HID tap.
      InputResult result = clickVerifiedControl(control, centre, 0, attempt == 0 ? AxElement{} : current);
      if (result.delivered())
        result.method = attempt == 0 ? kMethodAXFrameClick : kMethodAncestorFrameClick;
      if (result.outcome != InputOutcome::NotDelivered) return result;
    }
    current = copyElementAttribute(current, "AXParent");
  }
  return InputResult{};
}

InputResult browserClickVerifiedControl(const VerifiedControl& control, std::string_view browserId) {
  AxPoint centre;
  if (browserId == "chrome" && readCentre(control.element, centre)) {
    InputResult result = hoverClickVerifiedControl(control, centre);
    // A refused hover click ends here; pressing instead would bypass the check that just failed.
    if (result.outcome != InputOutcome::NotDelivered) return result;
  }
  return pressOrClickVerifiedControl(control);
}

InputResult scrollVerifiedControl(const VerifiedControl& control, AxPoint point, int pixels) {
  // Made before the turn is taken, so a failed creation neither waits nor moves the pointer.
  const InputEvent event = platform::createScrollWheelEvent(kCGScrollEventUnitPixel, pixels);
  if (!event) return {};
  platform::setEventLocation(event, point);
  platform::setEventFlags(event, 0);
  const InputTurn turn;
  if (!turn.held) return {};
  if (std::string failed = checkPointOfInput(control, point); !failed.empty())
    return refused(std::move(failed));
  // A scroll-wheel event goes to the window under the pointer, whatever its own location: the
  // pointer goes to the checked point first, and the point is checked again with it there.
  if (!movePointerTo(point)) return {};
  // A refusal here sends no scroll, but the pointer stays where it was moved.
  if (std::string failed = checkPointOfInput(control, point); !failed.empty())
    return refused(std::move(failed));
  platform::postEvent(kCGHIDEventTap, event);
  return delivered("scroll");
}

InputResult pressIdentifiedElement(const AxElement& element) {
  return pressOutcome(pressElement(element), kMethodAXPress);
}

InputResult postShortcutToProcess(std::uint16_t keyCode, std::uint64_t flags, ProcessId pid) {
  if (!postKeyboardShortcut(keyCode, flags, pid)) return InputResult{};
  return delivered("keyboard shortcut");
}

bool pressWindowMenuItem(const AxElement& application, std::string_view title) {
  constexpr std::string_view kWindowMenuTitle = "窗口";
  ProcessId pid = 0;
  if (platform::getElementPid(application, pid) != kAXErrorSuccess) return false;
  // The menu and the item are pressed only when each is the one element of its kind.
  const AxElement menu = findUniqueElement(application, [&](const AxElement& element) {
                           // The role is tested first, so titles are read only for menu bar items.
                           // The title must match exactly, without the trimming and case folding
                           // of the label check.
                           if (!elementHasRole(element, "AXMenuBarItem")) return false;
                           const std::optional<std::string> itemTitle =
                               copyStringAttribute(element, "AXTitle");
                           return itemTitle && *itemTitle == kWindowMenuTitle;
                         }).element;
  // A press that may have acted counts as an opened menu; a refused or undelivered one ends the
  // attempt.
  if (!menu || !pressVerifiedControl({menu, pid, std::string(kWindowMenuTitle)}).mayHaveActed())
    return false;
  waitForNativeDelay(100000);
  const std::string_view needles[] = {title};
  // This searches the whole application, not just the menu, so a second element with the same text
  // or a search cut short leaves the item null and nothing is pressed.
  const AxElement item = findUniqueElementEqualToAnyText(application, needles).element;
  return item && pressVerifiedControl({item, pid, std::string(title)}).mayHaveActed();
}
