// "open-client-join-dialog": the home page's join entry, pressed when the client exposes it,
// otherwise clicked at the verified layout point of known client versions after a hit test
// proved that the point really is the entry.
#include "meeting/client_join/client_join_dialog.h"

#include <cmath>
#include <vector>

#include "frame/access.h"
#include "frame/access_hit_test.h"
#include "frame/application_activation.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "frame/verified_input.h"
#include "meeting/common/meeting_walk.h"
#include "meeting/state/client_join_state.h"
#include "meeting/state/meeting_details_panel.h"
#include "meeting/state/meeting_join_dialog.h"
#include "meeting/state/meeting_scan.h"

namespace {

constexpr std::int64_t kAfterActivationPauseUs = 80000;
constexpr std::int64_t kDialogWaitMs = 2000;
constexpr std::int64_t kDialogPollMs = 100;
constexpr std::string_view kVerifiedHomePointMethod = "verified 3.46/3.47 home point";

struct VerifiedHomeLayout {
  std::string_view versionPrefix;
  double xFraction;
  double yFraction;
};

// Tested in this order.
constexpr VerifiedHomeLayout kVerifiedHomeLayouts[] = {
    {"3.47.", 0.21, 0.3},
    {"3.46.", 0.185, 0.412},
};

void failTrigger(StepResult& result, std::string_view message) {
  setStepFailure(result, "CLIENT_JOIN_DIALOG_TRIGGER_FAILED", message);
}

// The verified layout point, clicked only when a hit test shows the home page's own join entry
// (or an unlabelled part of the home window) there. False with the failure written otherwise.
bool clickVerifiedHomePoint(const AxElement& application, const RunningApplication& client,
                            const AxElement& home, nlohmann::ordered_json& diagnostics,
                            StepResult& result, bool& pressed) {
  std::string version;
  if (client.bundlePath)
    version = platform::bundleShortVersionString(*client.bundlePath).value_or("");
  diagnostics["appVersion"] = version;
  if (!usesVerifiedTencentMeetingHomeLayout(version)) {
    failTrigger(result, "当前腾讯会议版本未暴露可验证的入会入口");
    return false;
  }

  AxPoint origin;
  AxSize size;
  const bool framed = copyElementFrame(home, origin, size);
  if (framed) {
    diagnostics["homeWidth"] = size.width;
    diagnostics["homeHeight"] = size.height;
  }
  if (!framed || !std::isfinite(origin.x) || !std::isfinite(origin.y) ||
      !std::isfinite(size.width) || !std::isfinite(size.height) ||
      !(size.width >= kVerifiedHomeMinimumWidth) || !(size.height >= kVerifiedHomeMinimumHeight)) {
    failTrigger(result, "腾讯会议首页尺寸不符合已验证布局");
    return false;
  }

  AxPoint point;
  if (!copyVerifiedTencentMeetingHomeJoinPoint(version, origin, size, &point)) {
    failTrigger(result, "当前腾讯会议版本没有可验证的入会入口坐标");
    return false;
  }

  AxElement hit;
  const AXError hitError = copyElementAtScreenPoint(application, point, hit);
  diagnostics["hitError"] = hitError;
  bool readable = true;
  bool belongs = false;
  std::string role;
  std::vector<std::string> texts;
  if (hit) {
    belongs = elementDescendsFrom(hit, home);
    role = copyStringAttribute(hit, "AXRole").value_or("");
    texts = copyMeetingDetailsTextValues(hit, readable);
    diagnostics["hitRole"] = role;
    diagnostics["hitTexts"] = texts;
    diagnostics["hitBelongsToHome"] = belongs;
  }
  // Only the labelled entry itself: an unlabelled element there may be anything.
  bool labelledEntry = false;
  for (const std::string& text : texts) labelledEntry = labelledEntry || text == kHomeJoinEntryLabel;
  if (hitError != kAXErrorSuccess || !hit || !readable || !belongs || !labelledEntry ||
      nativeWorkStopped()) {
    failTrigger(result, "无法安全确认腾讯会议首页入会入口");
    return false;
  }
  const InputResult clicked =
      clickVerifiedControl({hit, client.pid, std::string(kHomeJoinEntryLabel)}, point);
  recordInputCheck(result, clicked);
  if (clicked.outcome == InputOutcome::Refused) {
    failTrigger(result, "无法安全确认腾讯会议首页入会入口");
    return false;
  }
  pressed = clicked.delivered();
  return true;
}

}  // namespace

void triggerTencentMeetingOpenJoinDialog(const ShareStepCall& call, StepResult& result) {
  const AxElement& application = call.application;
  const RunningApplication& client = *call.client;
  if (tencentMeetingJoinDialogReady(application)) {
    setStepSuccess(result, "腾讯会议加入窗口已打开", "state check");
    return;
  }
  activateApplication(client);
  waitForNativeDelay(kAfterActivationPauseUs);
  if (!verifyJoinStillAllowed(result, true)) return;

  const AxElement home = copyElementAttribute(application, "AXFocusedWindow");
  if (!home || !focusedWindowIsTencentMeetingHome(home)) {
    setStepFailure(result, "CLIENT_HOME_NOT_READY", "腾讯会议首页尚未就绪");
    return;
  }
  performAxAction(home, "AXRaise");
  setAxAttribute(home, "AXFocused", AxValue(true));

  bool complete = false;
  bool pressed = false;
  std::string method;
  InputResult entryInput;
  if (const AxElement entry = copyUniqueTencentMeetingHomeJoinButton(home, complete)) {
    entryInput = pressOrClickVerifiedControl({entry, client.pid, std::string(kHomeJoinEntryLabel)});
    recordInputCheck(result, entryInput);
    pressed = entryInput.delivered();
    method = entryInput.method;
  }

  StepDiagnostics diagnostics(result, "joinDialogDiagnostics");
  // An entry that may have been pressed or was refused gets no second input at another point.
  if (entryInput.outcome == InputOutcome::Refused) {
    failTrigger(result, "无法安全确认腾讯会议首页入会入口");
    return;
  }
  if (entryInput.outcome == InputOutcome::MayHaveActed) pressed = true;
  if (!pressed) {
    if (!clickVerifiedHomePoint(application, client, home, *diagnostics, result, pressed)) return;
    if (pressed) method = kVerifiedHomePointMethod;
  }
  if (!pressed) {
    failTrigger(result, "已找到腾讯会议首页入口，但未能执行点击");
    return;
  }
  if (!waitForNativeCondition(kDialogWaitMs, kDialogPollMs,
                              [&] { return tencentMeetingJoinDialogReady(application); })) {
    failTrigger(result, "已点击腾讯会议首页入口，但加入窗口未就绪");
    return;
  }
  setStepSuccess(result, "已打开腾讯会议加入窗口", method.empty() ? std::string("AXPress") : method);
}

AxElement copyUniqueTencentMeetingHomeJoinButton(const AxElement& homeWindow, bool& complete) {
  const std::string_view labels[] = {kHomeJoinEntryLabel};
  std::vector<AxElement> found;
  complete = scanIdentityElements(homeWindow, [&](const AxElement& element) {
    const std::optional<std::string> role = copyStringAttribute(element, "AXRole");
    if (role == "AXButton" && elementTextEqualsAny(element, labels)) found.push_back(element);
    return role != "AXWebArea";
  });
  return complete && found.size() == 1 ? found.front() : AxElement{};
}

bool usesVerifiedTencentMeetingHomeLayout(std::string_view version) {
  for (const VerifiedHomeLayout& layout : kVerifiedHomeLayouts)
    if (version.starts_with(layout.versionPrefix)) return true;
  return false;
}

bool copyVerifiedTencentMeetingHomeJoinPoint(std::string_view version, AxPoint origin,
                                             AxSize size, AxPoint* point) {
  if (point == nullptr) return false;
  for (const VerifiedHomeLayout& layout : kVerifiedHomeLayouts) {
    if (!version.starts_with(layout.versionPrefix)) continue;
    *point = {origin.x + layout.xFraction * size.width, origin.y + layout.yFraction * size.height};
    return true;
  }
  return false;
}
