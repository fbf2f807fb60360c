// The window server's window list and the matching of accessibility windows to its entries.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop_api.h"

// On-screen windows without desktop elements, front to back; empty when unavailable.
std::vector<WindowServerWindow> copyWindowServerWindows();

// The entry's bounds when its bounds dictionary was readable.
bool copyServerWindowFrame(const WindowServerWindow& window, AxRect& frame);

// |a - b| <= 1.0 point.
bool nearlyEqual(double a, double b);

// Tool windows off: only layer 0 counts (a missing layer reads as 0).
bool serverWindowLayerAllowed(const WindowServerWindow& window, bool includeToolWindows);

// The window-server window of this process that an accessibility window with this title and
// bounds is: title and frame both matching wins at once; otherwise the first frame match, or
// the first title match when the window has no bounds. Null when there is none.
const WindowServerWindow* matchServerWindow(ProcessId pid, const std::optional<std::string>& title,
                                            const std::optional<AxRect>& bounds,
                                            const std::vector<WindowServerWindow>& windows,
                                            const std::set<std::int64_t>& claimed,
                                            bool includeToolWindows);
