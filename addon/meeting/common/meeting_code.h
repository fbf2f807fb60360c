// Meeting codes: 9 to 12 ASCII digits, as participants type them to join.
#pragma once

#include <set>
#include <string>
#include <string_view>

inline constexpr std::size_t kMeetingCodeMinimumDigits = 9;
inline constexpr std::size_t kMeetingCodeMaximumDigits = 12;

// The decimal digit characters of the text (any script's), in order.
std::string digitsOnly(std::string_view text);

// 9 to 12 characters, each one of "0123456789".
bool isExactMeetingCode(std::string_view text);

// Every code written in the text: each non-overlapping run matching
// "[0-9][0-9 \t\u00a0-]*[0-9]" whose digits form an exact meeting code.
std::set<std::string> meetingCodesInText(std::string_view text);
