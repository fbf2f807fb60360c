// Which meeting the client shows: its meeting code and a session id that tells this session
// apart from an earlier one with the same code. Read from the client's interface with a strong
// bias against guessing: nothing unless exactly one candidate came from a complete read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "meeting/state/meeting_scan.h"
#include "platform/ax_types.h"
#include "platform/desktop_api.h"

inline constexpr std::string_view kMeetingCodeInvalidCode = "MEETING_CODE_INVALID";
inline constexpr std::string_view kMeetingCodeInvalidMessage =
    "腾讯会议提示会议号无效，请检查会议号后重试";

// How close (in points) a window-server window's bounds must be to the main window's frame.
inline constexpr double kSessionWindowFrameTolerance = 1.0;

// The only window of the application that shows a joined meeting (not the joining screen, not
// the floating speaker window), judged by a complete scan of every window.
AxElement copyUniqueMeetingDetailsMainWindow(const AxElement& application, bool* complete);

// "<pid>:<launch time in microseconds since 1970>:<window-server number of the main window>",
// when exactly one window-server window of the client matches the main window's frame.
std::optional<std::string> copyTencentMeetingSessionId(const RunningApplication& client,
                                                       const AxElement& application);

// The code of the details panel when it shows; otherwise the single code that the in-meeting
// windows show in their code texts (chat, home page and share picker never read).
std::optional<std::string> copyActualTencentMeetingCode(const AxElement& application);

// The meeting state's identity keys: "joinFailure" when the join dialog shows "会议号无效" for
// a well-formed code, and for a joined meeting "meetingSessionId" and "meetingCode" when
// they can be determined.
void addTencentMeetingIdentity(nlohmann::ordered_json& result, const RunningApplication& client,
                               const AxElement& application,
                               const TencentMeetingScanState& state, bool joined);
