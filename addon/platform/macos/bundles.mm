// Installed application bundles: NSWorkspace's lookup by bundle identifier and a bundle's
// short version string, read from its Info.plist.
#include "platform/macos/conversion.h"

std::optional<std::string> platform::urlForApplicationWithBundleIdentifier(
    std::string_view bundleId) {
  @autoreleasepool {
    NSString* identifier = macos::nsString(bundleId);
    if (identifier == nil) return std::nullopt;
    NSURL* url = [[NSWorkspace sharedWorkspace] URLForApplicationWithBundleIdentifier:identifier];
    return macos::optionalString(url.path);
  }
}

std::optional<std::string> platform::bundleShortVersionString(std::string_view bundlePath) {
  @autoreleasepool {
    NSString* path = macos::nsString(bundlePath);
    if (path == nil) return std::nullopt;
    // The Info.plist is read from the disk every time. NSBundle keeps one object per path for
    // the life of the process, with the dictionary it read first, so an application that updated
    // itself while the host runs would keep showing its old version.
    NSString* const candidates[] = {@"Contents/Info.plist", @"Info.plist"};
    for (NSString* relative : candidates) {
      NSData* data = [NSData dataWithContentsOfFile:[path stringByAppendingPathComponent:relative]];
      if (data == nil) continue;
      id info = [NSPropertyListSerialization propertyListWithData:data
                                                          options:NSPropertyListImmutable
                                                           format:nullptr
                                                            error:nullptr];
      if (![info isKindOfClass:[NSDictionary class]]) return std::nullopt;
      id version = [static_cast<NSDictionary*>(info) objectForKey:@"CFBundleShortVersionString"];
      if (![version isKindOfClass:[NSString class]]) return std::nullopt;
      return macos::stdString(static_cast<NSString*>(version));
    }
    return std::nullopt;
  }
}
