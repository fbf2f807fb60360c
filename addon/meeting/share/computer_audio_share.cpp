// "enable-computer-audio": the share picker's option to share the computer's sound.
#include "meeting/share/computer_audio_share.h"

#include "frame/access.h"
#include "frame/access_hit_test.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "frame/verified_input.h"
#include "meeting/share/share_picker.h"
#include "meeting/share/share_target.h"
#include "platform/text_api.h"

namespace {

constexpr std::string_view kShareSoundLabels[] = {"同时共享电脑声音", "共享电脑声音", "共享计算机声音"};
constexpr int kLabelClimb = 5;
// Where the client draws the check box in the picker's footer.
constexpr double kToggleFromLeft = 22;
constexpr double kToggleFromBottom = 28;

// The share-sound label an element shows (trimmed), or nothing.
std::string shareSoundLabelOf(const AxElement& element) {
  for (const std::string& text : copyElementTextValues(element)) {
    const std::vector<std::string> one{text};
    if (findNeedleContained(one, kShareSoundLabels)) return platform::trimWhitespaceAndNewlines(text);
  }
  return {};
}

AxElement copyToggleByHitTest(const AxElement& picker) {
  AxPoint origin;
  AxSize size;
  ProcessId pid = 0;
  if (nativeWorkStopped() || !copyElementFrame(picker, origin, size) ||
      !(size.width >= kSharePickerMinimumWidth) || !(size.height >= kSharePickerMinimumHeight) ||
      readAxElementPid(picker, pid) != kAXErrorSuccess)
    return {};
  const AxElement application = createAxApplicationElement(pid);
  AxElement hit;
  copyElementAtScreenPoint(application,
                           {origin.x + kToggleFromLeft, origin.y + size.height - kToggleFromBottom}, hit);
  if (!hit) return {};
  const AxElement toggle = elementHasRole(hit, "AXCheckBox") ? hit : copyAncestorWithRole(hit, "AXCheckBox");
  // A check box at that point is the share-sound option only when it says so.
  return toggle && elementTextContainsAny(toggle, kShareSoundLabels) ? toggle : AxElement{};
}

}  // namespace

AxElement copyComputerAudioToggle(const AxElement& picker, AxElement* labelElement) {
  const AxElement label = findFirstElementContainingAnyText(picker, kShareSoundLabels);
  AxElement current = label;
  for (int step = 0; current && step < kLabelClimb; ++step) {
    if (current == picker) break;
    if (elementHasRole(current, "AXCheckBox")) {
      if (labelElement) *labelElement = label;
      return current;
    }
    current = copyElementAttribute(current, "AXParent");
  }
  AxElement toggle = copyToggleByHitTest(picker);
  if (labelElement) *labelElement = toggle;
  return toggle;
}

std::optional<bool> copyComputerAudioState(const AxElement& picker) {
  const AxElement toggle = copyComputerAudioToggle(picker);
  AxValue value;
  if (!toggle || readAxAttribute(toggle, "AXValue", value) != kAXErrorSuccess) return std::nullopt;
  double number = 0;
  if (const bool* flag = value.get<bool>()) number = *flag ? 1 : 0;
  else if (value.isNumber()) number = value.numberValue();
  else return std::nullopt;
  if (number == 0) return false;
  if (number == 1) return true;
  return std::nullopt;
}

void enableComputerAudio(const AxElement& picker, StepResult& result) {
  const std::optional<bool> state = copyComputerAudioState(picker);
  if (!state) {
    setStepFailure(result, "SHARE_AUDIO_ENABLE_FAILED", "未找到共享电脑声音开关");
    return;
  }
  if (*state) {
    setStepSuccess(result, "共享电脑声音已经开启");
    return;
  }
  AxElement labelElement;
  const AxElement toggle = copyComputerAudioToggle(picker, &labelElement);
  // Read again, the label must still name the option: what it says now is what the press checks.
  const std::string label = toggle ? shareSoundLabelOf(labelElement) : std::string();
  ProcessId pid = 0;
  InputResult input;
  if (!label.empty() && readAxElementPid(picker, pid) == kAXErrorSuccess) {
    input = pressOrClickVerifiedControl({toggle, pid, label, labelElement});
    recordInputCheck(result, input);
  } else if (toggle) {
    recordInputRefusal(result, kCheckLabelChanged);
  }
  // A press that may have acted without saying so counts once the option reads as on.
  if (!input.delivered() &&
      !(input.outcome == InputOutcome::MayHaveActed && copyComputerAudioState(picker) == true)) {
    setStepFailure(result, "SHARE_AUDIO_ENABLE_FAILED", "找到共享电脑声音开关，但无法执行点击");
    return;
  }
  setStepSuccess(result, "已点击共享电脑声音，未复查勾选状态", input.method);
}

void enableTencentMeetingComputerAudio(const ShareStepCall& call, StepResult& result) {
  const AxElement& application = call.application;
  const AxElement picker = copyOrWaitForTencentMeetingSharePicker(application);
  if (!picker) {
    setStepFailure(result, "SHARE_PICKER_NOT_FOUND", "未检测到腾讯会议共享选择窗口");
    return;
  }
  enableComputerAudio(picker, result);
}
