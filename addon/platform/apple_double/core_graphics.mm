// CoreGraphics: synthetic events over the simulated desktop's events, the window server's
// list as Apple's dictionaries (CGWindowListCopyWindowInfo), and CGRect from a dictionary.
#include <cstdarg>

#include "platform/apple_double/ledger.h"
#include "platform/apple_double/objects.h"
#include "platform/desktop_api.h"
#include "platform/input_api.h"

using namespace apple_double;

namespace {

CGEventRef handOutEvent(const InputEvent& event, const char* creator) {
  id object = newEvent(event);
  noteCreated(object, creator);
  return reinterpret_cast<CGEventRef>(object);
}

void put(NSMutableDictionary* entry, CFStringRef key, id value) {
  [entry setObject:value forKey:static_cast<id>(const_cast<void*>(static_cast<const void*>(key)))];
  [value release];
}

id int32Number(std::int64_t value) {
  const auto narrow = static_cast<std::int32_t>(value);
  return newNumber(kCFNumberSInt32Type, &narrow);
}

id float64Number(double value) { return newNumber(kCFNumberFloat64Type, &value); }

// One window as the window server describes it: numbers of the documented kinds (window
// number, owner pid and layer 32-bit integers; alpha and bounds CGFloat), bounds as the
// dictionary CGRectCreateDictionaryRepresentation makes, and a key absent when unknown (the
// name without the Screen Recording permission).
NSDictionary* windowEntry(const WindowServerWindow& window) {
  NSMutableDictionary* entry = [NSMutableDictionary dictionary];
  if (window.number) put(entry, kCGWindowNumber, int32Number(*window.number));
  if (window.ownerPid) put(entry, kCGWindowOwnerPID, int32Number(*window.ownerPid));
  if (window.ownerName) put(entry, kCGWindowOwnerName, newString(*window.ownerName));
  if (window.layer) put(entry, kCGWindowLayer, int32Number(*window.layer));
  if (window.name) put(entry, kCGWindowName, newString(*window.name));
  if (window.bounds) {
    NSMutableDictionary* bounds = [[NSMutableDictionary alloc] init];
    const AxRect& rect = *window.bounds;
    put(bounds, reinterpret_cast<CFStringRef>(@"X"), float64Number(rect.origin.x));
    put(bounds, reinterpret_cast<CFStringRef>(@"Y"), float64Number(rect.origin.y));
    put(bounds, reinterpret_cast<CFStringRef>(@"Width"), float64Number(rect.size.width));
    put(bounds, reinterpret_cast<CFStringRef>(@"Height"), float64Number(rect.size.height));
    put(entry, kCGWindowBounds, bounds);
  }
  if (window.onScreen) put(entry, kCGWindowIsOnscreen, retainedBoolean(*window.onScreen));
  if (window.alpha) put(entry, kCGWindowAlpha, float64Number(*window.alpha));
  return entry;
}

bool numberAt(NSDictionary* dictionary, NSString* key, CGFloat& value) {
  id number = [dictionary objectForKey:key];
  if (typeIdOf(number) != kTypeNumber) return false;
  return CFNumberGetValue(reinterpret_cast<CFNumberRef>(number), kCFNumberFloat64Type, &value);
}

}  // namespace

extern "C" {

bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect) {
  if (dict == nullptr || rect == nullptr) return false;
  checkAlive(dict, "CGRectMakeWithDictionaryRepresentation");
  @autoreleasepool {
    id object = static_cast<id>(const_cast<void*>(static_cast<const void*>(dict)));
    if (typeIdOf(object) != kTypeDictionary) return false;
    CGRect made{};
    if (!numberAt(object, @"X", made.origin.x) || !numberAt(object, @"Y", made.origin.y) ||
        !numberAt(object, @"Width", made.size.width) || !numberAt(object, @"Height", made.size.height))
      return false;
    *rect = made;
    return true;
  }
}

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relativeToWindow) {
  if (option != kCGWindowListExcludeDesktopElements || relativeToWindow != kCGNullWindowID)
    violation("CGWindowListCopyWindowInfo", "is asked for a list the layer never reads");
  @autoreleasepool {
    NSMutableArray* list = [[NSMutableArray alloc] init];
    for (const WindowServerWindow& window : platform::windowServerWindows()) [list addObject:windowEntry(window)];
    noteCreated(list, "CGWindowListCopyWindowInfo");
    return reinterpret_cast<CFArrayRef>(list);
  }
}

CGEventRef CGEventCreateMouseEvent(CGEventSourceRef source, CGEventType mouseType, CGPoint mouseCursorPosition,
                                   CGMouseButton mouseButton) {
  if (source != nullptr) violation("CGEventCreateMouseEvent", "is given an event source the layer never makes");
  @autoreleasepool {
    return handOutEvent(platform::createMouseEvent(static_cast<int>(mouseType),
                                                   AxPoint{mouseCursorPosition.x, mouseCursorPosition.y},
                                                   static_cast<int>(mouseButton)),
                        "CGEventCreateMouseEvent");
  }
}

CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown) {
  if (source != nullptr) violation("CGEventCreateKeyboardEvent", "is given an event source the layer never makes");
  @autoreleasepool {
    return handOutEvent(platform::createKeyboardEvent(virtualKey, keyDown), "CGEventCreateKeyboardEvent");
  }
}

CGEventRef CGEventCreateScrollWheelEvent(CGEventSourceRef source, CGScrollEventUnit units, uint32_t wheelCount,
                                         int32_t wheel1, ...) {
  if (source != nullptr || wheelCount != 1)
    violation("CGEventCreateScrollWheelEvent", "is asked for an event the layer never makes");
  @autoreleasepool {
    return handOutEvent(platform::createScrollWheelEvent(static_cast<int>(units), wheel1),
                        "CGEventCreateScrollWheelEvent");
  }
}

void CGEventSetFlags(CGEventRef event, CGEventFlags flags) {
  @autoreleasepool {
    platform::setEventFlags(*eventOf(event, "CGEventSetFlags")->event, flags);
  }
}

void CGEventSetIntegerValueField(CGEventRef event, CGEventField field, int64_t value) {
  @autoreleasepool {
    platform::setEventIntegerField(*eventOf(event, "CGEventSetIntegerValueField")->event, static_cast<int>(field),
                                   value);
  }
}

void CGEventSetLocation(CGEventRef event, CGPoint location) {
  @autoreleasepool {
    platform::setEventLocation(*eventOf(event, "CGEventSetLocation")->event, AxPoint{location.x, location.y});
  }
}

void CGEventPost(CGEventTapLocation tap, CGEventRef event) {
  @autoreleasepool {
    platform::postEvent(static_cast<int>(tap), *eventOf(event, "CGEventPost")->event);
  }
}

void CGEventPostToPid(pid_t pid, CGEventRef event) {
  @autoreleasepool {
    platform::postEventToPid(pid, *eventOf(event, "CGEventPostToPid")->event);
  }
}

}  // extern "C"
