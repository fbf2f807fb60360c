// The screens (NSScreen), as AppKit reports them: origin at the bottom left of the primary
// screen, y growing upwards. The work code converts to the accessibility space (top left, y
// downwards) itself; nothing is flipped here.
#include "platform/macos/conversion.h"

std::vector<ScreenInfo> platform::screens() {
  @autoreleasepool {
    std::vector<ScreenInfo> list;
    for (NSScreen* screen in [NSScreen screens])
      list.push_back(ScreenInfo{macos::axRect(screen.frame), macos::axRect(screen.visibleFrame)});
    return list;
  }
}
