// Foundation's string comparisons over UTF-8 with Unicode simple case mapping (the C.UTF-8
// locale's tables) and Unicode's whitespace and decimal-digit classes. Full-width and
// half-width forms stay distinct, as they do for NSCaseInsensitiveSearch.
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/text_api.h"

namespace {

// Never fails: a byte that starts no complete sequence becomes U+FFFD and decoding resumes at the
// very next byte. E2 82 41 gives U+FFFD, U+FFFD, 'A'. Each step uses at least one byte, so the
// reserved size is enough.
std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length; 0 marks a stray continuation byte or a lead
    // above the four-byte range.
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3
                                   : (lead >> 3) == 30    ? 4 : 0;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F
                                                                                 : lead & 0x07;
    // Checked before the loop so that a sequence cut off at the end is never read past the text.
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(code);
    i += length;
  }
  return out;
}

// The inverse of decode for one character: 0xE9 is written as C3 A9. Bytes decode could not read
// therefore come out as the three bytes of U+FFFD, not as they were.
void encode(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Created once, on first use, and kept for the life of the process. It is null where the system
// lacks this locale, which lower and upper must handle.
locale_t unicodeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

char32_t lower(char32_t code) {
  const locale_t locale = unicodeLocale();
  // Without the locale only ASCII letters change case; all other characters pass through.
  if (locale == locale_t{}) return code >= 'A' && code <= 'Z' ? code + 32 : code;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(code), locale));
}

char32_t upper(char32_t code) {
  const locale_t locale = unicodeLocale();
  if (locale == locale_t{}) return code >= 'a' && code <= 'z' ? code - 32 : code;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(code), locale));
}

// Going up and then down joins letters that share a capital: final and ordinary sigma both become
// the capital and then the ordinary small sigma, which lowering alone would keep apart.
std::vector<char32_t> folded(std::string_view text) {
  std::vector<char32_t> codes = decode(text);
  for (char32_t& code : codes) code = lower(upper(code));
  return codes;
}

// Unicode White_Space in categories Z*, plus the C0 controls 9-13 and NEL.
bool isWhitespaceOrNewline(char32_t code) {
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 ||
         code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 ||
         code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000;
}

// The zero of every run of ten characters of category Nd (Unicode 14).
constexpr char32_t kDigitZeros[] = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,
    0xC66,   0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
    0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0};

// The last zero not above the code is the only run it can belong to, so the table must stay in
// ascending order. For 0x665 that zero is 0x660 and the distance 5, a digit; for 'A' it is 0x30
// and 17, not one. Codes below 0x30 have no run.
bool isDecimalDigit(char32_t code) {
  const auto* next = std::upper_bound(std::begin(kDigitZeros), std::end(kDigitZeros), code);
  return next != std::begin(kDigitZeros) && code - *(next - 1) < 10;
}

// The predicate sees whole characters, so a multi-byte one is kept or dropped as a unit.
template <class Keep>
std::string filtered(std::string_view text, Keep keep) {
  std::string out;
  for (char32_t code : decode(text))
    if (keep(code)) encode(code, out);
  return out;
}

}  // namespace

namespace platform {

bool textContainsCaseInsensitive(std::string_view text, std::string_view needle) {
  // std::search would report an empty needle as found in any non-empty text; here it matches
  // nothing.
  if (needle.empty()) return false;
  const std::vector<char32_t> haystack = folded(text);
  const std::vector<char32_t> wanted = folded(needle);
  return std::search(haystack.begin(), haystack.end(), wanted.begin(), wanted.end()) !=
         haystack.end();
}

// Compares character by character without normalisation, so a precomposed accented letter differs
// from a letter followed by a combining accent.
bool textEqualsCaseInsensitive(std::string_view a, std::string_view b) {
  return folded(a) == folded(b);
}

// Uses lower alone, not the folding used for comparison, so a final sigma stays as it is.
std::string lowercaseText(std::string_view text) {
  std::string out;
  for (char32_t code : decode(text)) encode(lower(code), out);
  return out;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
  const std::vector<char32_t> codes = decode(text);
  auto first = std::find_if_not(codes.begin(), codes.end(), isWhitespaceOrNewline);
  // The backward search stops at first, so text made only of whitespace leaves last equal to first
  // and yields an empty result. The base() call turns the reverse position into the one just past
  // the last kept character.
  auto last = std::find_if_not(codes.rbegin(), std::make_reverse_iterator(first),
                               isWhitespaceOrNewline).base();
  std::string out;
  for (auto it = first; it != last; ++it) encode(*it, out);
  return out;
}

// Removes whitespace inside the text as well, unlike the trimming above.
std::string removeWhitespaceAndNewlines(std::string_view text) {
  return filtered(text, [](char32_t code) { return !isWhitespaceOrNewline(code); });
}

// Digits keep their own script: an Arabic-Indic five is returned as such, not as '5'.
std::string decimalDigitCharacters(std::string_view text) {
  return filtered(text, isDecimalDigit);
}

}  // namespace platform
