// The words and codes of input that both input layers and their callers share: how an input
// was delivered (as diagnostics report it) and the keys the steps send.
#pragma once

#include <cstdint>
#include <string_view>

// Method strings reported by the callers.
inline constexpr std::string_view kMethodAXPress = "AXPress";
inline constexpr std::string_view kMethodAncestorAXPress = "ancestor AXPress";
inline constexpr std::string_view kMethodAXFrameClick = "AX frame click";
inline constexpr std::string_view kMethodAncestorFrameClick = "ancestor frame click";
inline constexpr std::string_view kMethodAXFrameHoverClick = "AX frame hover click";

// Virtual key codes and modifier masks the callers send.
inline constexpr std::uint16_t kVirtualKeyS = 1;
inline constexpr std::uint16_t kVirtualKeyEscape = 53;
inline constexpr std::uint64_t kShiftCommandFlags = 0x120000;
