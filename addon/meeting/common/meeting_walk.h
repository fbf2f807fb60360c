// The bounded, completeness-reporting element walker that the meeting readers build on: a
// reader that collects candidates may use its collection only when the walk completed.
#pragma once

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "meeting/common/element_set.h"
#include "platform/ax_types.h"

inline constexpr int kIdentityWalkDepthLimit = 24;
inline constexpr std::size_t kIdentityWalkElementLimit = 5000;

// Called once per element; returns whether to descend into it.
using IdentityVisitor = std::function<bool(const AxElement&)>;

// Depth-first walk (each element once under element equality). False as soon as something
// could not be read completely (the operation stopped, depth > 24, 5000 elements visited, an
// unreadable or malformed children list); `diagnostics`, when given, then receives
// {"attribute", "accessibilityError", "stage"} for a children read that failed.
bool scanIdentityElements(const AxElement& element, const IdentityVisitor& visitor,
                          ElementSet* visited = nullptr, int depth = 0,
                          nlohmann::ordered_json* diagnostics = nullptr);
