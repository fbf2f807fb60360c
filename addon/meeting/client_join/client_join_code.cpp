// "join-by-code-from-client": the code typed into the client's "加入会议" dialog and its join
// button clicked, with the dialog and the client's state verified before each input.
#include "meeting/client_join/client_join_code.h"

#include <optional>
#include <string>

#include "frame/access.h"
#include "frame/application_activation.h"
#include "frame/budget.h"
#include "frame/verified_input.h"
#include "meeting/common/meeting_code.h"
#include "meeting/state/client_join_state.h"
#include "meeting/state/meeting_join_dialog.h"
#include "platform/text_api.h"

namespace {

constexpr std::int64_t kAfterActivationPauseUs = 80000;
constexpr std::int64_t kFormWaitMs = 2000;
constexpr std::int64_t kFormPollMs = 100;

struct JoinForm {
  AxElement field;
  AxElement button;
  bool complete = false;
};

JoinForm copyJoinForm(const AxElement& application) {
  JoinForm form;
  bool fieldComplete = false;
  bool buttonComplete = false;
  form.field = copyUniqueTencentMeetingJoinDialogElement(
      application, kJoinDialogMeetingCodeFieldSuffix, "AXTextField", &fieldComplete);
  form.button = copyUniqueTencentMeetingJoinDialogElement(
      application, kJoinDialogJoinButtonSuffix, "AXButton", &buttonComplete);
  form.complete = fieldComplete && buttonComplete;
  return form;
}

// The control as found: its identifier, read again, must still end as it did in the search (a
// later read alone would vouch for whatever the element has become).
std::optional<VerifiedControl> verifiedByIdentifier(const AxElement& element, ProcessId pid,
                                                    std::string_view suffix) {
  std::optional<std::string> identifier = copyStringAttribute(element, "AXIdentifier");
  if (!identifier || !identifier->ends_with(suffix)) return std::nullopt;
  return VerifiedControl{element, pid, std::move(*identifier)};
}

bool liesInWindow(const AxElement& element, const AxElement& window) {
  const AxElement own = copyAncestorWithRole(element, "AXWindow");
  return own && own == window;
}

}  // namespace

void triggerTencentMeetingJoinByCode(const ShareStepCall& call, StepResult& result) {
  const AxElement& application = call.application;
  const RunningApplication& client = *call.client;
  const std::string& code = call.argument;
  if (!isExactMeetingCode(code)) {
    setStepFailure(result, "INVALID_PARAMS", "会议号必须是 9 至 12 位数字");
    return;
  }
  if (!verifyJoinStillAllowed(result, false)) return;

  const JoinForm form = copyJoinForm(application);
  if (!form.field || !form.button || !form.complete) {
    setStepFailure(result, "CLIENT_JOIN_FORM_NOT_FOUND", "腾讯会议加入窗口尚未就绪");
    return;
  }
  const AxElement dialog = copyAncestorWithRole(form.field, "AXWindow");
  const AxElement buttonWindow = copyAncestorWithRole(form.button, "AXWindow");
  if (!dialog || !buttonWindow || !(dialog == buttonWindow) ||
      copyStringAttribute(dialog, "AXTitle") != kJoinDialogTitle) {
    setStepFailure(result, "CLIENT_JOIN_FORM_NOT_FOUND", "无法确认腾讯会议加入窗口");
    return;
  }
  if (const AxElement name = copyUniqueTencentMeetingJoinDialogElement(
          application, kJoinDialogNameFieldSuffix, "AXTextField")) {
    const std::string value = copyStringAttribute(name, "AXValue").value_or("");
    if (platform::trimWhitespaceAndNewlines(value).empty()) {
      setStepFailure(result, "CLIENT_JOIN_FORM_INCOMPLETE", "加入会议前需要先填写您的名称");
      return;
    }
  }

  performAxAction(dialog, "AXRaise");
  setAxAttribute(dialog, "AXFocused", AxValue(true));
  activateApplication(client);
  waitForNativeDelay(kAfterActivationPauseUs);
  if (!verifyJoinStillAllowed(result, false)) return;

  // The code goes only into the field found above, still showing the identifier it was found by.
  const std::optional<VerifiedControl> field =
      verifiedByIdentifier(form.field, client.pid, kJoinDialogMeetingCodeFieldSuffix);
  const std::string failed = field ? checkControlLabel(*field) : std::string(kCheckLabelChanged);
  if (!failed.empty()) {
    recordInputRefusal(result, failed);
    setStepFailure(result, "CLIENT_MEETING_CODE_INPUT_FAILED", "未能填写腾讯会议会议号");
    return;
  }
  if (setAxAttribute(form.field, "AXValue", AxValue(code)) != kAXErrorSuccess) {
    setStepFailure(result, "CLIENT_MEETING_CODE_INPUT_FAILED", "未能填写腾讯会议会议号");
    return;
  }
  // The client may reformat the code (groups of digits) and enables its button once it accepts
  // the form; only the digits are compared.
  JoinForm fresh;
  const bool accepted = waitForNativeCondition(kFormWaitMs, kFormPollMs, [&] {
    fresh = copyJoinForm(application);
    if (!fresh.field || !fresh.button) return false;
    return digitsOnly(copyStringAttribute(fresh.field, "AXValue").value_or("")) == code &&
           copyBooleanAttribute(fresh.button, "AXEnabled") == true;
  });
  if (!accepted) {
    setStepFailure(result, "CLIENT_JOIN_FORM_INCOMPLETE", "会议号已填写，但腾讯会议仍需完成名称或其他确认");
    return;
  }
  if (!liesInWindow(fresh.field, dialog) || !liesInWindow(fresh.button, dialog)) {
    setStepFailure(result, "CLIENT_MEETING_TARGET_UNVERIFIED", "输入后腾讯会议加入窗口发生变化，已停止入会");
    return;
  }
  if (!verifyJoinStillAllowed(result, false)) return;

  AxPoint origin;
  AxSize size;
  InputResult clicked;
  if (copyElementFrame(fresh.button, origin, size) && size.width > 0 && size.height > 0) {
    const std::optional<VerifiedControl> button =
        verifiedByIdentifier(fresh.button, client.pid, kJoinDialogJoinButtonSuffix);
    clicked = button ? hoverClickVerifiedControl(*button, {origin.x + size.width / 2, origin.y + size.height / 2})
                     : InputResult{InputOutcome::Refused, {}, std::string(kCheckLabelChanged)};
    recordInputCheck(result, clicked);
  }
  if (!clicked.delivered()) {
    setStepFailure(result, "CLIENT_JOIN_TRIGGER_FAILED", "会议号已填写，但未能点击加入会议");
    return;
  }
  setStepSuccess(result, "已在腾讯会议客户端填写会议号并点击加入会议");
  result["meetingNumber"] = code;
  result["method"] = "AXValue + verified point click";
}
