// Compile check only: GNUstep's AppKit, plus the Apple methods the macOS sources use that
// GNUstep lacks (declared from Apple's public reference documentation).
#pragma once

#include_next <AppKit/AppKit.h>

@interface NSWorkspace (TarnixCheckAppleOnly)
- (NSURL*)URLForApplicationWithBundleIdentifier:(NSString*)bundleIdentifier;
@end
