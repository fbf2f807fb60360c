// The home window's return-to-meeting control, the last way of bringing the meeting window back.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ax_types.h"

inline constexpr std::string_view kReturnToMeetingLabel = "返回会议";

// The single return-to-meeting control of the home window to press: from a complete walk of
// the home window, else from hit tests over a grid of the window; null when unreadable or
// ambiguous.
AxElement copyTencentMeetingReturnControl(const AxElement& application, const AxElement& homeWindow,
                                          nlohmann::ordered_json* diagnostics);

// A "返回会议" text, or an identifier naming a return (or back) to the meeting. `readable` is
// cleared when the element could not be read completely.
bool isTencentMeetingReturnNode(const AxElement& element, bool& readable);

// The node or its nearest ancestor (within the home window) that can be pressed; else the node
// itself when it lies in the home window, for the press-or-click strategy.
AxElement copyTencentMeetingReturnPressTarget(const AxElement& node, const AxElement& homeWindow);
