// Joining a meeting from inside the Tencent Meeting client: the home list's card of a meeting,
// the home page's join dialog, and a meeting code typed into that dialog. Each control is
// identified by the client's own identifiers and labels from a complete walk, looked up again
// after the client came forward, and the client's state is re-read right before the input.
#pragma once

#include <string>
#include <string_view>

#include "meeting/common/step_result.h"
#include "platform/ax_types.h"
#include "platform/desktop_api.h"

inline constexpr std::string_view kMeetingListItemIdentifier = ".meeting_list_meeting_item";
inline constexpr std::string_view kMeetingCodeItemIdentifier = ".meeting_code_item";
inline constexpr std::string_view kCardJoinButtonIdentifier = ".join_button";
inline constexpr std::string_view kHomeJoinEntryLabel = "加入会议";
inline constexpr std::string_view kJoinDialogNameFieldSuffix =
    ".join_meeting_dialog.nick_name.QLineEdit";

// The home window the verified layout fractions apply to is at least this large.
inline constexpr double kVerifiedHomeMinimumWidth = 900;
inline constexpr double kVerifiedHomeMinimumHeight = 560;

// "join-from-client": presses the join button of the home list card that shows the code.
StepResult triggerTencentMeetingJoinFromClient(const AxElement& application,
                                               const RunningApplication& client,
                                               const std::string& meetingCode);

// "open-client-join-dialog": opens the "加入会议" dialog from the home page.
StepResult triggerTencentMeetingOpenJoinDialog(const AxElement& application,
                                               const RunningApplication& client);

// "join-by-code-from-client": types the code into the join dialog and clicks its join button.
StepResult triggerTencentMeetingJoinByCode(const AxElement& application,
                                           const RunningApplication& client,
                                           const std::string& meetingCode);

// The join button of the card whose code label shows exactly this code, or null; `identifier`
// receives the identifier it was found by.
AxElement copyTencentMeetingClientJoinButton(const AxElement& application,
                                             const std::string& meetingCode,
                                             std::string* identifier = nullptr);

// A static text whose title, value and description together show exactly one meeting code,
// the given one (which must itself be a well-formed code).
bool elementContainsMeetingNumber(const AxElement& element, const std::string& meetingCode);

// The single join button on the code label's row inside the same card (by identifier path),
// from a complete walk of the label's window.
AxElement copyTencentMeetingClientJoinButtonByIdentifier(const AxElement& application,
                                                         const AxElement& codeElement,
                                                         std::string* identifier = nullptr);

// The single "加入会议" button of the home window from a complete walk (`complete` receives
// the walk's completeness).
AxElement copyUniqueTencentMeetingHomeJoinButton(const AxElement& homeWindow, bool& complete);

// Client versions whose home layout was verified: "3.46." and "3.47.".
bool usesVerifiedTencentMeetingHomeLayout(std::string_view version);

// The join entry's point in the verified layout of the version, from the home window's frame.
bool copyVerifiedTencentMeetingHomeJoinPoint(std::string_view version, AxPoint origin,
                                             AxSize size, AxPoint* point);
