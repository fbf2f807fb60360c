#include "windows/window_frames.h"

#include <cmath>

#include "frame/access.h"
#include "frame/poll.h"
#include "platform/desktop_api.h"

namespace {

constexpr double kFrameTolerance = 2.0;
constexpr int kMinimizeChecks = 10;
constexpr int kFrameChecks = 10;

bool containsPoint(const AxRect& rect, double x, double y) {
  return x >= rect.origin.x && x < rect.origin.x + rect.size.width && y >= rect.origin.y &&
         y < rect.origin.y + rect.size.height;
}

}  // namespace

bool windowFramesMatch(const AxRect& a, const AxRect& b) {
  return std::fabs(a.origin.x - b.origin.x) <= kFrameTolerance &&
         std::fabs(a.origin.y - b.origin.y) <= kFrameTolerance &&
         std::fabs(a.size.width - b.size.width) <= kFrameTolerance &&
         std::fabs(a.size.height - b.size.height) <= kFrameTolerance;
}

nlohmann::ordered_json windowFrameDictionary(const AxPoint& origin, const AxSize& size) {
  return {{"x", origin.x}, {"y", origin.y}, {"width", size.width}, {"height", size.height}};
}

bool copyWindowFrameDictionary(const nlohmann::ordered_json& dictionary, AxPoint& origin, AxSize& size) {
  if (!dictionary.is_object()) return false;
  double values[4];
  const char* keys[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    auto value = dictionary.find(keys[i]);
    if (value == dictionary.end() || !value->is_number()) return false;
    values[i] = value->get<double>();
    if (!std::isfinite(values[i])) return false;
  }
  if (!(values[2] > 0) || !(values[3] > 0)) return false;
  origin = AxPoint{values[0], values[1]};
  size = AxSize{values[2], values[3]};
  return true;
}

bool copyMaximumWindowFrame(const AxPoint& origin, const AxSize& size, AxRect& usable) {
  const std::vector<ScreenInfo> screens = platform::screens();
  if (screens.empty()) return false;
  // Screen frames have their origin at the bottom left with y upwards; accessibility
  // coordinates start at the top left of the primary screen with y downwards.
  const double primaryTop = screens.front().frame.origin.y + screens.front().frame.size.height;
  const double centreX = origin.x + size.width * 0.5;
  const double centreY = primaryTop - (origin.y + size.height * 0.5);
  const ScreenInfo* screen = &screens.front();
  for (const ScreenInfo& candidate : screens) {
    if (containsPoint(candidate.frame, centreX, centreY)) {
      screen = &candidate;
      break;
    }
  }
  const AxRect& visible = screen->visibleFrame;
  usable.origin = AxPoint{visible.origin.x, primaryTop - (visible.origin.y + visible.size.height)};
  usable.size = visible.size;
  return usable.size.width > 0 && usable.size.height > 0;
}

bool setWindowMinimizedAndVerify(const AxElement& window, bool minimized) {
  bool settable = false;
  if (isAxAttributeSettable(window, "AXMinimized", settable) != kAXErrorSuccess || !settable) return false;
  if (setAxAttribute(window, "AXMinimized", AxValue(minimized)) != kAXErrorSuccess) return false;
  return pollCondition(kMinimizeChecks, kVerificationPollMicroseconds, [&] {
    return copyBooleanAttribute(window, "AXMinimized") == minimized;
  });
}

bool setWindowFrameAndVerify(const AxElement& window, const AxPoint& origin, const AxSize& size) {
  for (const char* attribute : {"AXPosition", "AXSize"}) {
    bool settable = false;
    if (isAxAttributeSettable(window, attribute, settable) != kAXErrorSuccess || !settable) return false;
  }
  const AXError positionError = setAxAttribute(window, "AXPosition", AxValue(origin));
  const AXError sizeError = setAxAttribute(window, "AXSize", AxValue(size));
  if (positionError != kAXErrorSuccess || sizeError != kAXErrorSuccess) return false;
  const AxRect wanted{origin, size};
  return pollCondition(kFrameChecks, kVerificationPollMicroseconds, [&] {
    AxRect actual;
    return copyElementFrame(window, actual.origin, actual.size) && windowFramesMatch(actual, wanted);
  });
}

bool applicationStillContainsWindow(const AxElement& application, const AxElement& window) {
  AxValue windows;
  const AXError error = readAxAttribute(application, "AXWindows", windows);
  if (error == kAXErrorInvalidUIElement) return false;
  const AxArray* list = windows.get<AxArray>();
  if (error != kAXErrorSuccess || list == nullptr) return true;  // absence cannot be proven
  for (const AxValue& item : *list) {
    const AxElement* element = item.get<AxElement>();
    if (element != nullptr && *element == window) return true;
  }
  return false;
}
