// Deliberate misuses of the Apple API (test exports only): "extraRetain", "overRelease",
// "releaseGet", "useAfterRelease". False for an unknown kind.
#pragma once

#include <string_view>

namespace apple_double {
bool misuse(std::string_view kind);
}
