// CoreFoundation over GNUstep's Foundation objects, with the ownership rules checked in the
// ledger. Every function opens its own autorelease pool: CF functions never leave autoreleased
// objects behind, and the layer's threads have no pool of their own.
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/apple_double/ledger.h"
#include "platform/apple_double/objects.h"

using namespace apple_double;

namespace {

id objectOf(CFTypeRef ref) { return static_cast<id>(const_cast<void*>(ref)); }

// A Create/Copy result: into the ledger under its creator.
template <class Ref>
Ref handOut(id object, const char* creator) {
  noteCreated(object, creator);
  return reinterpret_cast<Ref>(object);
}

id checked(CFTypeRef ref, const char* call, CFTypeID type) {
  if (ref == nullptr) violation(call, "is given NULL");
  checkAlive(ref, call);
  id object = objectOf(ref);
  if (typeIdOf(object) != type)
    violation(call, "is given " + describeObject(ref) + ", not a " + typeNameOf(type));
  return object;
}

template <class T>
bool storeIfExact(double value, void* out) {
  const T converted = static_cast<T>(value);
  std::memcpy(out, &converted, sizeof converted);
  return static_cast<double>(converted) == value || (std::isnan(value) && std::isnan(static_cast<double>(converted)));
}

template <class T>
bool storeIntegerIfExact(std::int64_t value, void* out) {
  const T converted = static_cast<T>(value);
  std::memcpy(out, &converted, sizeof converted);
  return static_cast<std::int64_t>(converted) == value;
}

}  // namespace

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, nullptr, nullptr, nullptr, nullptr};

CFTypeRef CFRetain(CFTypeRef cf) {
  if (cf == nullptr) violation("CFRetain", "is given NULL");
  checkAlive(cf, "CFRetain");
  @autoreleasepool {
    [objectOf(cf) retain];
    noteRetained(cf);
  }
  return cf;
}

void CFRelease(CFTypeRef cf) {
  if (cf == nullptr) violation("CFRelease", "is given NULL");
  checkAlive(cf, "CFRelease");
  @autoreleasepool {
    // GNUstep hands out constant strings (the empty one) that a release never frees.
    const bool last = [objectOf(cf) retainCount] == 1 && ![objectOf(cf) isKindOfClass:[NSConstantString class]];
    if (noteReleased(cf, last) || !last) [objectOf(cf) release];
  }
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
  if (cf1 == nullptr || cf2 == nullptr) violation("CFEqual", "is given NULL");
  checkAlive(cf1, "CFEqual");
  checkAlive(cf2, "CFEqual");
  @autoreleasepool {
    return [objectOf(cf1) isEqual:objectOf(cf2)];
  }
}

CFHashCode CFHash(CFTypeRef cf) {
  if (cf == nullptr) violation("CFHash", "is given NULL");
  checkAlive(cf, "CFHash");
  @autoreleasepool {
    return [objectOf(cf) hash];
  }
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
  if (cf == nullptr) violation("CFGetTypeID", "is given NULL");
  checkAlive(cf, "CFGetTypeID");
  @autoreleasepool {
    return typeIdOf(objectOf(cf));
  }
}

CFStringRef CFCopyTypeIDDescription(CFTypeID type) {
  @autoreleasepool {
    return handOut<CFStringRef>([[NSString alloc] initWithUTF8String:typeNameOf(type)],
                                "CFCopyTypeIDDescription");
  }
}

CFTypeID CFStringGetTypeID(void) { return kTypeString; }
CFTypeID CFNumberGetTypeID(void) { return kTypeNumber; }
CFTypeID CFBooleanGetTypeID(void) { return kTypeBoolean; }
CFTypeID CFArrayGetTypeID(void) { return kTypeArray; }
CFTypeID CFDictionaryGetTypeID(void) { return kTypeDictionary; }
CFTypeID CFURLGetTypeID(void) { return kTypeUrl; }
CFTypeID CFAttributedStringGetTypeID(void) { return kTypeAttributedString; }

// Bytes that are not valid in the encoding make no string (NULL), as CFStringCreateWithBytes.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
  if (encoding != kCFStringEncodingUTF8 || isExternalRepresentation)
    violation("CFStringCreateWithBytes", "supports only UTF-8 without a byte order mark here");
  if (numBytes < 0 || (bytes == nullptr && numBytes > 0)) violation("CFStringCreateWithBytes", "is given no bytes");
  @autoreleasepool {
    NSString* string = [[NSString alloc] initWithBytes:bytes length:static_cast<NSUInteger>(numBytes)
                                              encoding:NSUTF8StringEncoding];
    return handOut<CFStringRef>(string, "CFStringCreateWithBytes");
  }
}

CFIndex CFStringGetLength(CFStringRef theString) {
  @autoreleasepool {
    return static_cast<CFIndex>([checked(theString, "CFStringGetLength", kTypeString) length]);
  }
}

// UTF-8 of the range's UTF-16 units, whole characters only, lossByte for an unpaired surrogate;
// answers the units converted and the bytes used, as CFStringGetBytes does.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                         CFIndex maxBufLen, CFIndex* usedBufLen) {
  @autoreleasepool {
    NSString* string = checked(theString, "CFStringGetBytes", kTypeString);
    const CFIndex length = static_cast<CFIndex>([string length]);
    if (encoding != kCFStringEncodingUTF8 || isExternalRepresentation)
      violation("CFStringGetBytes", "supports only UTF-8 without a byte order mark here");
    if (range.location < 0 || range.length < 0 || range.location + range.length > length)
      violation("CFStringGetBytes", "is given a range outside the string");
    std::vector<unichar> units(static_cast<std::size_t>(range.length));
    if (range.length != 0)
      [string getCharacters:units.data() range:NSMakeRange(static_cast<NSUInteger>(range.location),
                                                           static_cast<NSUInteger>(range.length))];
    CFIndex used = 0;
    CFIndex converted = 0;
    while (converted < range.length) {
      const unichar unit = units[static_cast<std::size_t>(converted)];
      std::uint32_t code = unit;
      CFIndex consumed = 1;
      if (unit >= 0xD800 && unit <= 0xDBFF && converted + 1 < range.length &&
          units[static_cast<std::size_t>(converted + 1)] >= 0xDC00 &&
          units[static_cast<std::size_t>(converted + 1)] <= 0xDFFF) {
        code = 0x10000 + ((unit - 0xD800) << 10) + (units[static_cast<std::size_t>(converted + 1)] - 0xDC00);
        consumed = 2;
      }
      std::string encoded;
      if (code >= 0xD800 && code <= 0xDFFF) {
        if (lossByte == 0) break;
        encoded += static_cast<char>(lossByte);
      } else {
        appendUtf8(encoded, code);
      }
      const auto size = static_cast<CFIndex>(encoded.size());
      if (buffer != nullptr) {
        if (used + size > maxBufLen) break;
        std::memcpy(buffer + used, encoded.data(), encoded.size());
      }
      used += size;
      converted += consumed;
    }
    if (usedBufLen != nullptr) *usedBufLen = used;
    return converted;
  }
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  @autoreleasepool {
    return static_cast<TXDoubleBoolean*>(checked(boolean, "CFBooleanGetValue", kTypeBoolean))->value;
  }
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
  if (valuePtr == nullptr) violation("CFNumberCreate", "is given no value");
  @autoreleasepool {
    return handOut<CFNumberRef>(newNumber(theType, valuePtr), "CFNumberCreate");
  }
}

// False when the value does not fit the requested type exactly, as CFNumberGetValue.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
  @autoreleasepool {
    TXDoubleNumber* value = checked(number, "CFNumberGetValue", kTypeNumber);
    if (valuePtr == nullptr) violation("CFNumberGetValue", "is given no storage");
    const bool floating = value->kind == kCFNumberFloat32Type || value->kind == kCFNumberFloat64Type;
    switch (theType) {
      case kCFNumberFloat32Type: case kCFNumberFloatType:
        return storeIfExact<float>(floating ? value->floating : static_cast<double>(value->integer), valuePtr);
      case kCFNumberFloat64Type: case kCFNumberDoubleType: case kCFNumberCGFloatType:
        return storeIfExact<double>(floating ? value->floating : static_cast<double>(value->integer), valuePtr);
      case kCFNumberSInt32Type: case kCFNumberIntType: {
        if (floating) {
          const auto truncated = static_cast<std::int32_t>(value->floating);
          std::memcpy(valuePtr, &truncated, sizeof truncated);
          return static_cast<double>(truncated) == value->floating;
        }
        return storeIntegerIfExact<std::int32_t>(value->integer, valuePtr);
      }
      case kCFNumberSInt64Type: case kCFNumberLongLongType: case kCFNumberLongType:
      case kCFNumberCFIndexType: case kCFNumberNSIntegerType: {
        if (floating) {
          const double clamped = std::fmax(std::fmin(value->floating, 9.2e18), -9.2e18);
          const auto truncated = static_cast<std::int64_t>(std::isnan(clamped) ? 0 : clamped);
          std::memcpy(valuePtr, &truncated, sizeof truncated);
          return static_cast<double>(truncated) == value->floating;
        }
        return storeIntegerIfExact<std::int64_t>(value->integer, valuePtr);
      }
      default:
        violation("CFNumberGetValue", "is asked for a number type the layer never reads");
    }
  }
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
  @autoreleasepool {
    TXDoubleNumber* value = checked(number, "CFNumberIsFloatType", kTypeNumber);
    return value->kind == kCFNumberFloat32Type || value->kind == kCFNumberFloat64Type;
  }
}

CFNumberType CFNumberGetType(CFNumberRef number) {
  @autoreleasepool {
    return static_cast<TXDoubleNumber*>(checked(number, "CFNumberGetType", kTypeNumber))->kind;
  }
}

CFStringRef CFAttributedStringGetString(CFAttributedStringRef aStr) {
  @autoreleasepool {
    TXDoubleAttributedString* text = checked(aStr, "CFAttributedStringGetString", kTypeAttributedString);
    return reinterpret_cast<CFStringRef>(text->text);
  }
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks) {
  if (callBacks != &kCFTypeArrayCallBacks)
    violation("CFArrayCreate", "is given callbacks other than kCFTypeArrayCallBacks: the items would not be retained");
  if (numValues < 0 || (values == nullptr && numValues > 0)) violation("CFArrayCreate", "is given no values");
  @autoreleasepool {
    for (CFIndex i = 0; i < numValues; ++i) {
      if (values[i] == nullptr) violation("CFArrayCreate", "is given a NULL item");
      checkAlive(values[i], "CFArrayCreate");
    }
    NSArray* array = [[NSArray alloc] initWithObjects:reinterpret_cast<id*>(const_cast<void**>(values))
                                                count:static_cast<NSUInteger>(numValues)];
    return handOut<CFArrayRef>(array, "CFArrayCreate");
  }
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
  @autoreleasepool {
    return static_cast<CFIndex>([checked(theArray, "CFArrayGetCount", kTypeArray) count]);
  }
}

const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
  @autoreleasepool {
    NSArray* array = checked(theArray, "CFArrayGetValueAtIndex", kTypeArray);
    if (idx < 0 || static_cast<NSUInteger>(idx) >= [array count])
      violation("CFArrayGetValueAtIndex", "is given an index outside the array");
    return [array objectAtIndex:static_cast<NSUInteger>(idx)];
  }
}

const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
  @autoreleasepool {
    NSDictionary* dictionary = checked(theDict, "CFDictionaryGetValue", kTypeDictionary);
    if (key == nullptr) violation("CFDictionaryGetValue", "is given a NULL key");
    return [dictionary objectForKey:objectOf(key)];
  }
}

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef URLString, CFURLRef baseURL) {
  @autoreleasepool {
    NSString* string = checked(URLString, "CFURLCreateWithString", kTypeString);
    NSURL* base = baseURL != nullptr ? checked(baseURL, "CFURLCreateWithString", kTypeUrl) : nil;
    return handOut<CFURLRef>([[NSURL alloc] initWithString:string relativeToURL:base], "CFURLCreateWithString");
  }
}

CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL) {
  @autoreleasepool {
    NSURL* url = checked(relativeURL, "CFURLCopyAbsoluteURL", kTypeUrl);
    return handOut<CFURLRef>([[url absoluteURL] retain], "CFURLCopyAbsoluteURL");
  }
}

CFStringRef CFURLGetString(CFURLRef anURL) {
  @autoreleasepool {
    NSURL* url = checked(anURL, "CFURLGetString", kTypeUrl);
    return reinterpret_cast<CFStringRef>([url relativeString]);
  }
}

}  // extern "C"
