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

bool walk(const AxElement& element, const IdentityVisitor& visitor, ElementSet& visited,
          int depth, nlohmann::ordered_json* diagnostics) {
  if (!element || nativeWorkStopped() || depth > kIdentityWalkDepthLimit) return false;
  if (visited.count(element)) return true;
  if (visited.size() >= kIdentityWalkElementLimit) return false;
  visited.insert(element);
  if (!visitor(element)) return true;

  AxValue children;
  std::string_view stage;
  const AXError error = readAxAttribute(element, "AXChildren", children, &stage);
  if (isAbsentAttribute(error)) return true;
  const AxArray* list = error == kAXErrorSuccess ? children.get<AxArray>() : nullptr;
  if (list == nullptr) {
    writeChildrenDiagnostics(diagnostics, error == kAXErrorSuccess ? kAXErrorFailure : error,
                             error == kAXErrorSuccess ? "validate-attribute" : stage);
    return false;
  }
  for (const AxValue& entry : *list) {
    const AxElement* child = entry.get<AxElement>();
    if (child == nullptr || !*child) {
      writeChildrenDiagnostics(diagnostics, kAXErrorFailure, "validate-child");
      return false;
    }
    if (!walk(*child, visitor, visited, depth + 1, diagnostics)) return false;
  }
  return true;
}

}  // namespace

bool scanIdentityElements(const AxElement& element, const IdentityVisitor& visitor,
                          ElementSet* visited, int depth,
                          nlohmann::ordered_json* diagnostics) {
  ElementSet local;
  return walk(element, visitor, visited ? *visited : local, depth, diagnostics);
}
