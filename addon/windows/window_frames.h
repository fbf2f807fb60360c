// Window geometry: frame dictionaries, the usable area of a window's screen, and setting a
// window's frame or minimized state with verification.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/ax_types.h"

// True when x, y, width and height each differ by at most 2 points.
bool windowFramesMatch(const AxRect& a, const AxRect& b);

// {"x", "y", "width", "height"}.
nlohmann::ordered_json windowFrameDictionary(const AxPoint& origin, const AxSize& size);

// A valid frame dictionary: an object of four finite numbers with width and height above 0.
bool copyWindowFrameDictionary(const nlohmann::ordered_json& dictionary, AxPoint& origin, AxSize& size);

// The visible frame (without menu bar and Dock) of the screen under the window's centre, or of
// the primary screen, converted to accessibility coordinates (top left of the primary screen,
// y downwards).
bool copyMaximumWindowFrame(const AxPoint& origin, const AxSize& size, AxRect& usable);

// "AXMinimized" must be settable and set; then up to 10 reads 50 ms apart must see it.
bool setWindowMinimizedAndVerify(const AxElement& window, bool minimized);

// "AXPosition" and "AXSize" must be settable and both set; then up to 10 reads 50 ms apart
// must find the frame (within 2 points).
bool setWindowFrameAndVerify(const AxElement& window, const AxPoint& origin, const AxSize& size);

// False only when the window is provably gone from the application's "AXWindows" (or the
// application element itself is gone).
bool applicationStillContainsWindow(const AxElement& application, const AxElement& window);
