// getTencentMeetingState: what the Tencent Meeting client shows, from one bounded scan.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "meeting/state/meeting_scan.h"

// The "signals" words of a scan, in their fixed order.
std::vector<std::string> tencentMeetingSignals(const TencentMeetingScanState& state,
                                               bool homePageOpen);

// inspectTencentMeeting (declared with the other work functions) builds the state object.
