// Tencent Meeting's share picker (the window in which the user chooses what to share): finding
// it and waiting for it. The step that opens it is in share_picker_trigger.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ax_types.h"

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
