// confirmTencentMeetingOpenPrompt: one press at most, only on a prompt bound to the target,
// success only once the prompt is seen gone or the client visibly took over.
#include "meeting/browser/browser_prompt_confirmation.h"

#include <chrono>

#include "frame/access.h"
#include "frame/application_activation.h"
#include "frame/budget.h"
#include "frame/verified_input.h"
#include "meeting/browser/browser_pages.h"
#include "meeting/browser/browser_prompt.h"
#include "meeting/common/meeting_client.h"
#include "meeting/state/client_join_state.h"
#include "meeting/state/meeting_state.h"

namespace {

using Clock = NativeClock;

std::int64_t millisecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

bool flag(const nlohmann::ordered_json& state, const char* key) {
  const auto it = state.find(key);
  return it != state.end() && it->is_boolean() && it->get<bool>();
}

std::string statusWord(const nlohmann::ordered_json& state) {
  const auto it = state.find("status");
  return it != state.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool meetingClientIsActive() {
  const std::optional<RunningApplication> client = copyTencentMeetingApplication();
  return client && isFrontmostApplication(client->pid);
}

// The state of one confirmation, polled every 200 ms.
struct PromptConfirmation {
  const RunningApplication& browser;
  std::string_view browserId;
  bool& handled;
  std::string& method;
  nlohmann::ordered_json& diagnostics;
  bool existingPrompt;
  const std::optional<PromptTarget>& target;

  bool inputDone = false;
  bool inputSucceeded = false;
  bool confirmed = false;
  bool activationDone = false;
  std::int64_t stabilityMs = 0;
  Clock::time_point start = Clock::now();
  std::optional<Clock::time_point> firstSeen{};
  std::optional<Clock::time_point> enabledSince{};

  // True stops the waiting (confirmed tells how it ended).
  bool poll();
  bool clientTookOver();
  bool promptBoundToTarget(const AxElement& promptWindow);
  bool beforePress(const AxElement& prompt, const AxElement& promptWindow);
};

bool PromptConfirmation::clientTookOver() {
  const nlohmann::ordered_json state = inspectTencentMeeting();
  const std::string status = statusWord(state);
  const bool active = meetingClientIsActive();
  if (!flag(state, "inMeeting") && !flag(state, "sharing") && status != "joining" &&
      status != "sharing" && !active)
    return false;
  diagnostics["clientStateConfirmed"] = true;
  diagnostics["clientActivated"] = active;
  diagnostics["observedMeetingStatus"] = status.empty() ? std::string("unknown") : status;
  diagnostics["phase"] = "client-state-confirmed";
  return true;
}

bool PromptConfirmation::promptBoundToTarget(const AxElement& promptWindow) {
  const bool matched = promptWindow && promptWindow == target->window;
  bool verified = false;
  if (matched) {
    if (browserId == "safari") {
      diagnostics["targetBinding"] = "safari-address-bar";
      verified = safariWindowShowsMeetingTarget(target->window, target->link, target->code);
    } else {
      diagnostics["targetBinding"] = "meeting-detail-page";
      verified = static_cast<bool>(copyTargetMeetingWebArea(target->window, target->link, target->code));
    }
  }
  diagnostics["targetWindowMatched"] = matched;
  diagnostics["targetLocationVerified"] = verified;
  return verified;
}

// Before the press, with a prompt: true stops the waiting.
bool PromptConfirmation::beforePress(const AxElement& prompt, const AxElement& promptWindow) {
  const AxElement button = copyTencentMeetingOpenButton(prompt, browserId);
  diagnostics["buttonFound"] = static_cast<bool>(button);
  if (!button) {
    enabledSince.reset();
    return false;
  }
  if (!activationDone) {
    activationDone = true;
    if (promptWindow) {
      performAxAction(promptWindow, "AXRaise");
      setAxAttribute(promptWindow, "AXFocused", AxValue(true));
    }
    diagnostics["activationSucceeded"] = activateApplication(browser);
    diagnostics["phase"] = "waiting-for-foreground";
    return false;
  }

  const bool frontmost = isFrontmostApplication(browser.pid);
  const bool enabled = copyBooleanAttribute(button, "AXEnabled").value_or(false);
  diagnostics["frontmostBeforeInput"] = frontmost;
  diagnostics["buttonEnabled"] = enabled;
  const bool chrome = browserId == "chrome";
  bool ready = enabled && (!chrome || frontmost);
  if (!ready) {
    enabledSince.reset();
  } else if (stabilityMs > 0) {
    const Clock::time_point now = Clock::now();
    if (!enabledSince) enabledSince = now;
    ready = millisecondsBetween(*enabledSince, now) >= stabilityMs;
  }
  if (!ready) {
    diagnostics["phase"] = !enabled                 ? "waiting-for-enabled-button"
                           : (!chrome || frontmost) ? "waiting-for-input-stability"
                                                    : "waiting-for-foreground";
    return false;
  }

  // One prompt for the meeting, or none is pressed.
  const int prompts =
      countTencentMeetingOpenPrompts(createAxApplicationElement(browser.pid), browserId, true);
  if (prompts > 1) {
    diagnostics["promptCount"] = prompts;
    diagnostics["phase"] = "target-unverified";
    return true;
  }
  if (target && !verifyJoinStillAllowed(diagnostics, false)) {
    diagnostics["phase"] = "client-state-changed";
    return true;
  }
  diagnostics["inputAfterPromptMs"] = millisecondsBetween(*firstSeen, Clock::now());
  inputDone = true;
  const InputResult pressed =
      pressVerifiedControl({button, browser.pid, copyTencentMeetingOpenButtonLabel(browserId)});
  // A press that timed out may have been taken: its effect is waited for like any other.
  inputSucceeded = pressed.mayHaveActed();
  if (pressed.delivered()) method = kMethodAXPress;
  diagnostics["inputSucceeded"] = pressed.delivered();
  if (!pressed.delivered()) diagnostics["inputOutcome"] = inputOutcomeWord(pressed.outcome);
  if (!pressed.failedCheck.empty()) diagnostics["inputFailedCheck"] = pressed.failedCheck;
  diagnostics["phase"] = inputSucceeded ? "waiting-for-dismissal" : "input-failed";
  if (!method.empty()) diagnostics["method"] = method;
  return !inputSucceeded;
}

bool PromptConfirmation::poll() {
  if (inputDone && inputSucceeded && clientTookOver()) {
    confirmed = true;
    return true;
  }

  AxElement promptWindow;
  bool readComplete = false;
  const AxElement prompt = copyTencentMeetingOpenPromptInApplication(
      createAxApplicationElement(browser.pid), browserId, &promptWindow, !inputDone, &readComplete);

  if (prompt) {
    if (!inputDone && target && !promptBoundToTarget(promptWindow)) {
      diagnostics["phase"] = "target-unverified";
      return true;
    }
    if (!firstSeen) {
      firstSeen = Clock::now();
      diagnostics["promptFirstSeenMs"] = millisecondsBetween(start, *firstSeen);
    }
    diagnostics["promptFound"] = true;
    handled = true;
    if (!inputDone) return beforePress(prompt, promptWindow);
    return false;
  }

  if (!inputDone) enabledSince.reset();
  if (inputDone && readComplete) {
    diagnostics["promptDisappeared"] = true;
    diagnostics["phase"] = "confirmed";
    confirmed = inputSucceeded;
    return true;
  }
  // Without a prompt to press, the client may still have taken over by itself (or the user
  // answered the prompt); only a fresh handover counts, never an existing prompt that vanished.
  if (!existingPrompt && !inputDone && readComplete && meetingClientIsActive()) {
    confirmed = true;
    return true;
  }
  return false;
}

}  // namespace

bool confirmTencentMeetingOpenPrompt(const std::optional<RunningApplication>& browser,
                                     std::string_view browserId, bool& handled,
                                     std::string& method, nlohmann::ordered_json& diagnostics,
                                     bool existingPrompt, const std::optional<PromptTarget>& target) {
  handled = false;
  method.clear();
  diagnostics["phase"] = "waiting-for-prompt";
  if (!browser) return false;
  // Safari prompts are pressed without bringing Safari forward; Chrome's button must also stay
  // enabled for a while first.
  PromptConfirmation confirmation{.browser = *browser,
                                  .browserId = browserId,
                                  .handled = handled,
                                  .method = method,
                                  .diagnostics = diagnostics,
                                  .existingPrompt = existingPrompt,
                                  .target = target,
                                  .activationDone = browserId == "safari",
                                  .stabilityMs = browserId == "chrome" ? kChromePromptStabilityMs : 0};
  const bool stopped = waitForNativeCondition(kPromptConfirmationWaitMs, kPromptConfirmationPollMs,
                                              [&] { return confirmation.poll(); });
  return stopped && confirmation.confirmed;
}
