#include "tree/tree_snapshot.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "frame/access.h"
#include "frame/autorelease_scope.h"
#include "frame/budget.h"
#include "platform/desktop_api.h"
#include "windows/window_registry.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kDefaultMaxDepth = 10;
constexpr std::int64_t kDefaultMaxNodes = 1000;

// The first name is the key in the node, the second the attribute to read. Ordered JSON keeps
// insertion order, so the order here is also the order of the keys in the output.
constexpr std::pair<const char*, const char*> kStringAttributes[] = {
    {"role", "AXRole"},       {"subrole", "AXSubrole"},       {"title", "AXTitle"},
    {"description", "AXDescription"}, {"identifier", "AXIdentifier"}, {"value", "AXValue"},
};
constexpr std::pair<const char*, const char*> kBooleanAttributes[] = {
    {"enabled", "AXEnabled"}, {"focused", "AXFocused"}, {"selected", "AXSelected"},
};
// Everything a node reads but its action names, fetched in one round trip.
constexpr std::string_view kNodeAttributes[] = {
    "AXRole",    "AXSubrole", "AXTitle",    "AXDescription", "AXIdentifier", "AXValue",
    "AXEnabled", "AXFocused", "AXSelected", "AXPosition",    "AXSize",       "AXChildren",
};

// The key stands for the handle, not the element: another handle to the same element has another
// address. A cycle that yields new handles each time is therefore ended by the depth and node
// limits, not by the visited set.
std::string handleKey(const AxElement& element) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", elementHandleAddress(element));
  return text;
}

double wallClockSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A position or size whose numbers are all finite; JSON has no text for the others, and one
// odd attribute must not cost the whole snapshot.
std::optional<Json> finiteNumbers(std::optional<Json> value) {
  // Iterating over a JSON object visits its values, so one loop serves positions and sizes alike.
  // A missing value passes through unchanged.
  if (value)
    for (const Json& number : *value)
      if (!std::isfinite(number.get<double>())) return std::nullopt;
  return value;
}

// "AXChildren" as read: an element without the attribute has no children; any other failure,
// or a value that is not a list, leaves them unread.
AxArray readChildren(const AxElement& element, bool& unread) {
  AxValue value;
  const AXError error = readAxAttribute(element, "AXChildren", value);
  unread = false;
  if (isAbsentAttribute(error)) return {};
  // `value` is local and no longer needed, so the list is moved out and not copied.
  if (auto* children = std::get_if<AxArray>(&value.data); error == kAXErrorSuccess && children)
    return std::move(*children);
  unread = true;
  return {};
}

}  // namespace

std::optional<Json> serializeNode(const AxElement& element, std::int64_t depth, TraversalState& state,
                                  VisitedElements& visited) {
  // Checked before anything is read, so a stopped operation makes no further accessibility calls.
  // The caller gets no node, only the truncated flag in the shared state.
  if (nativeWorkStopped() || state.nodeCount >= state.maxNodes) {
    state.truncated = true;
    return std::nullopt;
  }
  const std::string key = handleKey(element);
  // An element already on the path is dropped without being counted or marked as truncation, since
  // it is already being serialized further up.
  if (!visited.insert(key).second) return std::nullopt;
  ++state.nodeCount;

  Json node = Json::object();
  node["depth"] = depth;
  bool childrenUnread = false;
  AxArray children;
  {
    // The batch covers the reads of this node only. It ends before the recursion below, where each
    // child opens its own, and AXChildren is read inside it because it is one of the prefetched
    // attributes.
    const AxBatchScope batch(element, kNodeAttributes);
    for (const auto& [name, attribute] : kStringAttributes)
      setIfPresent(node, name, copyStringAttribute(element, attribute));
    for (const auto& [name, attribute] : kBooleanAttributes)
      setIfPresent(node, name, copyBooleanAttribute(element, attribute));
    setIfPresent(node, "position", finiteNumbers(copyPointAttribute(element, "AXPosition")));
    setIfPresent(node, "size", finiteNumbers(copySizeAttribute(element, "AXSize")));
    const std::vector<std::string> actions = copyActionNames(element);
    if (!actions.empty()) node["actions"] = actions;
    children = readChildren(element, childrenUnread);
  }
  // This is the length of the list as read, so it can be larger than the number of children
  // serialized below.
  node["childCount"] = children.size();
  if (childrenUnread) {
    node["childrenUnread"] = true;
    state.childrenUnread = true;
  }

  // Only a node that has children is marked: with a maxDepth of 10, a leaf at depth 10 is
  // complete, while a parent there is cut. A requested depth of 1000 is cut at 256.
  if (!children.empty() && depth >= std::min(state.maxDepth, kTreeSafetyDepthLimit)) {
    node["childrenTruncated"] = true;
    state.truncated = true;
  } else {
    Json serialized = Json::array();
    for (const AxValue& child : children) {
      // Testing here as well as in the callee lets the parent be marked. With maxNodes 3 and a
      // root with five leaves, the root and two leaves use up the limit and the third leaf marks
      // the root; with exactly two leaves the loop ends first and nothing is marked.
      if (state.nodeCount >= state.maxNodes) {
        node["childrenTruncated"] = true;
        state.truncated = true;
        break;
      }
      // A child gives nothing if it is already on the path or the work has been stopped; it is
      // left out and the loop goes on to the next one.
      if (std::optional<Json> childNode = serializeNode(elementOf(child), depth + 1, state, visited))
        serialized.push_back(std::move(*childNode));
    }
    if (!serialized.empty()) node["children"] = std::move(serialized);
  }

  // Removing the key keeps the set equal to the current path, so an element reachable through two
  // different parents appears under both. The early returns above have added no key of their own.
  visited.erase(key);
  return node;
}

Json readAccessibilityTree(const std::optional<std::string>& bundleId,
                          const std::optional<std::string>& windowId, std::int64_t maxDepth,
                          std::int64_t maxNodes) {
  AutoreleaseScope pool;
  const double start = wallClockSeconds();
  Json result = Json::object();
  auto finish = [&]() -> Json {
    result["elapsedMs"] = (wallClockSeconds() - start) * 1000.0;
    return std::move(result);
  };

  if (maxDepth < 1) maxDepth = kDefaultMaxDepth;
  if (maxNodes < 1) maxNodes = kDefaultMaxNodes;
  result["maxDepth"] = maxDepth;
  result["maxNodes"] = maxNodes;
  if (!bundleId || bundleId->empty()) {
    result["invalidBundleId"] = true;
    return result;
  }

  const std::vector<RunningApplication> running = platform::runningApplicationsWithBundleIdentifier(*bundleId);
  result["processFound"] = !running.empty();
  if (running.empty()) return finish();
  const RunningApplication& application = running.front();
  result["pid"] = application.pid;
  result["bundleId"] = application.bundleIdentifier.value_or(*bundleId);
  result["appName"] = application.localizedName.value_or("");
  const bool windowRequested = windowId && !windowId->empty();
  if (windowRequested) result["windowId"] = *windowId;

  // Also the permission probe: without accessibility access this read fails.
  const AxElement applicationElement = createAxApplicationElement(application.pid);
  AxValue role;
  if (AXError error = readAxAttribute(applicationElement, "AXRole", role)) {
    result["accessibilityError"] = error;
    return finish();
  }

  AxElement root = applicationElement;
  if (windowRequested) {
    bool referenceFound = false;
    bool elementAvailable = false;
    const AxElement window = copyRegisteredWindowElement(windowId, bundleId, application.pid,
                                                         referenceFound, elementAvailable);
    result["windowReferenceFound"] = referenceFound;
    result["windowElementAvailable"] = elementAvailable;
    if (!window) return finish();
    if (AXError error = readAxAttribute(window, "AXRole", role)) {
      result["windowAccessibilityError"] = error;
      return finish();
    }
    root = window;
  }

  TraversalState state;
  state.maxDepth = maxDepth;
  state.maxNodes = maxNodes;
  VisitedElements visited;
  std::optional<Json> tree = serializeNode(root, 0, state, visited);
  result["nodeCount"] = state.nodeCount;
  result["truncated"] = state.truncated;
  if (state.childrenUnread) result["childrenUnread"] = true;
  if (tree) result["tree"] = std::move(*tree);
  return finish();
}
