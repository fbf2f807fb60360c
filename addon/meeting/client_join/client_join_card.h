// Joining a meeting from its card in the Tencent Meeting client's home list. Each control is
// identified by the client's own identifiers and labels from a complete walk, looked up again
// after the client came forward, and the client's state is re-read right before the input.
#pragma once

#include <string>
#include <string_view>

#include "meeting/common/share_step.h"
#include "meeting/common/step_result.h"
#include "platform/ax_types.h"
#include "platform/desktop_api.h"

inline constexpr std::string_view kMeetingListItemIdentifier = ".meeting_list_meeting_item";
inline constexpr std::string_view kMeetingCodeItemIdentifier = ".meeting_code_item";
inline constexpr std::string_view kCardJoinButtonIdentifier = ".join_button";

// "join-from-client": presses the join button of the home list card that shows the code.
void triggerTencentMeetingJoinFromClient(const ShareStepCall& call, StepResult& result);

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
