// Text comparison and character classes as the platform's string class applies them to the
// labels and identifiers read from other applications: one function per Foundation call.
// Texts are UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The parts of a URL as NSURLComponents holds them, each in its percent-encoded form; an
// absent part is not the same as an empty one ("https://h/?" has an empty query).
struct UrlComponents {
  std::optional<std::string> scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> host;
  std::optional<std::int64_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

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

// +[NSURLComponents componentsWithString:], read through its percent-encoded accessors;
// nothing when the text is not a URL (RFC 3986) the class accepts.
std::optional<UrlComponents> parseUrlComponents(std::string_view text);

// -[NSURLComponents string] of components set through the percent-encoded setters; nothing
// when a part is not valid for its place.
std::optional<std::string> urlComponentsString(const UrlComponents& components);

// -[NSRegularExpression numberOfMatchesInString:options:range:] over the whole text, no
// options; -1 when the pattern does not compile.
std::int64_t regularExpressionMatchCount(std::string_view pattern, std::string_view text);

}  // namespace platform
