// The text readers behind every meeting code: the code pattern scan, the digit filter, the
// exact-code test and the details-panel label normalization, on arbitrary texts. The pattern
// scan is checked against std::regex running the documented pattern over the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "meeting/common/meeting_code.h"
#include "meeting/state/meeting_details_panel.h"
#include "platform/text_api.h"

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// "[0-9][0-9 \t\u00a0-]*[0-9]" over UTF-8, where U+00A0 is the two bytes C2 A0.
std::set<std::string> codesByRegex(const std::string& text) {
  static const std::regex pattern("[0-9](?:[0-9 \\t-]|\xC2\xA0)*[0-9]");
  std::set<std::string> codes;
  for (auto match = std::sregex_iterator(text.begin(), text.end(), pattern);
       match != std::sregex_iterator(); ++match) {
    std::string digits;
    for (char c : match->str())
      if (isAsciiDigit(c)) digits += c;
    if (digits.size() >= 9 && digits.size() <= 12) codes.insert(digits);
  }
  return codes;
}

bool hasAsciiWhitespace(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const bool exact = isExactMeetingCode(text);
  const bool expectedExact = text.size() >= 9 && text.size() <= 12 &&
                             std::all_of(text.begin(), text.end(), isAsciiDigit);
  fuzz::check(exact == expectedExact, "isExactMeetingCode disagrees with its definition", text);

  const std::set<std::string> codes = meetingCodesInText(text);
  for (const std::string& code : codes)
    fuzz::check(isExactMeetingCode(code), "meetingCodesInText gave a non-code: " + code, text);
  // libstdc++'s std::regex recurses per character; keep the oracle to texts it can take.
  if (text.size() <= 600) {
    fuzz::check(codes == codesByRegex(text), "meetingCodesInText differs from the code pattern", text);
  }

  const std::string digits = digitsOnly(text);
  fuzz::check(digits.size() <= text.size(), "digitsOnly grew the text", text);
  std::string asciiDigits;
  for (char c : text)
    if (isAsciiDigit(c)) asciiDigits += c;
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    fuzz::check(digits == asciiDigits, "digitsOnly of ASCII text is not its ASCII digits", text);
  }
  if (fuzz::isValidUtf8(text)) {
    fuzz::check(fuzz::isValidUtf8(digits), "digitsOnly gave invalid UTF-8", text);
    // Every ASCII digit is a decimal digit, in order, so the ASCII digits are a subsequence.
    std::size_t at = 0;
    for (char c : digits)
      if (at < asciiDigits.size() && c == asciiDigits[at]) ++at;
    fuzz::check(at == asciiDigits.size(), "digitsOnly dropped an ASCII digit", text);
  }

  const std::string label = normalizedMeetingDetailsLabel(text);
  fuzz::check(!hasAsciiWhitespace(label), "normalized label keeps whitespace", text);
  for (std::string_view colon : {std::string_view(":"), std::string_view("：")}) {
    fuzz::check(!label.starts_with(colon) && !label.ends_with(colon),
                "normalized label keeps a colon at an end", text);
  }
  fuzz::check(normalizedMeetingDetailsLabel(label) == label, "label normalization is not stable", text);

  if (fuzz::isValidUtf8(text) && !text.empty()) {
    const std::string trimmed = platform::trimWhitespaceAndNewlines(text);
    fuzz::check(platform::trimWhitespaceAndNewlines(trimmed) == trimmed, "trimming is not stable", text);
    fuzz::check(text.find(trimmed) != std::string::npos, "trimming changed the inner text", text);
    fuzz::check(platform::textContainsCaseInsensitive(text, text), "a text does not contain itself", text);
    fuzz::check(platform::textEqualsCaseInsensitive(text, platform::lowercaseText(text)),
                "a text differs from its lower case", text);
  }
  return 0;
}
