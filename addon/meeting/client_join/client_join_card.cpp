// "join-from-client": the meeting card of the home list.
#include "meeting/client_join/client_join_card.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "frame/access.h"
#include "frame/application_activation.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "frame/verified_input.h"
#include "meeting/client_join/client_join_dialog.h"
#include "meeting/common/meeting_code.h"
#include "meeting/common/meeting_walk.h"
#include "meeting/state/client_join_state.h"
#include "platform/text_api.h"

namespace {

constexpr std::int64_t kAfterActivationPauseUs = 80000;

bool readPositiveFrame(const AxElement& element, AxPoint& origin, AxSize& size) {
  return copyElementFrame(element, origin, size) && size.width > 0 && size.height > 0;
}

}  // namespace

void triggerTencentMeetingJoinFromClient(const ShareStepCall& call, StepResult& result) {
  const AxElement& application = call.application;
  const RunningApplication& client = *call.client;
  const std::string& code = call.argument;
  if (code.empty()) {
    setStepFailure(result, "MEETING_NUMBER_NOT_FOUND", "网页详情页没有返回可用于匹配客户端的会议号");
    return;
  }
  const AxElement button = copyTencentMeetingClientJoinButton(application, code);
  if (!button) {
    if (verifyJoinStillAllowed(result, true))
      setStepFailure(result, "CLIENT_JOIN_BUTTON_NOT_FOUND", "腾讯会议客户端中未找到对应会议的入会按钮");
    return;
  }

  if (const AxElement window = copyAncestorWithRole(button, "AXWindow")) {
    performAxAction(window, "AXRaise");
    setAxAttribute(window, "AXFocused", AxValue(true));
  }
  activateApplication(client);
  waitForNativeDelay(kAfterActivationPauseUs);

  std::string identifier;
  const AxElement again = copyTencentMeetingClientJoinButton(application, code, &identifier);
  if (!again || !(again == button)) {
    setStepFailure(result, "CLIENT_MEETING_TARGET_UNVERIFIED", "输入前会议卡片发生变化，已停止入会");
    return;
  }
  if (!verifyJoinStillAllowed(result, true)) return;

  const InputResult pressed = pressVerifiedControl({button, client.pid, identifier});
  recordInputCheck(result, pressed);
  if (!pressed.delivered()) {
    setStepFailure(result, "CLIENT_JOIN_TRIGGER_FAILED", "找到腾讯会议客户端入会按钮，但未能执行点击");
    return;
  }
  setStepSuccess(result, "已点击腾讯会议客户端中对应会议的入会按钮");
  result["meetingNumber"] = code;
  result["method"] = "AXPress";
}

AxElement copyTencentMeetingClientJoinButton(const AxElement& application,
                                             const std::string& meetingCode, std::string* identifier) {
  const AxElement codeElement = findFirstElement(application, [&](const AxElement& element) {
    return elementContainsMeetingNumber(element, meetingCode);
  });
  if (!codeElement) return {};
  return copyTencentMeetingClientJoinButtonByIdentifier(application, codeElement, identifier);
}

bool elementContainsMeetingNumber(const AxElement& element, const std::string& meetingCode) {
  if (!isExactMeetingCode(meetingCode) || !elementHasRole(element, "AXStaticText")) return false;
  std::set<std::string> codes;
  for (const std::string& text :
       readElementTexts(element, {"AXTitle", "AXValue", "AXDescription"}, true).texts) {
    const std::set<std::string> found = meetingCodesInText(text);
    codes.insert(found.begin(), found.end());
  }
  return codes.size() == 1 && *codes.begin() == meetingCode;
}

AxElement copyTencentMeetingClientJoinButtonByIdentifier(const AxElement&,
                                                         const AxElement& codeElement,
                                                         std::string* identifierOutput) {
  const std::string identifier = copyStringAttribute(codeElement, "AXIdentifier").value_or("");
  if (identifier.empty()) return {};
  const std::size_t item = identifier.rfind(kMeetingListItemIdentifier);
  const std::size_t codeItem = identifier.rfind(kMeetingCodeItemIdentifier);
  if (item == std::string::npos || codeItem == std::string::npos ||
      codeItem < item + kMeetingListItemIdentifier.size())
    return {};
  // The identifier path of the card that holds the code label.
  const std::string cardPrefix = identifier.substr(0, codeItem) + ".";

  AxPoint codeOrigin;
  AxSize codeSize;
  if (!readPositiveFrame(codeElement, codeOrigin, codeSize)) return {};
  const AxElement window = copyAncestorWithRole(codeElement, "AXWindow");
  if (!window) return {};
  const double codeCentreY = codeOrigin.y + 0.5 * codeSize.height;

  const std::string_view labels[] = {kHomeJoinEntryLabel, "join_button"};
  std::vector<AxElement> buttons;
  std::string foundIdentifier;
  const bool complete = scanIdentityElements(window, [&](const AxElement& element) {
    if (!elementHasRole(element, "AXButton")) return true;
    const std::string buttonIdentifier =
        copyStringAttribute(element, "AXIdentifier").value_or("");
    if (!buttonIdentifier.starts_with(cardPrefix)) return true;
    if (!platform::textContainsCaseInsensitive(buttonIdentifier, kCardJoinButtonIdentifier) &&
        !elementTextEqualsAny(element, labels))
      return true;
    AxPoint origin;
    AxSize size;
    if (!readPositiveFrame(element, origin, size)) return true;
    // The button sits on the code's row.
    const double centreY = origin.y + 0.5 * size.height;
    if (std::fabs(centreY - codeCentreY) <= std::min(codeSize.height, size.height) / 2) {
      buttons.push_back(element);
      foundIdentifier = buttonIdentifier;
    }
    return true;
  });
  if (!complete || buttons.size() != 1) return {};
  if (identifierOutput) *identifierOutput = foundIdentifier;
  return buttons.front();
}
