// "connect-meeting-computer-audio": the prompt asking how to connect the meeting audio.
#include "meeting/share/computer_audio.h"

#include <span>
#include <string>
#include <vector>

#include "frame/access.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "frame/verified_input.h"
#include "meeting/common/meeting_walk.h"
#include "meeting/share/share_picker.h"

namespace {

// Matched as substrings of AXIdentifier, so an identifier with extra text before or after one of
// these still marks a meeting page.
constexpr std::string_view kMeetingPageIdentifiers[] = {
    "wemeet://page/inmeeting", "InMeetingLayoutContainer", "MeetingMainContainer"};
constexpr const char* kPromptTextAttributes[] = {"AXTitle", "AXValue", "AXDescription", "AXHelp",
                                                 "AXIdentifier"};
// In microseconds: 120000 is 0.12 s, the pause between pressing the audio tab and searching for
// the prompt again.
constexpr std::int64_t kAfterTabPauseUs = 120000;

// Case-sensitive substring test. An empty text matches none of the page identifiers, so callers
// may pass "" for a missing attribute.
bool containsAny(std::string_view text, std::span<const std::string_view> needles) {
  for (std::string_view needle : needles)
    if (text.find(needle) != std::string_view::npos) return true;
  return false;
}

// A read failure makes the picture unreadable; only the first one is described.
struct PromptRead {
  nlohmann::ordered_json& diagnostics;
  bool readable = true;
  // Counts every failure, including those not described, so that comparing the count before and
  // after a window's walk tells whether that window caused any.
  int failures = 0;

  void fail(std::string_view attribute, AXError error, std::string_view stage) {
    readable = false;
    ++failures;
    // The presence of "accessibilityError" marks the diagnostics as taken; later failures still
    // count but leave the first description intact.
    if (diagnostics.contains("accessibilityError")) return;
    diagnostics["accessibilityError"] = error;
    diagnostics["attribute"] = attribute;
    diagnostics["stage"] = stage.empty() ? std::string_view("copy-attribute") : stage;
  }
  bool described() const { return diagnostics.contains("accessibilityError"); }
};

// What the walk of one window saw.
struct PromptWindowView {
  // The flags are only ever set during a walk, never cleared, so two of them may come from
  // different elements of the same window.
  bool promptTitle = false;
  bool widget = false;
  bool choice = false;
  bool meetingPage = false;
  bool shareButton = false;
};

// Needs the whole text to equal a label, unlike the substring tests for the prompt's widget and
// choice.
bool isShareButtonLabel(std::string_view text) {
  for (std::string_view label : kShareButtonLabels)
    if (text == label) return true;
  return false;
}

// The visitor of the prompt walk: reads every element's texts completely.
bool visitPromptElement(const AxElement& element, const AxElement& window, PromptRead& read,
                        PromptWindowView& view) {
  AxValue roleValue;
  std::string_view stage;
  const AXError roleError = readAxAttribute(element, "AXRole", roleValue, &stage);
  const std::string* role = roleValue.get<std::string>();
  // A role that reads successfully but is not a string is a failure too. It is recorded as
  // kAXErrorFailure, so the diagnostics never show a success code as the error.
  if (roleError != kAXErrorSuccess || role == nullptr) {
    read.fail("AXRole", roleError != kAXErrorSuccess ? roleError : kAXErrorFailure,
              roleError != kAXErrorSuccess ? stage : std::string_view("validate-attribute"));
    return false;
  }
  // Leaves before any text is read, so words inside a web page cannot set a flag, and this does
  // not count as a failure.
  if (*role == "AXWebArea") return false;

  for (const char* attribute : kPromptTextAttributes) {
    AxValue value;
    std::string_view textStage;
    const AXError error = readAxAttribute(element, attribute, value, &textStage);
    if (isAbsentAttribute(error)) continue;
    std::string text;
    if (error != kAXErrorSuccess) {
      read.fail(attribute, error, textStage);
      // Goes on with the remaining attributes: the failure is already recorded, and another text
      // of this element may still identify the prompt.
      continue;
    }
    if (const std::string* string = value.text()) text = *string;
    else if (value.isNumber()) text = axNumberText(value);
    else if (const bool* flag = value.get<bool>()) text.assign(1, *flag ? '1' : '0');
    else {
      // AXValue may legitimately hold a type with no text form, so that is skipped; for the other
      // attributes a non-text value makes the picture unreadable.
      if (std::string_view(attribute) != "AXValue")
        read.fail(attribute, kAXErrorFailure, "validate-attribute");
      continue;
    }
    const std::string_view name(attribute);
    // The title counts only on the window itself; an inner element with the same title does not
    // make its window the prompt.
    if (name == "AXTitle" && text == kComputerAudioPromptTitle && element == window)
      view.promptTitle = true;
    if (text.find(kComputerAudioPromptWidget) != std::string::npos) view.widget = true;
    if (text.find(kComputerAudioChoice) != std::string::npos) view.choice = true;
    if (name == "AXIdentifier" && containsAny(text, kMeetingPageIdentifiers)) view.meetingPage = true;
    if (*role == "AXButton" && isShareButtonLabel(text)) view.shareButton = true;
  }
  return true;
}

// Role and label must match on the same element, so a plain text showing the label is not taken
// for the control.
AxElement findButtonWithText(const AxElement& prompt, std::string_view role, std::string_view label) {
  const std::string_view needles[] = {label};
  return findFirstElement(prompt, [&](const AxElement& element) {
    return elementHasRole(element, role) && elementTextEqualsAny(element, needles);
  });
}

}  // namespace

// Callers must test `readable` before the result: null with `readable` true means there is no
// prompt, while null with `readable` false means nothing could be decided.
AxElement copyTencentMeetingComputerAudioPromptWindow(const AxElement& application, bool& readable,
                                                      nlohmann::ordered_json& diagnostics) {
  readable = false;
  PromptRead read{diagnostics};

  AxValue windowsValue;
  std::string_view stage;
  const AXError windowsError = readAxAttribute(application, "AXWindows", windowsValue, &stage);
  const AxArray* listed = windowsValue.get<AxArray>();
  if (windowsError != kAXErrorSuccess || listed == nullptr) {
    read.fail("AXWindows", windowsError != kAXErrorSuccess ? windowsError : kAXErrorFailure,
              windowsError != kAXErrorSuccess ? stage : std::string_view("validate-attribute"));
    return {};
  }
  AxArray windows = *listed;

  AxValue focusedValue;
  std::string_view focusedStage;
  const AXError focusedError = readAxAttribute(application, "AXFocusedWindow", focusedValue, &focusedStage);
  if (focusedError == kAXErrorSuccess && focusedValue.get<AxElement>() && elementOf(focusedValue)) {
    const AxElement focused = elementOf(focusedValue);
    // The focused window is added only when the list lacks it. Walked twice, a single prompt would
    // give two matches and be rejected as ambiguous.
    bool listedAlready = false;
    for (const AxValue& entry : windows) listedAlready = listedAlready || elementOf(entry) == focused;
    if (!listedAlready) windows.push_back(focusedValue);
  } else if (!isAbsentAttribute(focusedError)) {
    read.fail("AXFocusedWindow", focusedError != kAXErrorSuccess ? focusedError : kAXErrorFailure,
              focusedError != kAXErrorSuccess ? focusedStage : std::string_view("validate-attribute"));
  }
  // A prompt can be recognised by its contents alone, so "no prompt" needs every window other
  // than the meeting window read completely; only inside the meeting window is an unreadable
  // part tolerated.
  bool unreadOutsideMeetingWindows = read.failures > 0;

  bool titlesReadable = true;
  bool anyMeetingWindow = false;
  bool meetingControlsReadable = false;
  std::vector<AxElement> matches;
  for (const AxValue& entry : windows) {
    const AxElement window = elementOf(entry);
    if (!window) {
      read.fail("AXWindows", kAXErrorFailure, "validate-window");
      unreadOutsideMeetingWindows = true;
      continue;
    }
    const int failuresBefore = read.failures;
    AxValue title;
    const AXError titleError = readAxAttribute(window, "AXTitle", title);
    // A missing title is normal. Any other error is remembered apart from the failure count,
    // because an unread title could be the prompt's and rules out the "no prompt" verdict below.
    if (titleError != kAXErrorSuccess && !isAbsentAttribute(titleError)) titlesReadable = false;
    const bool promptTitle = title.text() && *title.text() == kComputerAudioPromptTitle;
    const bool meetingWindow =
        containsAny(copyStringAttribute(window, "AXIdentifier").value_or(""), kMeetingPageIdentifiers);

    PromptWindowView view;
    nlohmann::ordered_json walkDiagnostics = nlohmann::ordered_json::object();
    const bool complete = scanIdentityElements(
        window, [&](const AxElement& element) { return visitPromptElement(element, window, read, view); },
        nullptr, 0, &walkDiagnostics);
    if (!complete)
      read.fail("AXChildren", walkDiagnostics.value("accessibilityError", kAXErrorCannotComplete),
                walkDiagnostics.value("stage", std::string("scan-incomplete")));

    // The widget or the choice text alone is not enough; without the title, both must appear in
    // the same window.
    if (promptTitle || view.promptTitle || (view.widget && view.choice)) matches.push_back(window);
    anyMeetingWindow = anyMeetingWindow || meetingWindow || view.meetingPage;
    // Example: with 2 failures before this window and 3 after, the third is its own, and it blocks
    // the "no prompt" verdict unless the window is a meeting window.
    if (!meetingWindow && !view.meetingPage && read.failures > failuresBefore)
      unreadOutsideMeetingWindows = true;
    meetingControlsReadable = meetingControlsReadable || (complete && view.meetingPage && view.shareButton);
  }
  diagnostics["windowCount"] = windows.size();
  diagnostics["matches"] = matches.size();
  diagnostics["meetingControlsReadable"] = meetingControlsReadable;

  // With exactly one match this value stands, so a failed read in any window, even another one,
  // withholds the prompt from the caller.
  bool verdict = read.readable;
  if (matches.size() > 1) {
    verdict = false;
    diagnostics["stage"] = "ambiguous-prompt";
  } else if (matches.empty()) {
    if (anyMeetingWindow && titlesReadable && !unreadOutsideMeetingWindows) {
      // The meeting window was seen, no window is titled as the prompt and every other window
      // was read whole: what failed inside the meeting window cannot hide a prompt window.
      verdict = true;
      diagnostics["stage"] = "no-audio-prompt-on-meeting-window";
    } else if (!meetingControlsReadable) {
      verdict = false;
      if (!read.described()) diagnostics["stage"] = "meeting-controls-unavailable";
    }
  }
  // Comes last so that it overrides every verdict above: once work is stopped, the walks may have
  // been cut short.
  if (nativeWorkStopped()) verdict = false;
  diagnostics["readable"] = verdict;
  readable = verdict;
  return verdict && matches.size() == 1 ? matches.front() : AxElement{};
}

AxElement copyTencentMeetingComputerAudioButton(const AxElement& prompt) {
  return findButtonWithText(prompt, "AXButton", kComputerAudioChoice);
}

AxElement copyTencentMeetingComputerAudioTab(const AxElement& prompt) {
  return findButtonWithText(prompt, "AXRadioButton", kComputerAudioTab);
}

// Finding no prompt is a success. The audio tab is pressed at most once, and only when the button
// is not already there.
void connectTencentMeetingComputerAudio(const ShareStepCall& call, StepResult& result) {
  const AxElement& application = call.application;
  StepDiagnostics diagnostics(result, "audioReadDiagnostics");
  (*diagnostics)["phase"] = "before-input";

  bool readable = false;
  AxElement prompt = copyTencentMeetingComputerAudioPromptWindow(application, readable, *diagnostics);
  if (!readable) {
    setStepFailure(result, "MEETING_AUDIO_READ_FAILED", "无法完整读取会议音频选择窗口，未执行音频输入");
    return;
  }
  if (!prompt) {
    setStepSuccess(result, "未出现会议音频选择窗口，无需处理", "state check");
    return;
  }
  // The button may be missing because another tab is showing, so a failed search leads to the tab
  // before giving up.
  AxElement button = copyTencentMeetingComputerAudioButton(prompt);
  if (!button) {
    const AxElement tab = copyTencentMeetingComputerAudioTab(prompt);
    if (tab && pressIdentifiedElement(tab).delivered()) {
      waitForNativeDelay(kAfterTabPauseUs);
      (*diagnostics)["phase"] = "after-audio-tab";
      // Searches the whole application again, since the press may have rebuilt or closed the
      // window.
      prompt = copyTencentMeetingComputerAudioPromptWindow(application, readable, *diagnostics);
      if (!readable) {
        setStepFailure(result, "MEETING_AUDIO_READ_FAILED", "切换音频页签后无法完整读取窗口，未继续点击");
        return;
      }
      button = prompt ? copyTencentMeetingComputerAudioButton(prompt) : AxElement{};
    }
  }
  // The prompt can be null here only when it disappeared after the tab press; that ends in the
  // same failure as a missing button.
  if (!prompt || !button) {
    setStepFailure(result, "MEETING_AUDIO_BUTTON_NOT_FOUND", "已检测到会议音频选择窗口，但未找到“使用电脑音频”按钮");
    return;
  }
  // The outcome of raising the window is ignored; only the press below decides between success and
  // failure.
  performAxAction(prompt, "AXRaise");
  (*diagnostics)["inputAttempted"] = true;
  ProcessId pid = 0;
  readAxElementPid(application, pid);
  const bool pressed = pressVerifiedControl({button, pid, std::string(kComputerAudioChoice)}).delivered();
  (*diagnostics)["inputSucceeded"] = pressed;
  if (!pressed) {
    setStepFailure(result, "MEETING_AUDIO_PRESS_FAILED", "找到“使用电脑音频”按钮，但无法执行点击");
    return;
  }
  (*diagnostics)["phase"] = "input-dispatched";
  setStepSuccess(result, "已点击“使用电脑音频”，未复查接入状态", "AXPress");
}
