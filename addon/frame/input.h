// Synthetic input: accessibility presses first, CoreGraphics mouse and keyboard events as the
// fall back. Each primitive says whether it delivered its input (not whether the target reacted;
// callers verify that) and gives up before posting anything further once the operation stops.
// Each posts its events in the input turn (frame/input_turn.h), so no other gesture's events
// fall between them; a stop while it waits for the turn posts nothing and gives false.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "frame/input_constants.h"
#include "platform/ax_types.h"

inline constexpr int kPressOrClickTries = 6;  // the element and at most 5 ancestors

// Move, wait 100 ms, button down, wait 50 ms, button up, all to the HID tap, so the target
// application notices the pointer before the click. At least 150 ms. `beforeButton`, when
// given, is asked after the pause whether the button may still go down (false: nothing more
// is posted and the result is false). Once the button went down its button-up is posted
// whatever stops the operation in the pause, so no button is left held for the user's next
// move to drag with; the result is then false and `buttonPressed` says that the click may
// have acted.
bool hoverAndClickScreenPoint(AxPoint point, const std::function<bool()>& beforeButton = {},
                              bool* buttonPressed = nullptr);

// A pointer move to the point, to the HID tap.
bool movePointerTo(AxPoint point);

// A single left click (down and up back to back) to the HID tap when pid <= 0, otherwise to
// that process only.
bool clickScreenPointForPid(AxPoint point, ProcessId pid);
bool clickScreenPoint(AxPoint point);

// Key down and key up with the modifier flags, to the process only.
bool postKeyboardShortcut(std::uint16_t keyCode, std::uint64_t flags, ProcessId pid);

// "AXPress" when the element offers it: the press's own result, -25206 when the element does
// not offer it, and -25200 when its actions could not be read (nothing was pressed then).
// -25204 means that the press was sent and timed out or could not complete: it may have acted.
AXError pressElement(const AxElement& element);

// "AXPress" when the element offers it.
bool performPressAction(const AxElement& element);

// Accessibility press on the element or one of its 5 nearest ancestors; only when none of the
// six accepts it, a click at the centre of the first of them with a non-empty frame. A control
// that an ancestor can press is never clicked with the mouse, and a press that returned a
// timeout or "cannot complete" (it may have acted) ends the attempts with false. `method` is
// set on success only.
bool performPressOrClick(const AxElement& element, std::string* method = nullptr);

// Google Chrome ("chrome") gets a hover-and-click at the element's centre; Safari, and Chrome
// when that is impossible, get performPressOrClick (never after a button went down).
bool performBrowserClick(const AxElement& element, std::string_view browserId,
                         std::string* method = nullptr);
