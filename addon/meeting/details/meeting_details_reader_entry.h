// The entry that opens the in-meeting main window's details panel: its "会议详情" button from
// the window's tree, else from hit tests along the title bar, else a title-bar point whose hit
// says it may be clicked.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ax_types.h"

inline constexpr std::string_view kMeetingDetailsEntryLabel = "会议详情";

// Any title-bar search needs a main window at least this large.
inline constexpr double kMeetingDetailsTitleBarMinimumWidth = 760;
inline constexpr double kMeetingDetailsTitleBarMinimumHeight = 450;
inline constexpr double kMeetingDetailsTitleBarOffsetY = 20;
inline constexpr double kMeetingDetailsHitTestOffsetsX[] = {80, 120, 160};
inline constexpr int kMeetingDetailsHitTestExaminedElements = 4;  // the hit element and 3 parents
inline constexpr double kMeetingDetailsFallbackOffsetX = 90;

// The single "会议详情" button of the main window's tree. `complete` is false when the walk or
// a read was incomplete, or when there are several such buttons.
AxElement copyMeetingDetailsOpenButton(const AxElement& mainWindow, bool& complete);

// The single "会议详情" button of the main window found by hit tests along its title bar, for
// clients whose title bar is not in the tree; null when anything was unreadable or ambiguous.
// `complete` (optional) is cleared when something hit could not be read, so that a button
// whose place in the window is unknown is not taken for no button at all.
AxElement copyMeetingDetailsOpenButtonByHitTest(const AxElement& application,
                                                const AxElement& mainWindow,
                                                bool* complete = nullptr);

// The title-bar position to click when no button can be found: accepted only when the element
// there lies in the main window, has an allowed role and is the entry itself or unlabelled.
// What was hit is recorded in the diagnostics; `hit`, when given, receives the accepted element
// (the click must land on it).
bool copyTencentMeetingDetailsFallbackClickPoint(const AxElement& application,
                                                 const AxElement& mainWindow, AxPoint& point,
                                                 nlohmann::ordered_json& diagnostics,
                                                 AxElement* hit = nullptr);
