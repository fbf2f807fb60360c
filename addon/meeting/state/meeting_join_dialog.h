// The client's "加入会议" dialog, recognised by the identifiers of its code field and button.
#pragma once

#include <string_view>

#include "platform/ax_types.h"

inline constexpr std::string_view kJoinDialogMeetingCodeFieldSuffix =
    ".join_meeting_dialog.meeting_code.QLineEdit";
inline constexpr std::string_view kJoinDialogJoinButtonSuffix =
    ".join_meeting_dialog.join_meeting_btn";
inline constexpr std::string_view kJoinDialogTitle = "加入会议";

// The only element under the root with the role whose "AXIdentifier" ends with the suffix,
// found by a complete walk; null when the walk or a role or identifier read was incomplete
// (`complete` false) or there is not exactly one.
AxElement copyUniqueTencentMeetingJoinDialogElement(const AxElement& root,
                                                    std::string_view identifierSuffix,
                                                    std::string_view role,
                                                    bool* complete = nullptr);

// The unique code field and the unique join button exist, sit in the same window, and that
// window is titled "加入会议".
bool tencentMeetingJoinDialogReady(const AxElement& application);
