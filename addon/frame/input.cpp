#include "frame/input.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <mutex>
#include <vector>

#include "frame/access.h"
#include "frame/budget.h"
#include "frame/input_turn.h"
#include "frame/search.h"
#include "platform/accessibility_api.h"
#include "platform/input_api.h"

namespace {

// The button-ups owed for buttons that are down. A host that ends its process (process.exit(),
// the application quitting) does not wait for the operation threads, so the process's exit
// posts what they still owe; after that no button goes down any more. Never destroyed: an
// operation thread may still reach it while the process's statics are torn down.
struct HeldButtons {
  std::mutex mutex;
  std::map<std::uint64_t, InputEvent> owedUps;
  std::uint64_t nextId = 1;
  bool processEnding = false;
};

HeldButtons& heldButtons() {
  static HeldButtons* const held = new HeldButtons;
  return *held;
}

void postOwedButtonUpsAtExit() {
  HeldButtons& held = heldButtons();
  std::lock_guard lock(held.mutex);
  held.processEnding = true;
  for (const auto& [id, up] : held.owedUps) platform::postEvent(kCGHIDEventTap, up);
  held.owedUps.clear();
}

// Posts the button-down and records its button-up as owed, in one step with the exit's
// clean-up. 0 when the process is ending (nothing posted).
std::uint64_t postButtonDown(const InputEvent& down, const InputEvent& up) {
  static const bool exitHookRegistered = std::atexit(postOwedButtonUpsAtExit) == 0;
  (void)exitHookRegistered;
  HeldButtons& held = heldButtons();
  std::lock_guard lock(held.mutex);
  if (held.processEnding) return 0;
  const std::uint64_t id = held.nextId++;
  held.owedUps.emplace(id, up);
  platform::postEvent(kCGHIDEventTap, down);
  return id;
}

// Posts the owed button-up unless the process's exit already did.
void postButtonUp(std::uint64_t id) {
  HeldButtons& held = heldButtons();
  std::lock_guard lock(held.mutex);
  const auto owed = held.owedUps.find(id);
  if (owed == held.owedUps.end()) return;
  platform::postEvent(kCGHIDEventTap, owed->second);
  held.owedUps.erase(owed);
}

// Mouse events for the left button with cleared flags; button events are single clicks.
// Empty when any creation fails (the created ones are released with the vector).
std::vector<InputEvent> createMouseEvents(AxPoint point, std::initializer_list<int> types) {
  std::vector<InputEvent> events;
  for (int type : types) events.push_back(platform::createMouseEvent(type, point, kCGMouseButtonLeft));
  if (std::any_of(events.begin(), events.end(), [](const InputEvent& e) { return !e; })) return {};
  auto type = types.begin();
  for (const InputEvent& event : events) {
    platform::setEventFlags(event, 0);
    if (*type++ != kCGEventMouseMoved)
      platform::setEventIntegerField(event, kCGMouseEventClickState, 1);
  }
  return events;
}

AxPoint frameCentre(AxPoint origin, AxSize size) {
  return {origin.x + size.width / 2, origin.y + size.height / 2};
}

bool readClickableCentre(const AxElement& element, AxPoint& centre) {
  AxPoint origin;
  AxSize size;
  if (!copyElementFrame(element, origin, size) || !(size.width > 0) || !(size.height > 0))
    return false;
  centre = frameCentre(origin, size);
  return true;
}

}  // namespace

bool hoverAndClickScreenPoint(AxPoint point, const std::function<bool()>& beforeButton,
                              bool* buttonPressed) {
  if (buttonPressed) *buttonPressed = false;
  if (nativeWorkStopped()) return false;
  // All three are made before anything is posted, so the button-up cannot be missing later.
  const std::vector<InputEvent> events =
      createMouseEvents(point, {kCGEventMouseMoved, kCGEventLeftMouseDown, kCGEventLeftMouseUp});
  if (events.empty()) return false;
  const InputTurn turn;
  if (!turn.held) return false;
  platform::postEvent(kCGHIDEventTap, events[0]);
  waitForNativeDelay(100000);
  if (nativeWorkStopped() || (beforeButton && !beforeButton())) return false;
  const std::uint64_t held = postButtonDown(events[1], events[2]);
  if (held == 0) return false;
  if (buttonPressed) *buttonPressed = true;
  waitForNativeDelay(50000);
  const bool stopped = nativeWorkStopped();
  postButtonUp(held);
  return !stopped;
}

bool movePointerTo(AxPoint point) {
  if (nativeWorkStopped()) return false;
  const std::vector<InputEvent> events = createMouseEvents(point, {kCGEventMouseMoved});
  if (events.empty()) return false;
  const InputTurn turn;
  if (!turn.held) return false;
  platform::postEvent(kCGHIDEventTap, events[0]);
  return true;
}

bool clickScreenPointForPid(AxPoint point, ProcessId pid) {
  if (nativeWorkStopped()) return false;
  const std::vector<InputEvent> events =
      createMouseEvents(point, {kCGEventLeftMouseDown, kCGEventLeftMouseUp});
  if (events.empty()) return false;
  const InputTurn turn;
  if (!turn.held) return false;
  for (const InputEvent& event : events) {
    if (pid <= 0) platform::postEvent(kCGHIDEventTap, event);
    else platform::postEventToPid(pid, event);
  }
  return true;
}

bool clickScreenPoint(AxPoint point) { return clickScreenPointForPid(point, 0); }

bool postKeyboardShortcut(std::uint16_t keyCode, std::uint64_t flags, ProcessId pid) {
  if (nativeWorkStopped()) return false;
  const InputEvent down = platform::createKeyboardEvent(keyCode, true);
  const InputEvent up = platform::createKeyboardEvent(keyCode, false);
  if (!down || !up) return false;
  platform::setEventFlags(down, flags);
  platform::setEventFlags(up, flags);
  const InputTurn turn;
  if (!turn.held) return false;
  platform::postEventToPid(pid, down);
  platform::postEventToPid(pid, up);
  return true;
}

AXError pressElement(const AxElement& element) {
  std::vector<std::string> actions;
  if (const AXError error = readAxActions(element, actions); error != kAXErrorSuccess)
    return error == kAXErrorCannotComplete ? kAXErrorFailure : error;  // nothing was pressed
  if (std::find(actions.begin(), actions.end(), "AXPress") == actions.end())
    return kAXErrorActionUnsupported;
  return performAxAction(element, "AXPress");
}

bool performPressAction(const AxElement& element) {
  return pressElement(element) == kAXErrorSuccess;
}

bool performPressOrClick(const AxElement& element, std::string* method) {
  if (!element) return false;
  AxElement current = element;
  for (int attempt = 0; current && attempt < kPressOrClickTries; ++attempt) {
    const AXError pressed = pressElement(current);
    if (pressed == kAXErrorSuccess) {
      if (method) *method = attempt == 0 ? kMethodAXPress : kMethodAncestorAXPress;
      return true;
    }
    if (pressed == kAXErrorCannotComplete) return false;  // it may have acted: no second input
    current = copyElementAttribute(current, "AXParent");
  }
  current = element;
  for (int attempt = 0; current && attempt < kPressOrClickTries; ++attempt) {
    AxPoint centre;
    if (readClickableCentre(current, centre) && clickScreenPoint(centre)) {
      if (method) *method = attempt == 0 ? kMethodAXFrameClick : kMethodAncestorFrameClick;
      return true;
    }
    current = copyElementAttribute(current, "AXParent");
  }
  return false;
}

bool performBrowserClick(const AxElement& element, std::string_view browserId,
                         std::string* method) {
  AxPoint centre;
  bool buttonPressed = false;
  if (browserId == "chrome" && readClickableCentre(element, centre) &&
      hoverAndClickScreenPoint(centre, {}, &buttonPressed)) {
    if (method) *method = kMethodAXFrameHoverClick;
    return true;
  }
  if (buttonPressed) return false;  // the click may have acted: no second input
  return performPressOrClick(element, method);
}
