#include "meeting/common/meeting_walk.h"

#include "frame/access.h"
#include "frame/budget.h"

namespace {

void writeChildrenDiagnostics(nlohmann::ordered_json* diagnostics, AXError error,
                              std::string_view stage) {
  if (diagnostics == nullptr) return;
  (*diagnostics)["attribute"] = "AXChildren";
  (*diagnostics)["accessibilityError"] = error;
  (*diagnostics)["stage"] = stage;
}

// What stays the same through one walk.
struct Walk {
  const IdentityVisitor& visitor;
  ElementSet& visited;
  nlohmann::ordered_json* diagnostics;
  std::span<const std::string_view> batched;
};

bool walk(const AxElement& element, const Walk& walkOf, int depth) {
  if (!element || nativeWorkStopped() || depth > kIdentityWalkDepthLimit) return false;
  if (walkOf.visited.count(element)) return true;
  if (walkOf.visited.size() >= kIdentityWalkElementLimit) return false;
  walkOf.visited.insert(element);

  AxValue children;
  std::string_view stage;
  AXError error = kAXErrorCannotComplete;
  {
    const AxBatchScope batch(element, walkOf.batched);
    if (!walkOf.visitor(element)) return true;
    error = readAxAttribute(element, "AXChildren", children, &stage);
  }
  if (isAbsentAttribute(error)) return true;
  const AxArray* list = error == kAXErrorSuccess ? children.get<AxArray>() : nullptr;
  if (list == nullptr) {
    writeChildrenDiagnostics(walkOf.diagnostics, error == kAXErrorSuccess ? kAXErrorFailure : error,
                             error == kAXErrorSuccess ? "validate-attribute" : stage);
    return false;
  }
  for (const AxValue& entry : *list) {
    const AxElement* child = entry.get<AxElement>();
    if (child == nullptr || !*child) {
      writeChildrenDiagnostics(walkOf.diagnostics, kAXErrorFailure, "validate-child");
      return false;
    }
    if (!walk(*child, walkOf, depth + 1)) return false;
  }
  return true;
}

}  // namespace

bool scanIdentityElements(const AxElement& element, const IdentityVisitor& visitor,
                          ElementSet* visited, int depth, nlohmann::ordered_json* diagnostics,
                          std::span<const std::string_view> batched) {
  ElementSet local;
  return walk(element, Walk{visitor, visited ? *visited : local, diagnostics, batched}, depth);
}
