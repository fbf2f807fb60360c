// Changing the simulated desktop from a test at a chosen moment, with the same changes that
// scripted reactions make (FIXTURES.md, "do" lists): an application quitting or relaunching, a
// window moving, a window-server entry appearing or going away; or arming new reactions.
#pragma once

#include <string>
#include <string_view>

namespace simulated {

// Applies a JSON "do" list at once, in order. False (and `error`) when the list is malformed
// or a change could not be applied; the changes before it stay applied.
bool applyChanges(std::string_view jsonText, std::string* error = nullptr);

// Adds reactions (the world's "reactions" format) to the loaded desktop; "calls" triggers count
// from now. False (and `error`) when one is malformed; then none is added.
bool addReactions(std::string_view jsonText, std::string* error = nullptr);

}  // namespace simulated
