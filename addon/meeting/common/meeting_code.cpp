#include "meeting/common/meeting_code.h"

#include "platform/text_api.h"

namespace {

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Length in bytes of the code-pattern separator at `at` (space, tab, hyphen-minus or the UTF-8
// no-break space), 0 when there is none.
std::size_t separatorLength(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == ' ' || c == '\t' || c == '-') return 1;
  if (c == '\xC2' && at + 1 < text.size() && text[at + 1] == '\xA0') return 2;
  return 0;
}

}  // namespace

std::string digitsOnly(std::string_view text) { return platform::decimalDigitCharacters(text); }

bool isExactMeetingCode(std::string_view text) {
  if (text.size() < kMeetingCodeMinimumDigits || text.size() > kMeetingCodeMaximumDigits)
    return false;
  for (char c : text)
    if (!isAsciiDigit(c)) return false;
  return true;
}

std::set<std::string> meetingCodesInText(std::string_view text) {
  std::set<std::string> codes;
  std::size_t start = 0;
  while (start < text.size()) {
    if (!isAsciiDigit(text[start])) {
      ++start;
      continue;
    }
    // The greedy run of digits and separators, backed off to its last digit.
    std::size_t lastDigit = start;
    for (std::size_t at = start + 1; at < text.size();) {
      if (isAsciiDigit(text[at])) {
        lastDigit = at++;
      } else if (std::size_t length = separatorLength(text, at)) {
        at += length;
      } else {
        break;
      }
    }
    if (lastDigit == start) {
      ++start;
      continue;
    }
    const std::string digits = digitsOnly(text.substr(start, lastDigit + 1 - start));
    if (isExactMeetingCode(digits)) codes.insert(digits);
    start = lastDigit + 1;
  }
  return codes;
}
