// Scroll areas of the simulated desktop: a list whose content a scroll-wheel event moves, as
// a scroll view does, never beyond the start or the end of its content.
#include <algorithm>
#include <limits>

#include "platform/simulated/world.h"

namespace simulated {

namespace {

void collectDescendants(World& w, std::uint64_t id, std::vector<Node*>& out) {
  Node* node = findNode(w, id);
  if (node == nullptr) return;
  for (std::uint64_t child : node->children) {
    if (Node* descendant = findNode(w, child)) out.push_back(descendant);
    collectDescendants(w, child, out);
  }
}

}  // namespace

void scrollContent(World& w, const PlatformEvent& event, std::uint64_t hit) {
  if (event.units != kCGScrollEventUnitPixel || event.wheel1 == 0) return;
  // The innermost scroll area of the window the event landed on.
  Node* area = nullptr;
  for (std::uint64_t id : hitChain(w, hit)) {
    Node* node = findNode(w, id);
    if (node != nullptr && node->valid && node->scrollArea) {
      area = node;
      break;
    }
  }
  AxRect frame;
  if (area == nullptr || !nodeFrame(*area, frame)) return;

  std::vector<Node*> content;
  collectDescendants(w, area->id, content);
  double top = std::numeric_limits<double>::infinity();
  double bottom = -std::numeric_limits<double>::infinity();
  for (const Node* node : content) {
    AxRect item;
    if (!nodeFrame(*node, item)) continue;
    top = std::min(top, item.origin.y);
    bottom = std::max(bottom, item.origin.y + item.size.height);
  }
  if (top > bottom) return;
  // Positive wheel values move the content down, towards its start.
  double shift = event.wheel1;
  if (shift > 0) shift = std::min(shift, std::max(0.0, frame.origin.y - top));
  else shift = std::max(shift, -std::max(0.0, bottom - (frame.origin.y + frame.size.height)));
  if (shift == 0) return;
  for (Node* node : content) {
    auto position = node->attributes.find("AXPosition");
    if (position == node->attributes.end()) continue;
    if (const auto* origin = position->second.get<AxPoint>())
      position->second = AxPoint{origin->x, origin->y + shift};
  }
}

bool childVisibleInScrollArea(World& w, const Node& area, std::uint64_t child) {
  const Node* node = findNode(w, child);
  AxRect areaFrame;
  AxRect childFrame;
  if (node == nullptr || !nodeFrame(area, areaFrame) || !nodeFrame(*node, childFrame)) return true;
  return childFrame.origin.y < areaFrame.origin.y + areaFrame.size.height &&
         childFrame.origin.y + childFrame.size.height > areaFrame.origin.y;
}

}  // namespace simulated
