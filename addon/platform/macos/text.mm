// Text comparison and character classes through NSString and NSCharacterSet. Text that is not
// valid UTF-8 has no NSString; such text is compared by its bytes and otherwise left as it is,
// so that a nil string never answers a comparison (a message to nil returns 0, which would
// read as NSOrderedSame).
#include "platform/macos/conversion.h"

using macos::nsString;
using macos::stdString;

bool platform::textContainsCaseInsensitive(std::string_view text, std::string_view needle) {
  if (needle.empty()) return false;
  @autoreleasepool {
    NSString* haystack = nsString(text);
    NSString* wanted = nsString(needle);
    if (haystack == nil || wanted == nil) return text.find(needle) != std::string_view::npos;
    return [haystack rangeOfString:wanted options:NSCaseInsensitiveSearch].location != NSNotFound;
  }
}

bool platform::textEqualsCaseInsensitive(std::string_view a, std::string_view b) {
  @autoreleasepool {
    NSString* first = nsString(a);
    NSString* second = nsString(b);
    if (first == nil || second == nil) return a == b;
    return [first caseInsensitiveCompare:second] == NSOrderedSame;
  }
}

std::string platform::lowercaseText(std::string_view text) {
  @autoreleasepool {
    NSString* string = nsString(text);
    if (string == nil) return std::string(text);
    return stdString([string lowercaseString]);
  }
}

std::string platform::trimWhitespaceAndNewlines(std::string_view text) {
  @autoreleasepool {
    NSString* string = nsString(text);
    if (string == nil) return std::string(text);
    return stdString([string stringByTrimmingCharactersInSet:[NSCharacterSet whitespaceAndNewlineCharacterSet]]);
  }
}

std::string platform::removeWhitespaceAndNewlines(std::string_view text) {
  @autoreleasepool {
    NSString* string = nsString(text);
    if (string == nil) return std::string(text);
    NSArray* parts = [string componentsSeparatedByCharactersInSet:[NSCharacterSet whitespaceAndNewlineCharacterSet]];
    return stdString([parts componentsJoinedByString:@""]);
  }
}

std::string platform::decimalDigitCharacters(std::string_view text) {
  @autoreleasepool {
    NSString* string = nsString(text);
    if (string == nil) {
      std::string ascii;
      for (char c : text)
        if (c >= '0' && c <= '9') ascii += c;
      return ascii;
    }
    NSCharacterSet* digits = [NSCharacterSet decimalDigitCharacterSet];
    NSMutableString* kept = [NSMutableString string];
    const NSUInteger length = string.length;
    // Whole code points, so that digits outside the Basic Multilingual Plane count too.
    for (NSUInteger i = 0; i < length;) {
      const unichar lead = [string characterAtIndex:i];
      const unichar trail = i + 1 < length ? [string characterAtIndex:i + 1] : 0;
      const bool pair = lead >= 0xD800 && lead <= 0xDBFF && trail >= 0xDC00 && trail <= 0xDFFF;
      const UTF32Char code = pair ? 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00) : lead;
      const NSUInteger units = pair ? 2 : 1;
      if ([digits longCharacterIsMember:code])
        [kept appendString:[string substringWithRange:NSMakeRange(i, units)]];
      i += units;
    }
    return stdString(kept);
  }
}
