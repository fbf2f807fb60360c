// Meeting codes: the exact-code test, digits in any script, and codes written in texts.
#include <gtest/gtest.h>

#include "meeting/common/meeting_code.h"

namespace {

TEST(MeetingCode, ExactCodesAreNineToTwelveAsciiDigits) {
  const std::pair<const char*, bool> cases[] = {
      {"12345678", false},     {"123456789", true},  {"123456789012", true},
      {"1234567890123", false}, {"123 456 789", false}, {"１２３４５６７８９", false},
      {"12345678a", false},    {"", false},
  };
  for (const auto& [text, exact] : cases) EXPECT_EQ(isExactMeetingCode(text), exact) << text;
}

TEST(MeetingCode, DigitsOnlyKeepsEveryScriptsDecimalDigits) {
  EXPECT_EQ(digitsOnly("12345 6789"), "123456789");
  EXPECT_EQ(digitsOnly("会议号：123-456"), "123456");
  // Full-width and Arabic-Indic digits are digits too, but never part of an exact code.
  EXPECT_EQ(digitsOnly("１２٣x"), "１２٣");
  EXPECT_EQ(digitsOnly(""), "");
}

TEST(MeetingCode, CodesInText) {
  using Codes = std::set<std::string>;
  const std::pair<const char*, Codes> cases[] = {
      {"会议号：123 456 789", {"123456789"}},
      {"123-456-789", {"123456789"}},
      {"123\t456\u00a0789", {"123456789"}},
      {"入会 123-4567-89，或者 987 654 321", {"123456789", "987654321"}},
      {"2024 12 31", {}},                  // 8 digits
      {"1234 5678 9012 3", {}},            // a run of 13 digits
      {"123 456 789 - ", {"123456789"}},   // trailing separators are not part of the run
      {"12345678 9", {"123456789"}},
      {"１２３ ４５６ ７８９", {}},        // full-width digits
      {"", {}},
  };
  for (const auto& [text, codes] : cases) EXPECT_EQ(meetingCodesInText(text), codes) << text;
}

}  // namespace
