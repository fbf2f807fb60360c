#include "meeting/share/share_picker.h"

#include "frame/access.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "meeting/state/meeting_scan.h"

AxElement copyTencentMeetingSharePickerWindow(const AxElement& application) {
  const AxElement focused = copyElementAttribute(application, "AXFocusedWindow");
  if (focused && elementTreeContainsAnyText(focused, tencentMeetingSharePickerIdentifiers()))
    return focused;
  return copyWindowContainingAnyText(application, tencentMeetingSharePickerIdentifiers());
}

AxElement waitForTencentMeetingSharePicker(const AxElement& application, int checks,
                                           std::int64_t pauseUs) {
  for (int check = 0; check < checks && !nativeWorkStopped(); ++check) {
    if (AxElement picker = copyTencentMeetingSharePickerWindow(application)) return picker;
    if (check + 1 < checks) waitForNativeDelay(pauseUs);
  }
  return {};
}

AxElement copyOrWaitForTencentMeetingSharePicker(const AxElement& application) {
  if (AxElement picker = copyTencentMeetingSharePickerWindow(application)) return picker;
  return waitForTencentMeetingSharePicker(application, kSharePickerChecks, kSharePickerPauseUs);
}
