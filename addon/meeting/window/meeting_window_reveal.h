// Finding Tencent Meeting's meeting window, and bringing it back when the client hides it: the
// client is activated, then its floating speaker window clicked, then its Window menu used,
// then the home page's return-to-meeting control pressed, each only when the previous ways did
// not produce the window, and the window looked up again after each one.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ax_types.h"
#include "platform/desktop_api.h"

inline constexpr std::string_view kReturnToMeetingLabel = "返回会议";

// The meeting window (retained) or null. In identity mode the window is the unique in-meeting
// main window of a complete read. Without a client only the first look-up is made. The
// optional diagnostics object receives what was tried.
AxElement copyOrRevealTencentMeetingWindow(const AxElement& application,
                                           const std::optional<RunningApplication>& client,
                                           bool identityMode,
                                           nlohmann::ordered_json* diagnostics = nullptr);

// The focused window when it shows a meeting page, else the first window that does.
AxElement copyPreferredTencentMeetingWindow(const AxElement& application);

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
