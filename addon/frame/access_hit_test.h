// Hit testing at a screen point, bounded like every other accessibility call.
#pragma once

#include "platform/ax_types.h"

// AXUIElementCopyElementAtPosition at the point (single-precision coordinates): on an
// application element its own topmost window there, on the system-wide element the topmost
// window of any application. Bounded by the access layer's rules (frame/access.h), the
// system-wide element's turn and timeout included; -25204 without a call when the operation has
// stopped or has no time left. `hit` is null unless the call succeeded with an element.
AXError copyElementAtScreenPoint(const AxElement& element, AxPoint point, AxElement& hit);
