// Text comparison and character classes as the platform's string class applies them to the
// labels and identifiers read from other applications: one function per Foundation call.
// Texts are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// -[NSString rangeOfString:options:NSCaseInsensitiveSearch] found a range. An empty needle is
// never found.
bool textContainsCaseInsensitive(std::string_view text, std::string_view needle);

// -[NSString caseInsensitiveCompare:] == NSOrderedSame.
bool textEqualsCaseInsensitive(std::string_view a, std::string_view b);

// -[NSString lowercaseString].
std::string lowercaseText(std::string_view text);

// -[NSString stringByTrimmingCharactersInSet:] with whitespaceAndNewlineCharacterSet.
std::string trimWhitespaceAndNewlines(std::string_view text);

// The text without any character of whitespaceAndNewlineCharacterSet
// (componentsSeparatedByCharactersInSet: joined by "").
std::string removeWhitespaceAndNewlines(std::string_view text);

// The characters of decimalDigitCharacterSet in the text, in order (every script's decimal
// digits, not only ASCII).
std::string decimalDigitCharacters(std::string_view text);

}  // namespace platform
