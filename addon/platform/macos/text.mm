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

std::optional<UrlComponents> platform::parseUrlComponents(std::string_view text) {
  @autoreleasepool {
    NSString* string = nsString(text);
    if (string == nil) return std::nullopt;
    NSURLComponents* components = [NSURLComponents componentsWithString:string];
    if (components == nil) return std::nullopt;
    UrlComponents parts;
    parts.scheme = macos::optionalString([components scheme]);
    parts.user = macos::optionalString([components percentEncodedUser]);
    parts.password = macos::optionalString([components percentEncodedPassword]);
    parts.host = macos::optionalString([components percentEncodedHost]);
    if (NSNumber* port = [components port]) parts.port = [port longLongValue];
    parts.path = macos::optionalString([components percentEncodedPath]).value_or("");
    parts.query = macos::optionalString([components percentEncodedQuery]);
    parts.fragment = macos::optionalString([components percentEncodedFragment]);
    return parts;
  }
}

std::optional<std::string> platform::urlComponentsString(const UrlComponents& parts) {
  @autoreleasepool {
    // The percent-encoded setters raise on text that is not valid for their part.
    @try {
      NSURLComponents* components = [[[NSURLComponents alloc] init] autorelease];
      const auto text = [](const std::optional<std::string>& part, NSString** out) {
        *out = nil;
        if (!part) return true;
        *out = nsString(*part);
        return *out != nil;
      };
      NSString* value = nil;
      if (!text(parts.scheme, &value)) return std::nullopt;
      [components setScheme:value];
      if (!text(parts.user, &value)) return std::nullopt;
      [components setPercentEncodedUser:value];
      if (!text(parts.password, &value)) return std::nullopt;
      [components setPercentEncodedPassword:value];
      if (!text(parts.host, &value)) return std::nullopt;
      [components setPercentEncodedHost:value];
      [components setPort:parts.port ? [NSNumber numberWithLongLong:*parts.port] : nil];
      NSString* path = nsString(parts.path);
      if (path == nil) return std::nullopt;
      [components setPercentEncodedPath:path];
      if (!text(parts.query, &value)) return std::nullopt;
      [components setPercentEncodedQuery:value];
      if (!text(parts.fragment, &value)) return std::nullopt;
      [components setPercentEncodedFragment:value];
      return macos::optionalString([components string]);
    } @catch (NSException*) {
      return std::nullopt;
    }
  }
}

std::int64_t platform::regularExpressionMatchCount(std::string_view pattern,
                                                   std::string_view text) {
  @autoreleasepool {
    NSString* expressionText = nsString(pattern);
    if (expressionText == nil) return -1;
    NSError* error = nil;
    NSRegularExpression* expression =
        [NSRegularExpression regularExpressionWithPattern:expressionText options:0 error:&error];
    if (expression == nil) return -1;
    NSString* subject = nsString(text);
    if (subject == nil) return 0;
    return static_cast<std::int64_t>(
        [expression numberOfMatchesInString:subject options:0 range:NSMakeRange(0, [subject length])]);
  }
}
