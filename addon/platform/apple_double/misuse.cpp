// Deliberate misuses of the Apple API, for the tests that prove the double catches each: they
// call the frameworks' functions as a faulty caller would. Reached only through the double's
// test exports; never part of any product build.
#include "platform/apple_double/misuse.h"

#include <ApplicationServices/ApplicationServices.h>

namespace apple_double {

bool misuse(std::string_view kind) {
  static const UInt8 text[] = {'A', 'X', 'R', 'o', 'l', 'e'};
  if (kind == "extraRetain") {
    // One retain too many: the string outlives every owner.
    CFStringRef name = CFStringCreateWithBytes(kCFAllocatorDefault, text, sizeof text, kCFStringEncodingUTF8, false);
    CFRetain(name);
    CFRelease(name);
    return true;
  }
  if (kind == "overRelease") {
    CFStringRef name = CFStringCreateWithBytes(kCFAllocatorDefault, text, sizeof text, kCFStringEncodingUTF8, false);
    CFRelease(name);
    CFRelease(name);
    return true;
  }
  if (kind == "releaseGet") {
    // An item of an array belongs to the array (the Get rule).
    CFStringRef name = CFStringCreateWithBytes(kCFAllocatorDefault, text, sizeof text, kCFStringEncodingUTF8, false);
    const void* items[] = {name};
    CFArrayRef list = CFArrayCreate(kCFAllocatorDefault, items, 1, &kCFTypeArrayCallBacks);
    CFRelease(name);
    CFRelease(CFArrayGetValueAtIndex(list, 0));
    CFRelease(list);
    return true;
  }
  if (kind == "useAfterRelease") {
    const SInt32 value = 7;
    CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
    CFRelease(number);
    SInt32 read = 0;
    CFNumberGetValue(number, kCFNumberSInt32Type, &read);
    return true;
  }
  return false;
}

}  // namespace apple_double
