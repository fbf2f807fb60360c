/*
 * Runs the platform's hit test through makeBoundedAxCall and publishes the element found only on
 * success.
 */
#include "frame/access_hit_test.h"

#include "frame/access.h"
#include "platform/accessibility_api.h"

AXError copyElementAtScreenPoint(const AxElement& element, AxPoint point, AxElement& hit) {
  hit = AxElement{};
  AxElement found;
  const AXError error = makeBoundedAxCall(element, [&] {
    return platform::copyElementAtPosition(element, static_cast<float>(point.x),
                                           static_cast<float>(point.y), found);
  });
  // Going through `found` keeps `hit` null even if a failing call wrote something.
  if (error == kAXErrorSuccess) hit = found;
  return error;
}
