// Value conversions between the portable types and CoreFoundation / Foundation values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/macos/apple_sdk.h"
#include "platform/macos/cf_owner.h"

namespace macos {

// UTF-8 text as a new CFString; null when the bytes are not valid UTF-8.
CfOwner<CFStringRef> cfString(std::string_view text);

// UTF-8 text as an autoreleased NSString; nil when the bytes are not valid UTF-8.
NSString* nsString(std::string_view text);

// A CFString (or a toll-free bridged NSString) as UTF-8, embedded NULs kept. A character that
// has no UTF-8 form (an unpaired surrogate) becomes "?", so the result is always valid UTF-8.
std::string stdString(CFStringRef text);
std::string stdString(NSString* text);

// nil stays absent.
std::optional<std::string> optionalString(NSString* text);

// One accessibility value as the portable AxValue: CFString, CFAttributedString (its
// characters), CFNumber (integer, single or double precision, as CFNumberIsFloatType and
// CFNumberGetType say), CFBoolean, AXValue point/size/rect, CFURL (its absolute string),
// AXUIElement (a new handle) and CFArray (element by element). Any other type, and AXValues
// of other kinds, give an unmapped value named after the type; only null gives the null value.
AxValue axValueFromCf(CFTypeRef value);

// The reverse, for setting attributes: a new CF value, or null when the value cannot be
// represented (the null value, an attributed string or unmapped value, text that is not
// UTF-8, a URL CFURL rejects, a null element).
CfOwner<CFTypeRef> cfFromAxValue(const AxValue& value);

// A CGRect, or an NSRect (the same type on Apple; field-compatible elsewhere).
template <class Rect>
AxRect axRect(const Rect& rect) {
  return AxRect{AxPoint{rect.origin.x, rect.origin.y}, AxSize{rect.size.width, rect.size.height}};
}

}  // namespace macos
