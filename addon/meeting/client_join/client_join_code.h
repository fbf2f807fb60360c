// Typing a meeting code into the client's join dialog and clicking its join button.
#pragma once

#include <string>
#include <string_view>

#include "meeting/common/share_step.h"
#include "meeting/common/step_result.h"
#include "platform/ax_types.h"
#include "platform/desktop_api.h"

inline constexpr std::string_view kJoinDialogNameFieldSuffix =
    ".join_meeting_dialog.nick_name.QLineEdit";

// "join-by-code-from-client": types the code into the join dialog and clicks its join button.
void triggerTencentMeetingJoinByCode(const ShareStepCall& call, StepResult& result);
