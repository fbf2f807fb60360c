// Synthetic input through CoreGraphics events, one CGEvent call per function. Events are
// created without an event source; a null event (creation failed) is never passed on.
#include "platform/macos/handles.h"

using macos::eventRef;

InputEvent platform::createMouseEvent(int eventType, AxPoint point, int button) {
  return macos::wrapEvent(CfOwner<CGEventRef>(
      CGEventCreateMouseEvent(nullptr, static_cast<CGEventType>(eventType),
                              CGPointMake(point.x, point.y), static_cast<CGMouseButton>(button))));
}

InputEvent platform::createKeyboardEvent(std::uint16_t keyCode, bool keyDown) {
  return macos::wrapEvent(CfOwner<CGEventRef>(
      CGEventCreateKeyboardEvent(nullptr, static_cast<CGKeyCode>(keyCode), keyDown)));
}

InputEvent platform::createScrollWheelEvent(int units, std::int32_t wheel1) {
  return macos::wrapEvent(CfOwner<CGEventRef>(CGEventCreateScrollWheelEvent(
      nullptr, static_cast<CGScrollEventUnit>(units), 1, wheel1)));
}

void platform::setEventFlags(const InputEvent& event, std::uint64_t flags) {
  if (eventRef(event) != nullptr) CGEventSetFlags(eventRef(event), static_cast<CGEventFlags>(flags));
}

void platform::setEventIntegerField(const InputEvent& event, int field, std::int64_t value) {
  if (eventRef(event) != nullptr)
    CGEventSetIntegerValueField(eventRef(event), static_cast<CGEventField>(field), value);
}

void platform::setEventLocation(const InputEvent& event, AxPoint point) {
  if (eventRef(event) != nullptr) CGEventSetLocation(eventRef(event), CGPointMake(point.x, point.y));
}

void platform::postEvent(int tap, const InputEvent& event) {
  if (eventRef(event) != nullptr) CGEventPost(static_cast<CGEventTapLocation>(tap), eventRef(event));
}

void platform::postEventToPid(ProcessId pid, const InputEvent& event) {
  if (eventRef(event) != nullptr) CGEventPostToPid(pid, eventRef(event));
}
