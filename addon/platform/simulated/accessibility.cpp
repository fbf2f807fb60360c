// The AXUIElement calls over the simulated desktop.
#include <algorithm>
#include <functional>
#include <span>
#include <thread>

#include "platform/simulated/world.h"

namespace simulated {

namespace {

float effectiveTimeout(const World& w, const AxElement& element) {
  const float own = element.ref->messagingTimeout.load();
  return own > 0 ? own : w.globalTimeout;
}

Node* applicationRoot(World& w, ProcessId pid) {
  Application* application = findApplication(w, pid);
  if (application == nullptr || application->info.terminated) return nullptr;
  return findNode(w, application->root);
}

AXError resolve(World& w, const AxElement& element, Node*& node) {
  node = nullptr;
  if (!element) return kAXErrorIllegalArgument;
  node = element.ref->isApplication ? applicationRoot(w, element.ref->pid)
                                    : findNode(w, element.ref->node);
  if (node == nullptr || !node->valid) return kAXErrorInvalidUIElement;
  if (node->id != kSystemWideNode)
    if (const Application* application = findApplication(w, node->pid))
      return application->accessError;
  return kAXErrorSuccess;
}

std::optional<double> latencyFor(World& w, const AxElement& element) {
  const Node* node = element.ref->isApplication ? applicationRoot(w, element.ref->pid)
                                                : findNode(w, element.ref->node);
  if (node != nullptr && node->latencyMs) return node->latencyMs;
  const Application* application = findApplication(w, node ? node->pid : element.ref->pid);
  if (application != nullptr && application->latencyMs) return application->latencyMs;
  return w.globalLatencyMs;
}

std::string handleLabel(World& w, const AxElement& element) {
  if (!element) return "null";
  if (element.ref->isApplication) {
    if (const Node* root = applicationRoot(w, element.ref->pid)) return nodeLabel(w, root->id);
    return "app:" + std::to_string(element.ref->pid);
  }
  return nodeLabel(w, element.ref->node);
}

void record(World& w, std::string_view kind, const AxElement& element, std::string_view name,
            std::optional<float> timeout, AXError result) {
  countCall(w, kind);
  Json entry;
  entry["call"] = kind;
  entry["element"] = handleLabel(w, element);
  entry["handle"] = reinterpret_cast<std::uintptr_t>(elementHandleAddress(element));
  if (!name.empty()) entry["name"] = name;
  if (timeout) entry["timeout"] = *timeout;
  entry["error"] = result;
  entry["atMs"] = std::chrono::duration<double, std::milli>(Clock::now() - w.recordsSince).count();
  w.callLog.push_back(std::move(entry));
  if (w.callLog.size() > kCallLogLimit) w.callLog.pop_front();
}

// A call that messages the target application: it waits for the application's latency, but
// never longer than the handle's messaging timeout, which then fails the call as macOS does.
AXError messaged(std::string_view kind, const AxElement& element, std::string_view name,
                 const std::function<AXError(World&)>& body) {
  World& w = world();
  double latencyMs = 0;
  float timeout = kDefaultGlobalTimeout;
  {
    std::lock_guard lock(w.mutex);
    applyDueEffects(w);
    if (element) {
      latencyMs = latencyFor(w, element).value_or(0);
      timeout = effectiveTimeout(w, element);
    }
  }
  bool timedOut = false;
  if (latencyMs != 0) {
    const double timeoutMs = static_cast<double>(timeout) * 1000.0;
    timedOut = latencyMs == kHung || latencyMs >= timeoutMs;
    std::this_thread::sleep_for(
        std::chrono::duration<double, std::milli>(timedOut ? timeoutMs : latencyMs));
  }
  std::lock_guard lock(w.mutex);
  ++w.roundTrips;
  if (kind == "copyAttributeValue" || kind == "copyMultipleAttributeValues" ||
      kind == "copyActionNames" || kind == "isAttributeSettable")
    countTriggerCall(w);
  AXError result = kAXErrorCannotComplete;
  if (!timedOut) {
    applyDueEffects(w);
    result = body(w);
  }
  record(w, kind, element, name, timeout, result);
  return result;
}

AXError takeFault(World& w, std::uint64_t node, std::string_view call, std::string_view name) {
  for (Fault& fault : w.faults) {
    if (fault.remaining == 0 || fault.node != node || fault.call != call) continue;
    if (!fault.name.empty() && fault.name != name) continue;
    if (fault.remaining > 0) --fault.remaining;
    return fault.error;
  }
  return kAXErrorSuccess;
}

bool isApplicationRoot(World& w, const Node& node) {
  const Application* application = findApplication(w, node.pid);
  return application != nullptr && application->root == node.id;
}

bool hasDerivedAttribute(World& w, const Node& node, std::string_view attribute) {
  if (node.id == kSystemWideNode) return attribute == "AXFocusedApplication";
  if (attribute == "AXChildren") return true;
  if (attribute == "AXParent") return node.parent != 0;
  if (attribute == "AXWindows") return isApplicationRoot(w, node);
  return false;
}

AXError copyDerivedAttribute(World& w, const Node& node, std::string_view attribute,
                             AxValue& value) {
  if (!hasDerivedAttribute(w, node, attribute)) return kAXErrorAttributeUnsupported;
  if (attribute == "AXFocusedApplication") {
    if (!w.frontmost || !applicationRoot(w, *w.frontmost)) return kAXErrorNoValue;
    value = makeHandle(w, findApplication(w, *w.frontmost)->root);
    return kAXErrorSuccess;
  }
  if (attribute == "AXParent") {
    value = makeHandle(w, node.parent);
    return kAXErrorSuccess;
  }
  AxArray elements;
  for (std::uint64_t child : node.children) {
    if (attribute == "AXWindows") {
      const Node* window = findNode(w, child);
      auto role = window->attributes.find("AXRole");
      if (role == window->attributes.end() || role->second != AxValue("AXWindow")) continue;
    }
    if (node.visibleChildrenOnly && !childVisibleInScrollArea(w, node, child)) continue;
    elements.push_back(makeHandle(w, child));
  }
  value = std::move(elements);
  return kAXErrorSuccess;
}

// One attribute of a resolved element, as AXUIElementCopyAttributeValue answers for it; an
// injected "copy" fault on it answers first.
AXError copyResolvedAttribute(World& w, Node& node, std::string_view attribute, AxValue& result) {
  if (AXError e = takeFault(w, node.id, "copy", attribute)) return e;
  auto it = node.attributes.find(attribute);
  if (it == node.attributes.end()) return copyDerivedAttribute(w, node, attribute, result);
  if (it->second.isNull()) return kAXErrorNoValue;
  result = freshCopy(w, it->second);
  return kAXErrorSuccess;
}

std::string joinedNames(std::span<const std::string_view> attributes) {
  std::string names;
  for (std::string_view attribute : attributes) {
    if (!names.empty()) names += ',';
    names += attribute;
  }
  return names;
}

AXError focusApplication(World& w, const AxValue& value) {
  const AxElement target = elementOf(value);
  if (!target || !target.ref->isApplication) return kAXErrorIllegalArgument;
  Application* application = findApplication(w, target.ref->pid);
  if (application == nullptr || application->info.terminated) return kAXErrorInvalidUIElement;
  const ProcessId pid = application->info.pid;
  const Activation activation = application->activation;
  if (activation == Activation::Accept) makeFrontmost(w, pid);
  fireReactions(w, Occurrence{"activation", 0, {}, nullptr, nullptr, pid});
  return activation == Activation::Refuse ? kAXErrorFailure : kAXErrorSuccess;
}

}  // namespace

}  // namespace simulated

namespace platform {

using namespace simulated;

AXError copyAttributeValue(const AxElement& element, std::string_view attribute, AxValue& value) {
  value = AxValue{};
  AxValue result;
  const AXError error = messaged("copyAttributeValue", element, attribute, [&](World& w) {
    Node* node = nullptr;
    if (AXError e = resolve(w, element, node)) return e;
    return copyResolvedAttribute(w, *node, attribute, result);
  });
  if (error == kAXErrorSuccess) value = std::move(result);
  return error;
}

// One message, one latency: a hung element hangs the whole batch, an element that cannot be
// reached fails it whole, and otherwise every attribute answers as its single read would.
AXError copyMultipleAttributeValues(const AxElement& element,
                                    std::span<const std::string_view> attributes,
                                    std::vector<AxAttributeRead>& reads) {
  reads.clear();
  std::vector<AxAttributeRead> result;
  const AXError error =
      messaged("copyMultipleAttributeValues", element, joinedNames(attributes), [&](World& w) {
        Node* node = nullptr;
        if (attributes.empty()) return kAXErrorIllegalArgument;
        if (AXError e = resolve(w, element, node)) return e;
        if (AXError e = takeFault(w, node->id, "batch", {})) return e;
        for (std::string_view attribute : attributes) {
          AxAttributeRead read;
          read.error = copyResolvedAttribute(w, *node, attribute, read.value);
          if (read.error != kAXErrorSuccess) read.value = AxValue{};
          result.push_back(std::move(read));
        }
        return kAXErrorSuccess;
      });
  if (error == kAXErrorSuccess) reads = std::move(result);
  return error;
}

AXError setAttributeValue(const AxElement& element, std::string_view attribute,
                          const AxValue& value) {
  return messaged("setAttributeValue", element, attribute, [&](World& w) {
    Node* node = nullptr;
    if (AXError e = resolve(w, element, node)) return e;
    if (AXError e = takeFault(w, node->id, "set", attribute)) return e;
    if (node->id == kSystemWideNode && attribute == "AXFocusedApplication")
      return focusApplication(w, value);
    if (!node->settable.count(attribute)) return kAXErrorAttributeUnsupported;
    const std::uint64_t id = node->id;
    logInput(w, {{"kind", "set"}, {"attribute", attribute}}, id);
    node->attributes[std::string(attribute)] = freshCopy(w, value);
    fireReactions(w, Occurrence{"set", id, std::string(attribute), &value, nullptr, {}});
    return kAXErrorSuccess;
  });
}

AXError isAttributeSettable(const AxElement& element, std::string_view attribute,
                            bool& settable) {
  settable = false;
  bool result = false;
  const AXError error = messaged("isAttributeSettable", element, attribute, [&](World& w) {
    Node* node = nullptr;
    if (AXError e = resolve(w, element, node)) return e;
    if (AXError e = takeFault(w, node->id, "settable", attribute)) return e;
    if (!node->attributes.count(attribute) && !hasDerivedAttribute(w, *node, attribute))
      return kAXErrorAttributeUnsupported;
    result = node->settable.count(attribute) > 0;
    return kAXErrorSuccess;
  });
  if (error == kAXErrorSuccess) settable = result;
  return error;
}

AXError copyActionNames(const AxElement& element, std::vector<std::string>& names) {
  names.clear();
  std::vector<std::string> result;
  const AXError error = messaged("copyActionNames", element, {}, [&](World& w) {
    Node* node = nullptr;
    if (AXError e = resolve(w, element, node)) return e;
    if (AXError e = takeFault(w, node->id, "actions", {})) return e;
    result = node->actions;
    return kAXErrorSuccess;
  });
  if (error == kAXErrorSuccess) names = std::move(result);
  return error;
}

AXError performAction(const AxElement& element, std::string_view action) {
  return messaged("performAction", element, action, [&](World& w) {
    Node* node = nullptr;
    if (AXError e = resolve(w, element, node)) return e;
    if (AXError e = takeFault(w, node->id, "action", action)) return e;
    if (std::find(node->actions.begin(), node->actions.end(), action) == node->actions.end())
      return kAXErrorActionUnsupported;
    logInput(w, {{"kind", "action"}, {"action", action}}, node->id);
    fireReactions(w, Occurrence{"action", node->id, std::string(action), nullptr, nullptr, {}});
    return kAXErrorSuccess;
  });
}

AXError setMessagingTimeout(const AxElement& element, float seconds) {
  World& w = world();
  std::lock_guard lock(w.mutex);
  AXError result = kAXErrorSuccess;
  if (!element || seconds < 0) {
    result = kAXErrorIllegalArgument;
  } else if (!element.ref->isApplication && element.ref->node == kSystemWideNode) {
    w.globalTimeout = seconds == 0 ? kDefaultGlobalTimeout : seconds;
    w.systemWideTimeout = seconds;
  } else {
    element.ref->messagingTimeout.store(seconds);
  }
  record(w, "setMessagingTimeout", element, {}, seconds, result);
  return result;
}

AXError copyElementAtPosition(const AxElement& application, float x, float y, AxElement& hit) {
  hit = AxElement{};
  AxElement result;
  const AXError error = messaged("copyElementAtPosition", application, {}, [&](World& w) {
    Node* node = nullptr;
    if (AXError e = resolve(w, application, node)) return e;
    const AxPoint point{x, y};
    // The system-wide element sees the topmost window of any application, an application
    // element its own windows in their stacking order.
    const std::uint64_t found = node->id == kSystemWideNode ? hitTestAtPoint(w, point, std::nullopt)
                                : isApplicationRoot(w, *node) ? hitTestAtPoint(w, point, node->pid)
                                                              : hitTestSubtree(w, node->id, point);
    if (found == 0) return kAXErrorNoValue;
    result = makeHandle(w, found);
    return kAXErrorSuccess;
  });
  if (error == kAXErrorSuccess) hit = result;
  return error;
}

AxElement createApplicationElement(ProcessId pid) {
  World& w = world();
  std::lock_guard lock(w.mutex);
  countCall(w, "createApplicationElement");
  AxElement element = makeApplicationHandle(pid);
  if (const Application* application = findApplication(w, pid)) element.ref->node = application->root;
  return element;
}

AxElement createSystemWideElement() {
  World& w = world();
  std::lock_guard lock(w.mutex);
  countCall(w, "createSystemWideElement");
  return makeHandle(w, kSystemWideNode);
}

bool isSystemWideElement(const AxElement& element) {
  return element && !element.ref->isApplication && element.ref->node == kSystemWideNode;
}

AXError getElementPid(const AxElement& element, ProcessId& pid) {
  World& w = world();
  std::lock_guard lock(w.mutex);
  AXError result = kAXErrorSuccess;
  if (!element || (!element.ref->isApplication && element.ref->node == kSystemWideNode))
    result = kAXErrorIllegalArgument;
  else
    pid = element.ref->pid;
  record(w, "getElementPid", element, {}, std::nullopt, result);
  return result;
}

bool elementsEqual(const AxElement& a, const AxElement& b) {
  if (!a || !b) return !a && !b;
  if (a.ref->isApplication || b.ref->isApplication)
    return a.ref->isApplication && b.ref->isApplication && a.ref->pid == b.ref->pid;
  return a.ref->node == b.ref->node;
}

std::size_t elementHash(const AxElement& element) {
  if (!element) return 0;
  if (element.ref->isApplication) return std::hash<std::int64_t>{}(-element.ref->pid);
  return std::hash<std::uint64_t>{}(element.ref->node);
}

}  // namespace platform
