// Installed application bundles: NSWorkspace's lookup by bundle identifier and a bundle's
// short version string (NSBundle).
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
    id version = [[NSBundle bundleWithPath:path].infoDictionary objectForKey:@"CFBundleShortVersionString"];
    if (![version isKindOfClass:[NSString class]]) return std::nullopt;
    return macos::stdString(static_cast<NSString*>(version));
  }
}
