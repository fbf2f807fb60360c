// Waiting for the details panel, and making sure it is not already showing before the entry is
// clicked.
#pragma once

#include <cstdint>

#include "platform/ax_types.h"

inline constexpr std::int64_t kMeetingDetailsPanelWaitMs = 2000;
inline constexpr std::int64_t kMeetingDetailsPanelPollMs = 100;

// Polls for up to 2 s until the panel shows, or a look is incomplete, or the main window is no
// longer unique (which clears `complete`). The panel of the last look, or null.
AxElement waitForTencentMeetingDetailsPanel(const AxElement& application,
                                            const AxElement& mainWindow, bool& complete);

// Whether clicking the entry is safe now: a complete look finds no panel, not even half drawn.
// A half-drawn panel is awaited; a panel that shows is handed out in `panel`.
bool prepareTencentMeetingDetailsOpen(const AxElement& application, const AxElement& mainWindow,
                                      AxElement& panel, bool& complete);
