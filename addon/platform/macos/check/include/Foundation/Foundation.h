// Compile check only: GNUstep's Foundation, plus the one Apple method the macOS sources use
// that GNUstep lacks (declared from Apple's public reference documentation).
#pragma once

#include_next <Foundation/Foundation.h>

struct NSOperatingSystemVersion {
  NSInteger majorVersion;
  NSInteger minorVersion;
  NSInteger patchVersion;
};
typedef struct NSOperatingSystemVersion NSOperatingSystemVersion;

@interface NSProcessInfo (TarnixCheckAppleOnly)
@property (readonly) NSOperatingSystemVersion operatingSystemVersion;
@end
