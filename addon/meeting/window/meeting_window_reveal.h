// Finding Tencent Meeting's meeting window, and bringing it back when the client hides it: the
// client is activated, then its floating speaker window clicked, then its Window menu used,
// then the home page's return-to-meeting control pressed, each only when the previous ways did
// not produce the window, and the window looked up again after each one.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/ax_types.h"
#include "platform/desktop_api.h"

// The meeting window (retained) or null. In identity mode the window is the unique in-meeting
// main window of a complete read. Without a client only the first look-up is made. The
// optional diagnostics object receives what was tried.
AxElement copyOrRevealTencentMeetingWindow(const AxElement& application,
                                           const std::optional<RunningApplication>& client,
                                           bool identityMode,
                                           nlohmann::ordered_json* diagnostics = nullptr);

// The focused window when it shows a meeting page, else the first window that does.
AxElement copyPreferredTencentMeetingWindow(const AxElement& application);
