// Waiting for the details panel, and deciding whether the panel is absent enough to click.
#include "meeting/details/meeting_details_reader_panel.h"

#include "frame/budget.h"
#include "meeting/state/meeting_details_panel.h"
#include "meeting/state/meeting_identity.h"

// The client may rebuild its main window while the panel opens, so each look uses the unique
// main window of that moment rather than the one the caller holds.
AxElement waitForTencentMeetingDetailsPanel(const AxElement& application, const AxElement&,
                                            bool& complete) {
  AxElement panel;
  waitForNativeCondition(kMeetingDetailsPanelWaitMs, kMeetingDetailsPanelPollMs, [&] {
    panel = AxElement{};
    bool windowComplete = false;
    const AxElement mainWindow = copyUniqueMeetingDetailsMainWindow(application, &windowComplete);
    if (!mainWindow) {
      complete = false;
      return true;
    }
    panel = copyTencentMeetingDetailsPanelFromApplication(application, mainWindow, &complete);
    return panel || !complete;
  });
  return panel;
}

bool prepareTencentMeetingDetailsOpen(const AxElement& application, const AxElement& mainWindow,
                                      AxElement& panel, bool& complete) {
  bool partial = false;
  panel = copyTencentMeetingDetailsPanelFromApplication(application, mainWindow, &complete, &partial);
  if (complete && partial) panel = waitForTencentMeetingDetailsPanel(application, mainWindow, complete);
  return complete && !partial && !panel && !nativeWorkStopped();
}
