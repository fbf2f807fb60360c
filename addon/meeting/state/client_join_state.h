// The check that guards every join input: the client's state is read afresh right before the
// input and the join goes ahead only while no meeting is joined, joining or being shared.
#pragma once

#include <nlohmann/json.hpp>

#include "meeting/common/step_result.h"

// Not in a meeting, not sharing, status "not-running" or "waiting-for-join".
bool meetingStateAllowsJoin(const nlohmann::ordered_json& state);

// meetingStateAllowsJoin, status "waiting-for-join" and the home page open (a join from the
// client's own home page).
bool meetingStateAllowsClientJoin(const nlohmann::ordered_json& state);

// True when the state allows the join from a complete scan; otherwise writes the failure
// ("ACCESSIBILITY_READ_FAILED" for an unreadable client or a partial scan that would have allowed
// it, "CLIENT_JOIN_NOT_READY" or "MEETING_JOIN_STATE_CHANGED") and "observedMeetingStatus".
bool verifyTencentMeetingJoinState(const nlohmann::ordered_json& state, StepResult& result,
                                   bool clientJoin);

// verifyTencentMeetingJoinState on a fresh full state read.
bool verifyJoinStillAllowed(StepResult& result, bool clientJoin);
