#include "windows/window_server.h"

#include <cmath>

std::vector<WindowServerWindow> copyWindowServerWindows() { return platform::windowServerWindows(); }

bool copyServerWindowFrame(const WindowServerWindow& window, AxRect& frame) {
  if (!window.bounds) return false;
  frame = *window.bounds;
  return true;
}

bool nearlyEqual(double a, double b) { return std::fabs(a - b) <= 1.0; }

bool serverWindowLayerAllowed(const WindowServerWindow& window, bool includeToolWindows) {
  return includeToolWindows || window.layer.value_or(0) == 0;
}

const WindowServerWindow* matchServerWindow(ProcessId pid, const std::optional<std::string>& title,
                                            const std::optional<AxRect>& bounds,
                                            const std::vector<WindowServerWindow>& windows,
                                            const std::set<std::int64_t>& claimed,
                                            bool includeToolWindows) {
  const WindowServerWindow* fallback = nullptr;
  for (const WindowServerWindow& window : windows) {
    if (window.ownerPid != pid || !window.number || claimed.count(*window.number) ||
        !serverWindowLayerAllowed(window, includeToolWindows))
      continue;
    const bool titleMatch = title && !title->empty() && window.name && *window.name == *title;
    AxRect frame;
    const bool frameMatch = bounds && copyServerWindowFrame(window, frame) &&
                            nearlyEqual(frame.origin.x, bounds->origin.x) &&
                            nearlyEqual(frame.origin.y, bounds->origin.y) &&
                            nearlyEqual(frame.size.width, bounds->size.width) &&
                            nearlyEqual(frame.size.height, bounds->size.height);
    if (titleMatch && frameMatch) return &window;
    if (fallback == nullptr && (frameMatch || (!bounds && titleMatch))) fallback = &window;
  }
  return fallback;
}
