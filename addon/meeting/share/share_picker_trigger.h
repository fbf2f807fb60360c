// "open-share-picker": the meeting window's share button pressed, else its toolbar point
// clicked once a hit test there showed the share button, with at most one share input per way
// tried.
#pragma once

#include <nlohmann/json.hpp>

#include "frame/verified_input.h"
#include "meeting/common/share_step.h"
#include "meeting/common/step_result.h"
#include "platform/ax_types.h"
#include "platform/desktop_api.h"

// The toolbar point of the share button in the client's layout, (x + 394, y + height - 37), for
// a meeting window of at least 760 x 450.
bool copyTencentMeetingShareButtonPoint(const AxElement& meetingWindow, AxPoint* point);

// The toolbar point, accepted only when a hit test there lands on an element of the meeting
// window labelled as its share button; `control` receives that element and its label. What was
// hit goes into the diagnostics.
bool copyTencentMeetingShareFallbackClickPoint(const AxElement& application,
                                               const AxElement& meetingWindow, AxPoint* point,
                                               nlohmann::ordered_json& diagnostics,
                                               VerifiedControl* control = nullptr);

// "open-share-picker".
void openTencentMeetingSharePicker(const ShareStepCall& call, StepResult& result);
