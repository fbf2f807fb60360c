// The running system's major version (NSProcessInfo).
#include "platform/macos/conversion.h"

int platform::operatingSystemMajorVersion() {
  @autoreleasepool {
    return static_cast<int>([NSProcessInfo processInfo].operatingSystemVersion.majorVersion);
  }
}
