// "join-from-browser" / "join-from-safari": the lenient join from whichever supported browser
// shows a detail page (no link or code comparison).
#include "meeting/browser/browser_join.h"

#include <optional>
#include <string>

#include "frame/access.h"
#include "frame/application_activation.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "frame/verified_input.h"
#include "meeting/browser/browser_prompt.h"
#include "meeting/browser/browser_prompt_confirmation.h"

namespace {

std::string errorCode(const StepResult& result) {
  const auto error = result.find("error");
  if (error == result.end() || !error->is_object()) return {};
  const auto code = error->find("code");
  return code != error->end() && code->is_string() ? code->get<std::string>() : std::string();
}

void setPromptHandledSuccess(StepResult& result, std::string_view detail,
                             const std::string& promptMethod) {
  setStepSuccess(result, detail);
  result["browserPromptHandled"] = true;
  if (!promptMethod.empty()) result["browserPromptMethod"] = promptMethod;
}

// The detail pages of the browser's windows, from a complete read of each.
struct DetailPages {
  std::size_t count = 0;
  bool complete = true;
  AxElement window;  // the window of the first one
};

// The walk goes on after the first match, because joinInBrowser needs the full count to refuse a
// second page and needs to know whether some window was read incompletely.
DetailPages copyDetailPages(const AxElement& application) {
  DetailPages pages;
  for (const AxValue& entry : copyApplicationWindows(application)) {
    const AxElement window = elementOf(entry);
    const UniqueElement found = findUniqueElement(window, isTencentMeetingDetailWebArea);
    pages.count += found.matches;
    pages.complete = pages.complete && found.complete;
    if (found.matches > 0 && !pages.window) pages.window = window;
  }
  return pages;
}

// The join button of the focused window's detail page, else of the first window that has one.
AxElement findPageJoinButton(const AxElement& application, AxElement& window, bool& pageFound) {
  // The button and pageFound are separate answers: joinInBrowser reports a page without a button
  // under another code than no page at all. window is assigned together with a returned button, so
  // it stays as it was when none is found.
  const AxElement focused = copyElementAttribute(application, "AXFocusedWindow");
  if (AxElement button = copyTencentMeetingWebJoinButtonInWindow(focused, &pageFound)) {
    window = focused;
    return button;
  }
  for (const AxValue& entry : copyApplicationWindows(application)) {
    const AxElement candidate = elementOf(entry);
    if (AxElement button = copyTencentMeetingWebJoinButtonInWindow(candidate, &pageFound)) {
      window = candidate;
      return button;
    }
  }
  return {};
}

// Each way out leaves a success or an error code in result, and
// triggerTencentMeetingJoinFromBrowser steers by that code: ACCESSIBILITY_READ_FAILED and
// WEB_MEETING_PAGE_NOT_FOUND let it try the next browser, while any other failure ends the search.
// Choose the code of a new failure with that in mind.
void joinInBrowser(const RunningApplication& browser, const BrowserInfo& record,
                   StepResult& result) {
  const std::string name(record.name);
  const AxElement application = createAxApplicationElement(browser.pid);
  AxValue role;
  // Probes one attribute for its error alone; the role itself is not used. Without this, an
  // application that cannot be read could pass for one that has no detail page.
  if (const AXError error = readAxAttribute(application, "AXRole", role); error != kAXErrorSuccess) {
    setStepFailure(result, "ACCESSIBILITY_READ_FAILED",
                   withBrowserName("无法读取%@页面，请检查辅助功能权限", name),
                   "AXError " + std::to_string(error));
    return;
  }

  // Without a target the meeting is the one the browser shows: one page, and a prompt only in
  // its window.
  const DetailPages pages = copyDetailPages(application);
  // Tested before completeness: an unread part could only add pages, so two are already too many.
  if (pages.count >= 2) {
    recordInputRefusal(result, kCheckAmbiguous);
    setStepFailure(result, "WEB_MEETING_TARGET_AMBIGUOUS", "多个页面匹配目标会议，请仅保留一个目标入口后重试");
    return;
  }
  // With zero or one page found, an unread part might hold another. Example: one page in the first
  // window and a second window cut short give count 1 and complete false, and the join stops here.
  if (!pages.complete) {
    recordInputRefusal(result, kCheckIncompleteRead);
    setStepFailure(result, "ACCESSIBILITY_READ_FAILED", "无法完整读取浏览器会议入口，已停止入会");
    return;
  }

  StepDiagnostics promptDiagnostics(result, "browserPromptDiagnostics");
  bool promptHandled = false;
  std::string promptMethod;
  AxElement promptWindow;
  if (copyTencentMeetingOpenPromptInApplication(application, record.id, &promptWindow)) {
    // The windows are compared when a page was found. With count 0, pages.window is empty and the
    // prompt goes on to confirmation with no page to tie it to.
    if (pages.window && !(promptWindow == pages.window)) {
      (*promptDiagnostics)["phase"] = "target-unverified";
      setStepFailure(result, "BROWSER_EXTERNAL_APP_CONFIRM_FAILED",
                     withBrowserName("%@已询问是否打开腾讯会议，但未能点击一次性确认按钮", name));
      return;
    }
    bool handled = false;
    if (!confirmTencentMeetingOpenPrompt(browser, record.id, handled, promptMethod,
                                         *promptDiagnostics, true)) {
      setStepFailure(result, "BROWSER_EXTERNAL_APP_CONFIRM_FAILED",
                     withBrowserName("%@已询问是否打开腾讯会议，但未能点击一次性确认按钮", name));
      return;
    }
    // From here on this flag changes three things: the page search is repeated, a missing button
    // counts as success, and no click is sent.
    promptHandled = true;
    waitForNativeDelay(kAfterExistingPromptPauseUs);
  }

  // The page may take a moment to come back after its prompt was confirmed.
  AxElement window;
  AxElement button;
  bool pageFound = false;
  // Ten searches with a pause before all but the first add up to at most 9 × 50000 = 450000 µs of
  // pauses; without a prompt there is one search and no pause. The loop ends on pageFound, not on
  // the button, so a page without its button is not searched again.
  const int attempts = promptHandled ? kPageSearchesAfterPrompt : 1;
  for (int attempt = 0; attempt < attempts && !pageFound && !nativeWorkStopped(); ++attempt) {
    if (attempt > 0) waitForNativeDelay(kPageSearchPauseUs);
    button = findPageJoinButton(application, window, pageFound);
  }

  // Has to precede the two failures below, which would otherwise report a join that was already
  // handed over as failed.
  if (promptHandled && !button) {
    // The prompt was confirmed; the page may have gone away with it.
    setPromptHandledSuccess(result, withBrowserName("已允许%@打开腾讯会议客户端", name), promptMethod);
    return;
  }
  if (!pageFound) {
    setStepFailure(result, "WEB_MEETING_PAGE_NOT_FOUND", "未找到已打开的腾讯会议详情页");
    return;
  }
  if (!button) {
    setStepFailure(result, "WEB_JOIN_BUTTON_NOT_FOUND", "腾讯会议详情页中未找到“加入会议”或“启动会议”按钮");
    return;
  }

  if (const std::optional<std::string> code =
          copyTencentMeetingNumberFromWebArea(copyAncestorWithRole(button, "AXWebArea"));
      code && !code->empty())
    result["meetingNumber"] = *code;
  performAxAction(window, "AXRaise");
  setAxAttribute(window, "AXFocused", AxValue(true));

  if (promptHandled) {
    // The confirmed prompt already handed the meeting over: no second input.
    setPromptHandledSuccess(result, withBrowserName("已允许%@从腾讯会议详情页打开客户端", name),
                            promptMethod);
    return;
  }

  const bool activated = activateApplication(browser);
  StepDiagnostics clickDiagnostics(result, "browserClickDiagnostics");
  (*clickDiagnostics)["activationSucceeded"] = activated;
  bool ready = true;
  // Chrome's button is looked up again after activation and replaces the earlier element; an empty
  // one means not ready, and no click is sent. Other browsers keep the button found above and get
  // a fixed pause instead.
  if (record.id == "chrome") {
    button = copyReadyChromeTencentMeetingWebJoinButton(browser, window, *clickDiagnostics);
    ready = static_cast<bool>(button);
  } else {
    waitForNativeDelay(kBrowserActivationPauseUs);
  }

  InputResult clicked;
  if (ready) {
    std::string label;
    // The label is checked once more just before the click, and the text that matched goes to the
    // click with the button and pid. If it no longer matches, a Refused result is made here and
    // the click is not called.
    clicked = elementTextEqualsAny(button, kPageJoinButtonLabels, &label)
                  ? browserClickVerifiedControl({button, browser.pid, label}, record.id)
                  : InputResult{InputOutcome::Refused, {}, std::string(kCheckLabelChanged)};
    recordInputCheck(result, clicked);
  }
  // A press that timed out may have been taken: the prompt or the client will tell.
  if (!clicked.mayHaveActed()) {
    (*clickDiagnostics)["inputSucceeded"] = false;
    setStepFailure(result, "WEB_JOIN_TRIGGER_FAILED",
                   ready ? "找到腾讯会议网页入会按钮，但未能执行点击"
                         : "Chrome 置前后未能重新确认腾讯会议网页入会按钮");
    return;
  }
  const std::string clickMethod = clicked.method;
  (*clickDiagnostics)["inputSucceeded"] = clicked.delivered();
  if (!clickMethod.empty()) (*clickDiagnostics)["method"] = clickMethod;

  bool handled = false;
  // The return value and handled together give four endings. True with handled: a prompt was
  // confirmed. True without: the click went through with no prompt to confirm. False with handled:
  // a prompt appeared but was not confirmed. False without: neither a prompt nor the client showed
  // up.
  if (confirmTencentMeetingOpenPrompt(browser, record.id, handled, promptMethod, *promptDiagnostics,
                                      false)) {
    setStepSuccess(result, withBrowserName(handled ? "已允许%@从腾讯会议详情页打开客户端"
                                                   : "已从%@腾讯会议详情页点击加入会议",
                                           name),
                   clickMethod);
    result["browserPromptHandled"] = handled;
    if (!promptMethod.empty()) result["browserPromptMethod"] = promptMethod;
    return;
  }
  if (handled)
    setStepFailure(result, "BROWSER_EXTERNAL_APP_CONFIRM_FAILED",
                   withBrowserName("%@已询问是否打开腾讯会议，但未能点击一次性确认按钮", name));
  else
    setStepFailure(result, "WEB_JOIN_TRIGGER_FAILED",
                   "点击腾讯会议网页入会按钮后，未出现浏览器确认框或客户端接管");
}

}  // namespace

std::string withBrowserName(std::string_view message, std::string_view name) {
  std::string text(message);
  // Replaces the first mark only; a message without one comes back unchanged.
  if (const std::size_t at = text.find("%@"); at != std::string::npos) text.replace(at, 2, name);
  return text;
}

StepResult triggerTencentMeetingJoinInBrowser(const RunningApplication& browser,
                                              const BrowserInfo& record,
                                              const std::string& stepName) {
  StepResult result = newStepResult(stepName);
  result["browser"] = record.id;
  joinInBrowser(browser, record, result);
  return result;
}

void triggerTencentMeetingJoinFromBrowser(const ShareStepCall& call, StepResult& result) {
  const std::vector<RunningApplication> browsers = copyRunningTencentMeetingBrowsers();
  if (browsers.empty()) {
    setStepFailure(result, "WEB_MEETING_PAGE_NOT_FOUND", "Safari 和 Google Chrome 均未运行，未找到腾讯会议详情页");
    return;
  }
  // A browser with a page but a failed join ends the search; an unreadable browser is reported
  // only when no other browser has a page.
  std::optional<StepResult> unreadable;
  // Each browser gets its own StepResult, and result is written once an attempt is chosen, so
  // diagnostics of a browser that was passed over do not end up in the answer.
  for (const RunningApplication& browser : browsers) {
    const std::optional<BrowserInfo> record = tencentMeetingBrowserInfo(browser);
    if (!record) continue;
    StepResult attempt = triggerTencentMeetingJoinInBrowser(browser, *record, call.name);
    if (attempt.value("success", false)) {
      result = std::move(attempt);
      return;
    }
    const std::string code = errorCode(attempt);
    if (code == "ACCESSIBILITY_READ_FAILED") {
      // Keeps the first unreadable browser. If Safari cannot be read and Chrome joins, the answer
      // is Chrome's success; if Chrome has no page, it is Safari's read failure, since a page
      // there cannot be ruled out. An incomplete page read carries the same code and is treated
      // alike.
      if (!unreadable) unreadable = std::move(attempt);
      continue;
    }
    if (code == "WEB_MEETING_PAGE_NOT_FOUND") continue;
    result = std::move(attempt);
    return;
  }
  if (unreadable) {
    result = std::move(*unreadable);
    return;
  }
  setStepFailure(result, "WEB_MEETING_PAGE_NOT_FOUND", "Safari 和 Google Chrome 中均未找到已打开的腾讯会议详情页");
}
