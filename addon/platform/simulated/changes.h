// Changing the simulated desktop from a test at a chosen moment, with the same changes that
// scripted reactions make (FIXTURES.md, "do" lists): an application quitting or relaunching, a
// window moving, a window-server entry appearing or going away.
#pragma once

#include <string>
#include <string_view>

namespace simulated {

// Applies a JSON "do" list at once, in order. False (and `error`) when the list is malformed
// or a change could not be applied; the changes before it stay applied.
bool applyChanges(std::string_view jsonText, std::string* error = nullptr);

}  // namespace simulated
