// What the portable element and event handles hold on macOS: one owned AXUIElementRef or
// CGEventRef each. A handle object is made for every reference the platform hands out, so two
// handles to one element are distinct objects that compare equal through CFEqual.
#pragma once

#include <memory>
#include <utility>

#include "platform/macos/apple_sdk.h"
#include "platform/macos/cf_owner.h"

struct PlatformElement {
  CfOwner<AXUIElementRef> element;
  // Made by createSystemWideElement: the one element whose messaging timeout is the process's
  // default, known by how it was made rather than by comparing it with another such handle.
  bool systemWide = false;
};

struct PlatformEvent {
  CfOwner<CGEventRef> event;
};

namespace macos {

// Takes over a +1 element reference; null stays a null handle.
inline AxElement wrapElement(CfOwner<AXUIElementRef> owned) {
  if (!owned) return AxElement{};
  auto handle = std::make_shared<PlatformElement>();
  handle->element = std::move(owned);
  return AxElement{std::move(handle)};
}

inline AXUIElementRef elementRef(const AxElement& element) {
  return element ? element.ref->element.get() : nullptr;
}

inline InputEvent wrapEvent(CfOwner<CGEventRef> owned) {
  if (!owned) return InputEvent{};
  auto handle = std::make_shared<PlatformEvent>();
  handle->event = std::move(owned);
  return InputEvent{std::move(handle)};
}

inline CGEventRef eventRef(const InputEvent& event) {
  return event ? event.ref->event.get() : nullptr;
}

}  // namespace macos
