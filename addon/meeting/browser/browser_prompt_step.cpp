// "confirm-browser-prompt": confirm the open-app prompt already showing in the first browser
// (in search order) that passes the filter.
#include "meeting/browser/browser_prompt_step.h"

#include "frame/access.h"
#include "frame/search.h"
#include "meeting/browser/browser_join.h"
#include "meeting/browser/browser_prompt.h"
#include "meeting/browser/browser_prompt_confirmation.h"
#include "platform/text_api.h"

void confirmExistingTencentMeetingBrowserPrompt(const ShareStepCall& call, StepResult& result) {
  const std::string filter = platform::lowercaseText(call.argument);
  for (const RunningApplication& browser : copyRunningTencentMeetingBrowsers()) {
    const std::optional<BrowserInfo> record = tencentMeetingBrowserInfo(browser);
    if (!record || (!filter.empty() && filter != record->id)) continue;
    if (!copyTencentMeetingOpenPromptInApplication(createAxApplicationElement(browser.pid),
                                                   record->id))
      continue;

    nlohmann::ordered_json diagnostics = nlohmann::ordered_json::object();
    bool handled = false;
    std::string method;
    const bool confirmed =
        confirmTencentMeetingOpenPrompt(browser, record->id, handled, method, diagnostics, true);
    result["success"] = confirmed;
    result["browser"] = record->id;
    result["browserPromptHandled"] = handled;
    result["diagnostics"] = std::move(diagnostics);
    if (confirmed)
      setStepSuccess(result, withBrowserName("已点击%@的“打开腾讯会议”并确认弹窗消失", record->name),
                     method);
    else
      setStepFailure(result, "BROWSER_EXTERNAL_APP_CONFIRM_FAILED", "已找到浏览器确认框，但未能点击并确认其消失");
    return;
  }
  setStepFailure(result, "BROWSER_EXTERNAL_APP_PROMPT_NOT_FOUND", "未找到腾讯会议的浏览器协议确认框");
}
