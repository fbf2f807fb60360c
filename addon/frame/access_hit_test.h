// Hit testing another application's interface at a screen point, bounded like every other
// accessibility call.
#pragma once

#include "platform/ax_types.h"

// AXUIElementCopyElementAtPosition on the application element at the point (single-precision
// coordinates) after prepareAxCall; -25204 without a call when the operation has stopped or
// has no time left. `hit` is null unless the call succeeded with an element.
AXError copyElementAtScreenPoint(const AxElement& application, AxPoint point, AxElement& hit);
