// Windows stacked across applications, and where input lands: a hit test on the system-wide
// element and a click posted to the system reach the topmost window at the point, one posted to
// a process only that process's windows; every input is logged with the element it reached.
#include <algorithm>

#include "platform/simulated/world.h"

namespace simulated {

namespace {

// Both flags only take windows out of the stacking order; the nodes stay as they are, so the
// windows return as soon as the flag is cleared.
bool showsWindows(const Application& application) {
  return !application.info.terminated && !application.info.hidden;
}

// A node without the attribute counts as not minimized.
bool isMinimized(const Node& node) {
  auto it = node.attributes.find("AXMinimized");
  return it != node.attributes.end() && it->second == AxValue(true);
}

// A parent of 0 does not settle it, because removeSubtree leaves detached nodes with that parent
// too; the owning application must also name the node as its root.
bool isApplicationRootNode(World& w, const Node& node) {
  const Application* application = findApplication(w, node.pid);
  return node.parent == 0 && application != nullptr && application->root == node.id;
}

// The child of an application root that holds the node (the node itself when it is one).
std::uint64_t topLevelOf(World& w, std::uint64_t id) {
  const Node* node = findNode(w, id);
  // Climbs until the next parent is an application root. With root 2 holding window 3 and window 3
  // holding button 4, a start at 4 steps up to 3, sees that 2 is a root, and returns 3.
  while (node != nullptr && node->parent != 0) {
    const Node* parent = findNode(w, node->parent);
    if (parent == nullptr) return 0;
    if (isApplicationRootNode(w, *parent)) return node->id;
    node = parent;
  }
  // Application roots, unknown ids and detached trees end here with 0, so comparing the result
  // with the id itself tells whether a node is top-level.
  return 0;
}

// A node lacking a usable position or size contains no point.
bool frameContains(const Node& node, AxPoint point) {
  AxRect frame;
  return nodeFrame(node, frame) && frameContainsPoint(frame, point);
}

// The element's non-empty texts, the first of them being what a person reads off the screen.
Json textsOf(const Node& node) {
  Json texts = Json::array();
  // The order matters: logInput takes the first text found as the label, so a title wins over a
  // value or a description.
  for (const char* attribute : {"AXTitle", "AXValue", "AXDescription", "AXHelp", "AXIdentifier"}) {
    auto it = node.attributes.find(attribute);
    if (it == node.attributes.end()) continue;
    if (const auto* text = it->second.get<std::string>(); text && !text->empty()) texts.push_back(*text);
  }
  return texts;
}

// Erasing before inserting keeps each moved id from appearing twice, and ids not yet listed are
// added. {5, 6, 7} with front {7, 9} becomes {7, 9, 5, 6}.
void moveToFront(std::vector<std::uint64_t>& list, const std::vector<std::uint64_t>& front) {
  std::erase_if(list, [&](std::uint64_t id) {
    return std::find(front.begin(), front.end(), id) != front.end();
  });
  list.insert(list.begin(), front.begin(), front.end());
}

}  // namespace

// Returns the deepest node at the point, or 0. Children are tried before the node's own frame, so
// a child reaching outside its parent can still be hit, while an invalid node takes its whole
// subtree out of the test.
std::uint64_t hitTestSubtree(World& w, std::uint64_t id, AxPoint point) {
  const Node* node = findNode(w, id);
  if (node == nullptr || !node->valid) return 0;
  // A scroll area clips its content: a row scrolled out of the area keeps its frame but must not
  // catch input there.
  if (node->scrollArea && !frameContains(*node, point)) return 0;
  // Later siblings lie on top of earlier ones.
  for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
    if (std::uint64_t hit = hitTestSubtree(w, *child, point)) return hit;
  return frameContains(*node, point) ? id : 0;
}

// Lists the windows that can be seen, front to back. An id keeps the place of its first mention,
// so the sources below are read from the strongest claim to the weakest.
std::vector<std::uint64_t> stackingOrder(World& w) {
  std::vector<std::uint64_t> order;
  const auto add = [&](std::uint64_t id) {
    if (std::find(order.begin(), order.end(), id) != order.end()) return;
    const Node* node = findNode(w, id);
    const Application* application = node ? findApplication(w, node->pid) : nullptr;
    // Raised ids are not dropped when a window goes away, so each is checked again here; a removed
    // one is invalid and no longer top-level.
    if (node == nullptr || !node->valid || isMinimized(*node) || application == nullptr ||
        !showsWindows(*application) || topLevelOf(w, id) != id)
      return;
    order.push_back(id);
  };
  for (std::uint64_t id : w.raised) add(id);

  std::vector<ProcessId> applications;
  const auto addApplication = [&](ProcessId pid) {
    if (std::find(applications.begin(), applications.end(), pid) == applications.end())
      applications.push_back(pid);
  };
  // Applications without raised windows follow the window server's order, then comes the frontmost
  // one, then the rest as registered. Repeated pids are ignored.
  for (const WindowServerWindow& window : w.windowServer)
    if (window.ownerPid) addApplication(*window.ownerPid);
  if (w.frontmost) addApplication(*w.frontmost);
  for (const Application& application : w.applications) addApplication(application.info.pid);
  for (ProcessId pid : applications) {
    const Application* application = findApplication(w, pid);
    const Node* root = application ? findNode(w, application->root) : nullptr;
    if (root == nullptr) continue;
    // Reversed because later children lie on top, the same rule hitTestSubtree uses.
    for (auto child = root->children.rbegin(); child != root->children.rend(); ++child) add(*child);
  }
  return order;
}

std::uint64_t hitTestAtPoint(World& w, AxPoint point, std::optional<ProcessId> pid) {
  for (std::uint64_t window : stackingOrder(w)) {
    // The lookup needs no null check, as stackingOrder lists only nodes it has found.
    if (pid && findNode(w, window)->pid != *pid) continue;
    if (std::uint64_t hit = hitTestSubtree(w, window, point)) return hit;
  }
  // Only a search limited to one process may fall back to the application element itself.
  if (!pid) return 0;
  // An application element with a frame of its own.
  const Application* application = findApplication(w, *pid);
  const Node* root = application ? findNode(w, application->root) : nullptr;
  return root != nullptr && root->valid && frameContains(*root, point) ? root->id : 0;
}

// Runs from the node itself outwards to its root. scrollContent relies on this order to meet the
// innermost scroll area first. An unknown id gives an empty chain.
std::vector<std::uint64_t> hitChain(World& w, std::uint64_t id) {
  std::vector<std::uint64_t> chain;
  for (const Node* node = findNode(w, id); node != nullptr; node = findNode(w, node->parent)) {
    chain.push_back(node->id);
    if (node->parent == 0) break;
  }
  return chain;
}

// A node counts as its own ancestor here, since the chain starts with it.
bool chainContains(World& w, std::uint64_t node, std::uint64_t ancestor) {
  const std::vector<std::uint64_t> chain = hitChain(w, node);
  return std::find(chain.begin(), chain.end(), ancestor) != chain.end();
}

// The id may be that of any element inside the window; topLevelOf finds the window to raise.
void raiseWindow(World& w, std::uint64_t id) {
  const std::uint64_t window = topLevelOf(w, id);
  const Node* node = findNode(w, window);
  if (node == nullptr) return;
  moveToFront(w.raised, {window});
  AxRect frame;
  if (!nodeFrame(*node, frame)) return;
  // The matching window server entry is recognised by owner and exact bounds, so a window without
  // a frame changes only the raised list.
  auto entry = std::find_if(w.windowServer.begin(), w.windowServer.end(),
                            [&](const WindowServerWindow& server) {
                              return server.ownerPid == node->pid && server.bounds == frame;
                            });
  // Rotating moves one entry to the front and leaves the others in order: A, B, C with C raised
  // becomes C, A, B.
  if (entry != w.windowServer.end()) std::rotate(w.windowServer.begin(), entry, entry + 1);
}

void makeFrontmost(World& w, ProcessId pid) {
  w.frontmost = pid;
  std::vector<std::uint64_t> windows;
  // The windows are gathered before the raised list changes, so they come forward together and
  // keep their order among themselves. Hidden or minimized ones are not in the stacking order and
  // gain no place.
  for (std::uint64_t window : stackingOrder(w))
    if (findNode(w, window)->pid == pid) windows.push_back(window);
  moveToFront(w.raised, windows);
}

void noteWindowAdded(World& w, std::uint64_t id) {
  const Node* node = findNode(w, id);
  if (node == nullptr || topLevelOf(w, id) != id) return;
  // A new window goes just ahead of its application's foremost raised window, not above other
  // applications. If 8 belongs to one application and 5 to another, adding 9 to the second turns
  // {8, 5} into {8, 9, 5}.
  auto sibling = std::find_if(w.raised.begin(), w.raised.end(), [&](std::uint64_t raised) {
    const Node* other = findNode(w, raised);
    return other != nullptr && other->pid == node->pid;
  });
  // Without a raised sibling nothing is recorded, because stackingOrder already puts the newest
  // child first.
  if (sibling != w.raised.end()) w.raised.insert(sibling, id);
}

// A reached id of 0, or one that no longer names a node, is logged as a null hit.
void logInput(World& w, Json entry, std::uint64_t reached) {
  const Node* node = reached ? findNode(w, reached) : nullptr;
  if (node == nullptr) {
    entry["hit"] = nullptr;
  } else {
    Json ancestors = Json::array();
    for (std::uint64_t ancestor : hitChain(w, reached))
      if (ancestor != reached) ancestors.push_back(nodeLabel(w, ancestor));
    const Json texts = textsOf(*node);
    entry["hit"] = {{"element", nodeLabel(w, reached)}, {"pid", node->pid},
                    {"label", texts.empty() ? Json("") : texts.front()}, {"texts", texts},
                    {"ancestors", ancestors}};
  }
  // Places the input in time relative to the counted calls.
  entry["afterCalls"] = w.countedCalls;
  w.inputLog.push_back(std::move(entry));
  // The log is bounded by dropping its oldest entry.
  if (w.inputLog.size() > kCallLogLimit) w.inputLog.erase(w.inputLog.begin());
}

void countTriggerCall(World& w) {
  // Counted before the reactions fire, so an input logged by one of them already includes this
  // call.
  ++w.countedCalls;
  fireReactions(w, Occurrence{"call", 0, {}, nullptr, nullptr, {}});
}

}  // namespace simulated
