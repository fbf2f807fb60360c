// Synthetic input through CoreGraphics: one function per CGEvent call.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ax_types.h"

// CoreGraphics constants the addon uses.
inline constexpr int kCGEventLeftMouseDown = 1;
inline constexpr int kCGEventLeftMouseUp = 2;
inline constexpr int kCGEventMouseMoved = 5;
inline constexpr int kCGMouseButtonLeft = 0;
inline constexpr int kCGHIDEventTap = 0;
inline constexpr int kCGMouseEventClickState = 1;
inline constexpr int kCGScrollEventUnitPixel = 0;
inline constexpr int kCGScrollEventUnitLine = 1;
inline constexpr std::uint64_t kCGEventFlagMaskShift = 0x20000;
inline constexpr std::uint64_t kCGEventFlagMaskCommand = 0x100000;

// Defined by the platform implementation (a CGEventRef owner on macOS).
struct PlatformEvent;

// A synthetic event; copies retain the same event. A default InputEvent is null (creation
// failed).
struct InputEvent {
  std::shared_ptr<PlatformEvent> ref;

  explicit operator bool() const { return ref != nullptr; }
};

namespace platform {

// CGEventCreateMouseEvent without a source.
InputEvent createMouseEvent(int eventType, AxPoint point, int button);

// CGEventCreateKeyboardEvent without a source.
InputEvent createKeyboardEvent(std::uint16_t keyCode, bool keyDown);

// CGEventCreateScrollWheelEvent without a source, one wheel.
InputEvent createScrollWheelEvent(int units, std::int32_t wheel1);

// CGEventSetFlags.
void setEventFlags(const InputEvent& event, std::uint64_t flags);

// CGEventSetIntegerValueField.
void setEventIntegerField(const InputEvent& event, int field, std::int64_t value);

// CGEventSetLocation.
void setEventLocation(const InputEvent& event, AxPoint point);

// CGEventPost.
void postEvent(int tap, const InputEvent& event);

// CGEventPostToPid.
void postEventToPid(ProcessId pid, const InputEvent& event);

}  // namespace platform
