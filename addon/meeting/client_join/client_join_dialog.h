// Opening the home page's "加入会议" dialog of the Tencent Meeting client: its button from a
// complete walk, else its point in a verified home layout checked by a hit test.
#pragma once

#include <string_view>

#include "meeting/common/share_step.h"
#include "meeting/common/step_result.h"
#include "platform/ax_types.h"
#include "platform/desktop_api.h"

inline constexpr std::string_view kHomeJoinEntryLabel = "加入会议";

// The home window the verified layout fractions apply to is at least this large.
inline constexpr double kVerifiedHomeMinimumWidth = 900;
inline constexpr double kVerifiedHomeMinimumHeight = 560;

// "open-client-join-dialog": opens the "加入会议" dialog from the home page.
void triggerTencentMeetingOpenJoinDialog(const ShareStepCall& call, StepResult& result);

// The single "加入会议" button of the home window from a complete walk (`complete` receives
// the walk's completeness).
AxElement copyUniqueTencentMeetingHomeJoinButton(const AxElement& homeWindow, bool& complete);

// Client versions whose home layout was verified: "3.46." and "3.47.".
bool usesVerifiedTencentMeetingHomeLayout(std::string_view version);

// The join entry's point in the verified layout of the version, from the home window's frame.
bool copyVerifiedTencentMeetingHomeJoinPoint(std::string_view version, AxPoint origin,
                                             AxSize size, AxPoint* point);
