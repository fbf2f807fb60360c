// getTencentMeetingState: what the Tencent Meeting client shows, from one bounded scan.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "meeting/state/meeting_scan.h"

// The "signals" words of a scan, in their fixed order.
std::vector<std::string> tencentMeetingSignals(const TencentMeetingScanState& state,
                                               bool homePageOpen);

// getTencentMeetingState: the meeting client's state. Runs on a worker thread under the
// operation's budget.
nlohmann::ordered_json inspectTencentMeeting();
