// The window server's window list (CoreGraphics CGWindowListCopyWindowInfo). Each entry's
// keys are read with their documented types; a key that is missing or of another type stays
// absent.
#include "platform/macos/conversion.h"

namespace {

CFTypeRef valueOfType(CFDictionaryRef entry, CFStringRef key, CFTypeID type) {
  CFTypeRef value = CFDictionaryGetValue(entry, key);
  return value != nullptr && CFGetTypeID(value) == type ? value : nullptr;
}

std::optional<std::int64_t> integerValue(CFDictionaryRef entry, CFStringRef key) {
  auto number = static_cast<CFNumberRef>(valueOfType(entry, key, CFNumberGetTypeID()));
  std::int64_t value = 0;
  if (number == nullptr || !CFNumberGetValue(number, kCFNumberSInt64Type, &value)) return std::nullopt;
  return value;
}

std::optional<double> floatingValue(CFDictionaryRef entry, CFStringRef key) {
  auto number = static_cast<CFNumberRef>(valueOfType(entry, key, CFNumberGetTypeID()));
  double value = 0;
  if (number == nullptr || !CFNumberGetValue(number, kCFNumberFloat64Type, &value)) return std::nullopt;
  return value;
}

std::optional<std::string> stringValue(CFDictionaryRef entry, CFStringRef key) {
  auto text = static_cast<CFStringRef>(valueOfType(entry, key, CFStringGetTypeID()));
  if (text == nullptr) return std::nullopt;
  return macos::stdString(text);
}

std::optional<bool> booleanValue(CFDictionaryRef entry, CFStringRef key) {
  auto flag = static_cast<CFBooleanRef>(valueOfType(entry, key, CFBooleanGetTypeID()));
  if (flag == nullptr) return std::nullopt;
  return CFBooleanGetValue(flag) != 0;
}

std::optional<AxRect> boundsValue(CFDictionaryRef entry) {
  auto bounds = static_cast<CFDictionaryRef>(valueOfType(entry, kCGWindowBounds, CFDictionaryGetTypeID()));
  CGRect rect{};
  if (bounds == nullptr || !CGRectMakeWithDictionaryRepresentation(bounds, &rect)) return std::nullopt;
  return macos::axRect(rect);
}

WindowServerWindow describe(CFDictionaryRef entry) {
  WindowServerWindow window;
  window.number = integerValue(entry, kCGWindowNumber);
  if (auto pid = integerValue(entry, kCGWindowOwnerPID)) window.ownerPid = static_cast<ProcessId>(*pid);
  window.ownerName = stringValue(entry, kCGWindowOwnerName);
  window.layer = integerValue(entry, kCGWindowLayer);
  window.name = stringValue(entry, kCGWindowName);
  window.bounds = boundsValue(entry);
  window.onScreen = booleanValue(entry, kCGWindowIsOnscreen);
  window.alpha = floatingValue(entry, kCGWindowAlpha);
  return window;
}

}  // namespace

std::vector<WindowServerWindow> platform::windowServerWindows() {
  CfOwner<CFArrayRef> list(CGWindowListCopyWindowInfo(kCGWindowListExcludeDesktopElements, kCGNullWindowID));
  std::vector<WindowServerWindow> windows;
  if (!list) return windows;
  const CFIndex count = CFArrayGetCount(list.get());
  for (CFIndex i = 0; i < count; ++i) {
    CFTypeRef entry = CFArrayGetValueAtIndex(list.get(), i);
    if (entry != nullptr && CFGetTypeID(entry) == CFDictionaryGetTypeID())
      windows.push_back(describe(static_cast<CFDictionaryRef>(entry)));
  }
  return windows;
}
