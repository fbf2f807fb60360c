// Tencent Meeting's share picker (the window in which the user chooses what to share): finding
// it, waiting for it, and the step "open-share-picker" that opens it with at most one share
// input per way tried.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "frame/verified_input.h"
#include "meeting/common/step_result.h"
#include "platform/ax_types.h"
#include "platform/desktop_api.h"

inline constexpr std::string_view kShareButtonLabels[] = {"共享屏幕", "共享屏幕，按钮"};

// The picker waits of the steps: up to 26 checks 200 ms apart.
inline constexpr int kSharePickerChecks = 26;
inline constexpr std::int64_t kSharePickerPauseUs = 200000;

// The focused window when its tree shows a picker identifier, else the first window that does.
AxElement copyTencentMeetingSharePickerWindow(const AxElement& application);

// Up to `checks` look-ups, `pauseUs` apart (no pause after the last one).
AxElement waitForTencentMeetingSharePicker(const AxElement& application, int checks,
                                           std::int64_t pauseUs);

// The picker that the picker steps work in: open now, or within 26 checks 200 ms apart.
AxElement copyOrWaitForTencentMeetingSharePicker(const AxElement& application);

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
void openTencentMeetingSharePicker(const AxElement& application, const RunningApplication& client,
                                   StepResult& result);
