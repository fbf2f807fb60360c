#include "frame/access_hit_test.h"

#include "frame/access.h"
#include "platform/accessibility_api.h"

AXError copyElementAtScreenPoint(const AxElement& application, AxPoint point, AxElement& hit) {
  hit = AxElement{};
  if (!prepareAxCall(application)) return kAXErrorCannotComplete;
  return platform::copyElementAtPosition(application, static_cast<float>(point.x),
                                         static_cast<float>(point.y), hit);
}
