#include "platform/simulated/world.h"

namespace simulated {

World& world() {
  // Never destroyed: worker threads may still be inside a call while the process exits.
  static World* instance = [] {
    auto* created = new World;
    // Cleared before it is handed out, so the first caller already finds the system-wide element
    // and the defaults.
    clearWorld(*created);
    return created;
  }();
  return *instance;
}

void clearWorld(World& w) {
  w.nodes.clear();
  w.names.clear();
  w.nextNode = kSystemWideNode + 1;
  Node systemWide;
  systemWide.id = kSystemWideNode;
  systemWide.name = "system-wide";
  systemWide.attributes["AXRole"] = std::string("AXSystemWide");
  systemWide.settable.insert("AXFocusedApplication");
  w.nodes[kSystemWideNode] = systemWide;
  w.names["system-wide"] = kSystemWideNode;

  w.applications.clear();
  w.frontmost.reset();
  w.screens.clear();
  w.windowServer.clear();
  w.bundles.clear();
  w.osMajorVersion = 14;
  w.ownPid.reset();
  w.screenRecording = true;
  w.reactions.clear();
  w.pending.clear();
  w.faults.clear();
  w.globalLatencyMs.reset();
  w.eventCreationFailures = 0;
  w.globalTimeout = kDefaultGlobalTimeout;
  w.systemWideTimeout = 0;
  w.pointer = {};
  w.staleWorkspace.reset();
  w.raised.clear();
  w.callCounts.clear();
  w.callLog.clear();
  w.recordsSince = Clock::now();
  w.eventLog = Json::array();
  w.inputLog = Json::array();
  w.countedCalls = 0;
  w.roundTrips = 0;
  w.errors.clear();
}

void countCall(World& w, std::string_view kind) { ++w.callCounts[std::string(kind)]; }

// Null for an unknown id, but a removed node is still returned, so callers that need a live one
// must check valid.
Node* findNode(World& w, std::uint64_t id) {
  auto it = w.nodes.find(id);
  return it == w.nodes.end() ? nullptr : &it->second;
}

// Needs both attributes with the right types; otherwise it returns false and leaves frame
// untouched.
bool nodeFrame(const Node& node, AxRect& frame) {
  auto position = node.attributes.find("AXPosition");
  auto size = node.attributes.find("AXSize");
  if (position == node.attributes.end() || size == node.attributes.end()) return false;
  const auto* origin = position->second.get<AxPoint>();
  const auto* extent = size->second.get<AxSize>();
  if (!origin || !extent) return false;
  frame = AxRect{*origin, *extent};
  return true;
}

// The right and bottom edges are outside: a frame at 0 with width 100 holds 0 but not 100.
// Touching frames never share a point, and an empty frame holds none.
bool frameContainsPoint(const AxRect& frame, AxPoint point) {
  return point.x >= frame.origin.x && point.x < frame.origin.x + frame.size.width &&
         point.y >= frame.origin.y && point.y < frame.origin.y + frame.size.height;
}

Node* findNamedNode(World& w, std::string_view name) {
  auto it = w.names.find(name);
  return it == w.names.end() ? nullptr : findNode(w, it->second);
}

Application* findApplication(World& w, ProcessId pid) {
  for (Application& application : w.applications)
    if (application.info.pid == pid) return &application;
  return nullptr;
}

// Unnamed and unknown nodes are labelled by number, such as "#7".
std::string nodeLabel(const World& w, std::uint64_t id) {
  auto it = w.nodes.find(id);
  if (it != w.nodes.end() && !it->second.name.empty()) return it->second.name;
  return "#" + std::to_string(id);
}

// Leaves the node id for the caller to fill in, since an application can be addressed by pid
// alone.
AxElement makeApplicationHandle(ProcessId pid) {
  auto handle = std::make_shared<PlatformElement>();
  handle->pid = pid;
  handle->isApplication = true;
  return AxElement{handle};
}

AxElement makeHandle(World& w, std::uint64_t node) {
  const Node* target = findNode(w, node);
  // Removed nodes also have parent 0, so the valid test keeps them from passing for an application
  // root.
  if (target != nullptr && target->parent == 0 && target->valid && node != kSystemWideNode) {
    // The root is not recorded yet while its own tree is being built.
    const Application* application = findApplication(w, target->pid);
    if (application != nullptr && (application->root == node || application->root == 0)) {
      AxElement element = makeApplicationHandle(target->pid);
      element.ref->node = node;
      return element;
    }
  }
  auto handle = std::make_shared<PlatformElement>();
  handle->node = node;
  handle->pid = target ? target->pid : 0;
  return AxElement{handle};
}

// Builds a new handle object for every element, also inside nested arrays, so the result shares
// none with the stored value. Other kinds of value are returned as they are.
AxValue freshCopy(World& w, const AxValue& value) {
  if (const AxElement* element = value.get<AxElement>()) {
    if (!*element) return AxElement{};
    // Copied from the pid and not through makeHandle, because an application handle may have no
    // node to look up.
    if (element->ref->isApplication) {
      AxElement copy = makeApplicationHandle(element->ref->pid);
      copy.ref->node = element->ref->node;
      return copy;
    }
    return makeHandle(w, element->ref->node);
  }
  if (const AxArray* array = value.get<AxArray>()) {
    AxArray copy;
    copy.reserve(array->size());
    for (const AxValue& item : *array) copy.push_back(freshCopy(w, item));
    return copy;
  }
  return value;
}

// Child links are kept, so the whole subtree can be reached; the system-wide element is exempt.
void invalidateSubtree(World& w, std::uint64_t id) {
  Node* node = findNode(w, id);
  if (node == nullptr || id == kSystemWideNode) return;
  node->valid = false;
  for (std::uint64_t child : node->children) invalidateSubtree(w, child);
}

void removeSubtree(World& w, std::uint64_t id) {
  Node* node = findNode(w, id);
  if (node == nullptr || id == kSystemWideNode) return;
  // The parent's list must be updated before the link to it is cleared below. With parent 0 the
  // node is no longer top-level and drops out of the stacking order.
  if (Node* parent = findNode(w, node->parent)) std::erase(parent->children, id);
  node->parent = 0;
  invalidateSubtree(w, id);
}

}  // namespace simulated
