/*
 * Decides from a JSON snapshot of the client whether a join may go ahead, and records a step
 * failure in the result when it may not. Both predicates read through helpers that turn a missing
 * or wrongly typed key into false or an empty string, so an empty snapshot allows no join. The
 * verifier picks one predicate by clientJoin and sorts a refusal into one of three failures.
 */
#include "meeting/state/client_join_state.h"
#include "meeting/state/meeting_state.h"

#include <string>


namespace {

bool flag(const nlohmann::ordered_json& state, const char* key) {
  auto it = state.find(key);
  return it != state.end() && it->is_boolean() && it->get<bool>();
}

std::string status(const nlohmann::ordered_json& state) {
  auto it = state.find("status");
  return it != state.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool meetingStateAllowsJoin(const nlohmann::ordered_json& state) {
  const std::string word = status(state);
  return !flag(state, "inMeeting") && !flag(state, "sharing") &&
         (word == "not-running" || word == "waiting-for-join");
}

bool meetingStateAllowsClientJoin(const nlohmann::ordered_json& state) {
  return meetingStateAllowsJoin(state) && status(state) == "waiting-for-join" &&
         flag(state, "homePageOpen");
}

bool verifyTencentMeetingJoinState(const nlohmann::ordered_json& state, StepResult& result,
                                   bool clientJoin) {
  const bool allowed =
      clientJoin ? meetingStateAllowsClientJoin(state) : meetingStateAllowsJoin(state);
  // "Not in a meeting" read from a partial scan proves nothing: an unread window may hold it.
  const auto complete = state.find("stateSnapshotComplete");
  // A snapshot without this key counts as complete; only an explicit false blocks an allowed join.
  const bool incomplete = complete != state.end() && complete->is_boolean() && !complete->get<bool>();
  if (allowed && !incomplete) return true;

  const std::string word = status(state);
  // If allowed is true here, the scan was partial, so the cause is an unreliable read and not a
  // changed meeting state.
  if (word == "error" || allowed) {
    for (const char* key : {"accessibilityError", "stateReadDiagnostics"})
      if (auto it = state.find(key); it != state.end()) result[key] = *it;
    setStepFailure(result, "ACCESSIBILITY_READ_FAILED", "输入前无法确认腾讯会议当前状态，已停止入会");
  } else if (clientJoin && !flag(state, "inMeeting") && !flag(state, "sharing") &&
             word != "joining") {
    // A client join with status "not-running" ends here: meetingStateAllowsJoin accepts that
    // status, but the stricter client rule does not.
    setStepFailure(result, "CLIENT_JOIN_NOT_READY",
                   "当前尚未确认腾讯会议活动首页，未执行客户端入会输入");
  } else {
    setStepFailure(result, "MEETING_JOIN_STATE_CHANGED",
                   "腾讯会议已入会或正在入会，已停止本次额外入会操作，请重新检查目标会议");
  }
  result["observedMeetingStatus"] = word.empty() ? std::string("unknown") : word;
  return false;
}

bool verifyJoinStillAllowed(StepResult& result, bool clientJoin) {
  return verifyTencentMeetingJoinState(inspectTencentMeeting(), result, clientJoin);
}
