// getAccessibilityTree: a bounded, read-only snapshot of an application's or a registered
// window's accessibility tree. Bounded by depth, node count and the operation's budget; any
// bound that cuts the tree is reported.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ax_types.h"

// Whatever depth the caller asks for, no node deeper than this is serialized: the walk recurses
// once per level, and the result, nested two JSON levels per tree level, must stay within what
// the serializer and the caller's JSON.parse take. Cut like the caller's own depth limit.
inline constexpr std::int64_t kTreeSafetyDepthLimit = 256;

struct TraversalState {
  std::int64_t maxDepth = 10;  // nodes at this depth are serialized, their children are not
  std::int64_t maxNodes = 1000;
  std::int64_t nodeCount = 0;
  bool truncated = false;
  bool childrenUnread = false;  // some node's children could not be read
};

// Handles on the path from the root, by handle address ("%p"): an element met again among its
// own descendants through the same handle is not serialized twice.
using VisitedElements = std::set<std::string>;

// The node of `element` and its subtree; nothing when stopped, out of nodes, or already on
// the path. A node whose children could not be read carries "childrenUnread"; a position or
// size that is not finite is left out.
std::optional<nlohmann::ordered_json> serializeNode(const AxElement& element, std::int64_t depth,
                                                    TraversalState& state, VisitedElements& visited);

// getAccessibilityTree: tree snapshot of an application or a registered window. Runs on a
// worker thread under the operation's budget; an absent string counts as an empty one.
nlohmann::ordered_json readAccessibilityTree(const std::optional<std::string>& bundleId,
                                             const std::optional<std::string>& windowId,
                                             std::int64_t maxDepth, std::int64_t maxNodes);
