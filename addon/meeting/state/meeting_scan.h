// The single bounded scan of Tencent Meeting's accessibility tree that the meeting state is
// read from. The client has no state interface, so its screens are recognised by the
// identifiers and Chinese labels its own interface carries; those strings are matched exactly
// as listed here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meeting/common/element_set.h"
#include "platform/ax_types.h"

inline constexpr std::int64_t kTencentMeetingScanElementLimit = 1600;
inline constexpr int kTencentMeetingScanDepthLimit = 22;

// Flags only ever turn from false to true during a scan.
struct TencentMeetingScanState {
  std::int64_t visitedCount = 0;
  bool inMeetingPage = false;
  bool floatingSpeakerWindow = false;
  bool audioControl = false;
  bool videoControl = false;
  bool shareControl = false;
  bool memberControl = false;
  bool chatControl = false;
  bool endMeetingControl = false;
  bool sharingIndicator = false;
  bool sharePickerOpen = false;
  bool joiningScreen = false;
  bool invalidMeetingCodePrompt = false;
  bool computerAudioPrompt = false;
  bool incomplete = false;
};

std::span<const std::string_view> tencentMeetingPageIdentifiers();
std::span<const std::string_view> tencentMeetingSharePickerIdentifiers();
std::span<const std::string_view> tencentMeetingComputerAudioPromptIdentifiers();

// Case-insensitive substring test of any text against any needle.
bool textValuesContainAny(const std::vector<std::string>& texts,
                          std::span<const std::string_view> needles);

// Scans the element and its subtree into the state (depth 0 for a root). Without a visited set
// the call uses its own for the subtree.
void scanTencentMeetingElement(const AxElement& element, TencentMeetingScanState& state,
                               int depth, ElementSet* visited = nullptr);

// What the scan reads of the application element itself, in one round trip: its role, texts
// and children, its window list and its focused window.
inline constexpr std::string_view kApplicationScanAttributes[] = {
    "AXRole",       "AXTitle",    "AXValue",   "AXDescription",  "AXHelp",
    "AXIdentifier", "AXChildren", "AXWindows", "AXFocusedWindow"};

// The application element, its "AXWindows" and its focused window, with one visited set.
// `homeOutput` (optional) tells whether the focused window is the home page; it is only judged
// when the client is active and everything scanned so far was read completely.
void scanTencentMeetingApplication(const AxElement& application, bool active,
                                   TencentMeetingScanState& state, bool* homeOutput = nullptr);

// A complete walk of the window found the "wemeet://page/home" identifier.
bool focusedWindowIsTencentMeetingHome(const AxElement& window);

bool windowTitlesShowSharing(const std::vector<std::string>& titles);
int countTencentMeetingControlSignals(const TencentMeetingScanState& state);
bool scanShowsTencentMeetingJoined(const TencentMeetingScanState& state);
// One of the status words: "sharing", "in-meeting-awaiting-audio", "joining", "in-meeting",
// "waiting-for-join".
std::string_view tencentMeetingStatusForScan(const TencentMeetingScanState& state);
