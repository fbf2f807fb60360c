// "join-target-from-browser": the strict join. Only the Safari page that shows exactly the
// given link and code is pressed, and only a prompt bound to that page is confirmed.
#include "meeting/browser/browser_join_target.h"

#include <optional>
#include <string>
#include <vector>

#include "frame/access.h"
#include "frame/application_activation.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "frame/verified_input.h"
#include "meeting/browser/browser_join.h"
#include "meeting/browser/browser_prompt.h"
#include "meeting/browser/browser_prompt_confirmation.h"
#include "meeting/common/meeting_code.h"
#include "meeting/common/meeting_link.h"
#include "meeting/state/client_join_state.h"

namespace {

struct MeetingTarget {
  std::string link;
  std::string code;
};

std::optional<MeetingTarget> parseMeetingTarget(const std::string& argument) {
  const nlohmann::json parsed = nlohmann::json::parse(argument, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto url = parsed.find("meetingUrl");
  const auto code = parsed.find("meetingCode");
  if (url == parsed.end() || !url->is_string() || code == parsed.end() || !code->is_string())
    return std::nullopt;
  std::optional<std::string> link = normalizedTencentDetailURL(url->get<std::string>());
  const std::string meetingCode = code->get<std::string>();
  if (!link || !isExactMeetingCode(meetingCode)) return std::nullopt;
  return MeetingTarget{std::move(*link), meetingCode};
}

std::string phaseOf(const nlohmann::ordered_json& diagnostics) {
  const auto it = diagnostics.find("phase");
  return it != diagnostics.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A confirmation that returned false: the join state check's own failure, the target-unverified
// failure or the confirm failure.
void setConfirmationFailure(StepResult& result, const nlohmann::ordered_json& diagnostics,
                            std::string_view unverifiedMessage, std::string_view confirmCode,
                            std::string_view confirmMessage) {
  const std::string phase = phaseOf(diagnostics);
  if (phase == "client-state-changed") {
    result["success"] = false;
    if (const auto error = diagnostics.find("error"); error != diagnostics.end())
      result["error"] = *error;
  } else if (phase == "target-unverified") {
    setStepFailure(result, "BROWSER_MEETING_TARGET_UNVERIFIED", unverifiedMessage);
  } else {
    setStepFailure(result, confirmCode, confirmMessage);
  }
}

void setConfirmedResult(StepResult& result, std::string_view detail, const MeetingTarget& target,
                        bool handled, const std::string& promptMethod) {
  setStepSuccess(result, detail);
  result["meetingNumber"] = target.code;
  result["browserPromptHandled"] = handled;
  if (!promptMethod.empty()) result["browserPromptMethod"] = promptMethod;
}

// A prompt is already showing: confirm it only when exactly one Safari prompt belongs to the
// target page.
void confirmTargetPrompt(const RunningApplication& safari, const AxElement& window,
                         const MeetingTarget& target, StepResult& result) {
  result["browser"] = "safari";
  StepDiagnostics diagnostics(result, "browserPromptDiagnostics");
  bool handled = false;
  std::string promptMethod;
  if (confirmTencentMeetingOpenPrompt(safari, "safari", handled, promptMethod, *diagnostics, true,
                                      PromptTarget{window, target.link, target.code})) {
    setConfirmedResult(result, "已确认 Safari 当前弹窗属于目标会议并允许打开客户端", target, handled,
                       promptMethod);
    return;
  }
  setConfirmationFailure(result, *diagnostics, "Safari 确认框已不再属于目标会议，未继续点击",
                         "BROWSER_EXTERNAL_APP_CONFIRM_FAILED",
                         "Safari 已显示目标会议确认框，但未能完成一次性允许");
}

}  // namespace

void triggerTencentMeetingJoinTargetFromBrowser(const ShareStepCall& call, StepResult& result) {
  const std::string& argument = call.argument;
  const std::optional<MeetingTarget> target = parseMeetingTarget(argument);
  if (!target) {
    setStepFailure(result, "MEETING_TARGET_INVALID", "必须提供有效的会议链接和完整会议号");
    return;
  }

  std::vector<RunningApplication> safaris;
  for (const RunningApplication& browser : copyRunningTencentMeetingBrowsers())
    if (browser.bundleIdentifier == kSafariBundleId) safaris.push_back(browser);

  // Prompts already showing: at most one may be confirmed, and only one bound to the target.
  bool anyPrompt = false;
  bool promptsReadComplete = true;
  int promptMatches = 0;
  std::optional<RunningApplication> promptSafari;
  AxElement promptWindow;
  for (const RunningApplication& safari : safaris) {
    AxElement window;
    bool readComplete = false;
    const AxElement prompt = copyTencentMeetingOpenPromptInApplication(
        createAxApplicationElement(safari.pid), "safari", &window, true, &readComplete);
    promptsReadComplete = promptsReadComplete && readComplete;
    if (!prompt) continue;
    anyPrompt = true;
    if (!safariPromptMatchesMeetingTarget(prompt, window, target->link, target->code)) continue;
    if (++promptMatches == 1) {
      promptSafari = safari;
      promptWindow = window;
    }
  }
  if (anyPrompt && promptMatches != 1) {
    setStepFailure(result, "BROWSER_MEETING_TARGET_UNVERIFIED",
                   "已有浏览器入会确认框，但没有唯一匹配目标链接的 Safari 弹窗");
    return;
  }
  if (promptMatches == 1) {
    confirmTargetPrompt(*promptSafari, promptWindow, *target, result);
    return;
  }
  // "No prompt" is only known from a complete read.
  if (!promptsReadComplete) {
    setStepFailure(result, "ACCESSIBILITY_READ_FAILED", "无法完整读取浏览器会议入口，已停止入会");
    return;
  }

  // The page: exactly one, from a complete read of every Safari window.
  bool allComplete = true;
  int total = 0;
  std::optional<RunningApplication> pageSafari;
  AxElement pageWindow;
  for (const RunningApplication& safari : safaris) {
    for (const AxValue& entry : copyApplicationWindows(createAxApplicationElement(safari.pid))) {
      const AxElement window = elementOf(entry);
      bool complete = true;
      int count = 0;
      copyTargetMeetingWebArea(window, target->link, target->code, &complete, &count);
      allComplete = allComplete && complete;
      total += count;
      if (count > 0 && !pageWindow) {
        pageWindow = window;
        pageSafari = safari;
      }
    }
  }
  if (!allComplete) {
    setStepFailure(result, "ACCESSIBILITY_READ_FAILED", "无法完整读取浏览器会议入口，已停止入会");
    return;
  }
  if (total >= 2) {
    setStepFailure(result, "WEB_MEETING_TARGET_AMBIGUOUS", "多个页面匹配目标会议，请仅保留一个目标入口后重试");
    return;
  }
  if (!pageWindow) {
    setStepFailure(result, "WEB_MEETING_TARGET_NOT_FOUND", "未找到链接与会议号均一致的腾讯会议详情页");
    return;
  }

  result["browser"] = "safari";
  performAxAction(pageWindow, "AXRaise");
  setAxAttribute(pageWindow, "AXFocused", AxValue(true));
  const bool activated = activateApplication(pageSafari);
  waitForNativeDelay(kBrowserActivationPauseUs);

  // Everything the press depends on, read again right before it.
  const AxElement application = createAxApplicationElement(pageSafari->pid);
  const AxElement focused = copyElementAttribute(application, "AXFocusedWindow");
  bool promptReadComplete = false;
  const AxElement promptNow = copyTencentMeetingOpenPromptInApplication(
      application, "safari", nullptr, true, &promptReadComplete);
  const bool focusedIsTarget =
      activated && focused && focused == pageWindow && isFrontmostApplication(pageSafari->pid);
  AxElement button;
  if (focusedIsTarget && promptReadComplete && !promptNow)
    if (const AxElement page = copyTargetMeetingWebArea(pageWindow, target->link, target->code))
      button = copyTencentMeetingWebJoinButton(page);
  if (promptNow) {
    setStepFailure(result, "BROWSER_MEETING_TARGET_UNVERIFIED", "输入前出现了未绑定的浏览器确认框，请先手动处理");
    return;
  }
  if (!button || copyBooleanAttribute(button, "AXEnabled") != true) {
    setStepFailure(result, "WEB_MEETING_TARGET_UNVERIFIED", "输入前无法再次确认目标会议页面和入会按钮");
    return;
  }
  if (!verifyJoinStillAllowed(result, false)) return;

  std::string buttonLabel;
  const InputResult pressed =
      elementTextEqualsAny(button, kPageJoinButtonLabels, &buttonLabel)
          ? pressVerifiedControl({button, pageSafari->pid, buttonLabel})
          : InputResult{InputOutcome::Refused, {}, std::string(kCheckLabelChanged)};
  recordInputCheck(result, pressed);
  // A press that timed out may have been taken: the prompt or the client will tell.
  if (!pressed.mayHaveActed()) {
    setStepFailure(result, "WEB_JOIN_TRIGGER_FAILED", "未能点击目标会议的入会按钮");
    return;
  }

  StepDiagnostics diagnostics(result, "browserPromptDiagnostics");
  bool handled = false;
  std::string promptMethod;
  if (confirmTencentMeetingOpenPrompt(pageSafari, "safari", handled, promptMethod, *diagnostics,
                                      false, PromptTarget{pageWindow, target->link, target->code})) {
    setConfirmedResult(result, "已从匹配目标的会议详情页触发客户端，仍需核验实际入会状态", *target,
                       handled, promptMethod);
    result["method"] = kMethodAXPress;
    return;
  }
  if (handled)
    setConfirmationFailure(result, *diagnostics, "无法将浏览器确认框绑定到目标会议，请手动确认后重试",
                           "BROWSER_EXTERNAL_APP_CONFIRM_FAILED", "尚未确认浏览器已将目标会议交给客户端");
  else
    setConfirmationFailure(result, *diagnostics, "无法将浏览器确认框绑定到目标会议，请手动确认后重试",
                           "WEB_JOIN_TRIGGER_FAILED",
                           "点击目标会议的入会按钮后，未出现浏览器确认框或客户端接管");
}
