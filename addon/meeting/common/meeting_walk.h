// The bounded, completeness-reporting element walker that the meeting readers build on: a
// reader that collects candidates may use its collection only when the walk completed.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "frame/access.h"
#include "meeting/common/element_set.h"
#include "platform/ax_types.h"

inline constexpr int kIdentityWalkDepthLimit = 24;
inline constexpr std::size_t kIdentityWalkElementLimit = 5000;

// Called once per element; returns whether to descend into it.
using IdentityVisitor = std::function<bool(const AxElement&)>;

// What a visitor that reads only an element's role and identifier needs, with the children.
inline constexpr std::string_view kRoleAndIdentifierAttributes[] = {"AXRole", "AXIdentifier",
                                                                    "AXChildren"};
inline constexpr std::string_view kRoleAttributes[] = {"AXRole", "AXChildren"};

// Depth-first walk (each element once under element equality). False as soon as something
// could not be read completely (the operation stopped, depth > 24, 5000 elements visited, an
// unreadable or malformed children list); `diagnostics`, when given, then receives
// {"attribute", "accessibilityError", "stage"} for a children read that failed.
// Each element's `batched` attributes (by default its role, text values and children) are read
// in one round trip before the visitor sees it; anything else the visitor reads costs its own.
bool scanIdentityElements(const AxElement& element, const IdentityVisitor& visitor,
                          ElementSet* visited = nullptr, int depth = 0,
                          nlohmann::ordered_json* diagnostics = nullptr,
                          std::span<const std::string_view> batched = kAxElementReadAttributes);
