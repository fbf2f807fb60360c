// The double's Core Foundation objects. CF types that Foundation bridges toll-free on macOS are
// GNUstep's own Foundation objects (CFString an NSString, CFArray an NSArray, CFDictionary an
// NSDictionary, CFURL an NSURL, kCFNull NSNull), so
// the layer's casts between CF and NS types hold. The rest are classes of their own, so that
// a CFBoolean is never a CFNumber and an AXValue knows its kind.
#pragma once

#include <cstdint>
#include <string>

#include "platform/macos/apple_sdk.h"

// A CFNumber of one storage kind: kCFNumberSInt32Type, kCFNumberSInt64Type,
// kCFNumberFloat32Type or kCFNumberFloat64Type (other kinds are stored as the nearest of these).
@interface TXDoubleNumber : NSObject {
 @public
  CFNumberType kind;
  std::int64_t integer;
  double floating;
}
@end

@interface TXDoubleBoolean : NSObject {
 @public
  BOOL value;
}
@end

@interface TXDoubleAXValue : NSObject {
 @public
  AXValueType kind;
  unsigned char bytes[sizeof(CGRect)];
}
@end

// An AXUIElementRef: a handle of the simulated desktop (an AxElement) that it owns.
@interface TXDoubleElement : NSObject {
 @public
  AxElement* element;
}
@end

// A CFAttributedString: only its characters (the string it owns; CFAttributedStringGetString
// hands out that very object, valid while the attributed string lives).
@interface TXDoubleAttributedString : NSObject {
 @public
  NSString* text;
}
@end

// A CGEventRef over a simulated event.
@interface TXDoubleEvent : NSObject {
 @public
  InputEvent* event;
}
@end

namespace apple_double {

// Core Foundation type ids of the double (CFGetTypeID); any fixed distinct numbers do.
enum : CFTypeID {
  kTypeString = 7, kTypeNull = 16, kTypeDictionary = 18, kTypeArray = 19, kTypeData = 20,
  kTypeBoolean = 21, kTypeNumber = 22, kTypeUrl = 29, kTypeDate = 42, kTypeAttributedString = 62,
  kTypeAXUIElement = 100, kTypeAXValue = 101, kTypeCGEvent = 102, kTypeOther = 1,
};
CFTypeID typeIdOf(id object);
const char* typeNameOf(CFTypeID type);

// The bytes of an AXValue of that kind; 0 for a kind that does not exist.
std::size_t axValueSize(AXValueType kind);

// New objects (+1, not yet in the ledger).
id newNumber(CFNumberType kind, const void* value);
id newAxValue(AXValueType kind, const void* value);
id newElement(const AxElement& element);
id newEvent(const InputEvent& event);
NSString* newString(const std::string& utf8);  // invalid UTF-8 is decoded with U+FFFD
id retainedBoolean(bool value);

// A value of the simulated desktop as a new CF object (+1), and back; nil/null for none.
id newCfValue(const AxValue& value);
AxValue simValueOf(id object);

// One code point appended as UTF-8.
void appendUtf8(std::string& out, std::uint32_t code);

// A CFString's characters as UTF-8 ("?" for an unpaired surrogate).
std::string utf8Of(NSString* string);

// The object behind an AXUIElementRef / CGEventRef, checked (a violation when it is not one).
TXDoubleElement* elementOf(const void* ref, const char* call);
TXDoubleEvent* eventOf(const void* ref, const char* call);

}  // namespace apple_double
