// The details reader's run: find the verified main window, use the panel when it already shows,
// otherwise press or click one verified entry exactly once, read the code, and close again only
// a panel this run opened and that still shows the code it read.
#include "meeting/details/meeting_details_reader.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "frame/access.h"
#include "frame/application_activation.h"
#include "frame/budget.h"
#include "frame/verified_input.h"
#include "meeting/details/meeting_details_reader_entry.h"
#include "meeting/details/meeting_details_reader_panel.h"
#include "meeting/state/meeting_details_panel.h"
#include "meeting/state/meeting_identity.h"
#include "meeting/window/meeting_window_reveal.h"

namespace {

constexpr std::string_view kIdentityUnavailableCode = "MEETING_IDENTITY_UNAVAILABLE";
constexpr std::string_view kIdentitySource = "meeting-details";

constexpr std::int64_t kAfterActivationPauseUs = 80000;
constexpr std::int64_t kPanelCloseWaitMs = 800;
constexpr std::int64_t kPanelClosePollMs = 100;
constexpr std::uint64_t kNoModifiers = 0;

constexpr std::string_view kEntryByHitTest = "read-only-titlebar-hit-test";
constexpr std::string_view kEntryByVerifiedPosition = "verified-titlebar-position";
constexpr std::string_view kMethodVerifiedTitleBarClick = "verified titlebar HID click";

struct FailurePhase {
  std::string_view phase;
  std::string_view message;
};

constexpr FailurePhase kMainWindowUnavailable{"main-window-unavailable",
                                              "无法唯一读取会中主窗口，请展开主窗口后重试"};
constexpr FailurePhase kPanelIncomplete{"panel-incomplete", "已有详情字段尚未完整出现，未重复切换面板"};
constexpr FailurePhase kPanelUnverified{"panel-unverified",
                                        "无法确认会议详情面板的来源或完整性，未继续点击"};
constexpr FailurePhase kOpenButtonUnavailable{"open-button-unavailable",
                                              "未找到当前会议唯一的“会议详情”入口，未尝试其他按钮"};
constexpr FailurePhase kOpenInputFailed{"open-input-failed", "未能打开会议详情，未重复点击"};
constexpr FailurePhase kPanelUnavailable{"panel-unavailable",
                                         "已尝试打开会议详情，但面板未完整出现，未重复点击"};
constexpr FailurePhase kMeetingCodeUnreadable{"meeting-code-unreadable",
                                              "会议详情未返回明确会议号行内的唯一完整号码"};

struct DetailsRun {
  const AxElement& application;
  const RunningApplication& client;
  StepResult& result;
  nlohmann::ordered_json& diagnostics;
  AxElement mainWindow;
};

void fail(DetailsRun& run, const FailurePhase& failure) {
  run.diagnostics["phase"] = failure.phase;
  setStepFailure(run.result, kIdentityUnavailableCode, failure.message);
}

bool bringClientForward(const DetailsRun& run) {
  return focusApplicationViaAccessibility(run.application, run.client) ||
         activateApplication(run.client);
}

// "AXRaise" and "AXFocused" on the main window; whether the focus could be set.
bool raiseMainWindow(const DetailsRun& run) {
  performAxAction(run.mainWindow, "AXRaise");
  return setAxAttribute(run.mainWindow, "AXFocused", AxValue(true)) == kAXErrorSuccess;
}

// The entry chosen before the input: the button, or the verified position and the title-bar
// element found there.
struct DetailsEntry {
  AxElement button;
  std::optional<AxPoint> position;
  AxElement positionElement;
};

// Right before the input, with the client in front again: the button is still the main window's
// "会议详情" button, or the position still verifies to the very same point.
bool entryStillVerified(DetailsRun& run, const DetailsEntry& entry) {
  if (entry.button) {
    bool complete = true;
    const std::vector<std::string> texts = copyMeetingDetailsTextValues(entry.button, complete);
    return meetingDetailsNodeBelongsToContainer(entry.button, run.mainWindow, run.mainWindow,
                                                &complete) &&
           elementHasRole(entry.button, "AXButton") && complete &&
           std::find(texts.begin(), texts.end(), kMeetingDetailsEntryLabel) != texts.end();
  }
  AxPoint again;
  return copyTencentMeetingDetailsFallbackClickPoint(run.application, run.mainWindow, again,
                                                     run.diagnostics) &&
         again == *entry.position;
}

// The click at the verified position, through the input checks every click passes: the client
// in front, and the system-wide hit test at the point on the very title-bar element found there,
// so a window of another application floating over it never gets the click. A refusal is
// recorded with the check that failed.
bool clickTitleBarPosition(DetailsRun& run, const DetailsEntry& entry) {
  VerifiedControl titleBar{entry.positionElement, run.client.pid, {}};
  titleBar.exactHit = true;
  const InputResult input = clickVerifiedControl(titleBar, *entry.position);
  recordInputCheck(run.result, input);
  return input.delivered();
}

// Opens the panel through one verified entry, at most one input. The panel that shows, or null
// after a failure has been recorded.
AxElement openDetailsPanel(DetailsRun& run) {
  nlohmann::ordered_json& d = run.diagnostics;
  d["mainWindowFocusRequested"] = raiseMainWindow(run);
  const bool activated = bringClientForward(run);
  d["detailsWindowActivated"] = activated;
  waitForNativeDelay(kAfterActivationPauseUs);

  bool complete = false;
  const AxElement fresh = copyUniqueMeetingDetailsMainWindow(run.application, &complete);
  const bool frontmost = isFrontmostApplication(run.client.pid);
  const bool usable = activated && (fresh || frontmost);
  d["freshMainWindowFound"] = static_cast<bool>(fresh);
  d["frontmostAfterInitialActivation"] = frontmost;
  d["mainWindowReferenceStable"] = fresh && fresh == run.mainWindow;
  if (fresh) {
    run.mainWindow = fresh;
    d["mainWindowReferenceRefreshed"] = true;
  } else if (usable) {
    // The window is being redrawn by the activation; the verified element stays in use.
    complete = true;
    d["mainWindowReferenceReusedDuringTransition"] = true;
  }

  DetailsEntry entry;
  if (usable) {
    bool walkComplete = false;
    entry.button = copyMeetingDetailsOpenButton(run.mainWindow, walkComplete);
    complete = complete && walkComplete;
  }
  if (!entry.button && usable && complete) {
    d["entryLookup"] = kEntryByHitTest;
    entry.button = copyMeetingDetailsOpenButtonByHitTest(run.application, run.mainWindow, &complete);
  }
  if (!entry.button && usable && complete) {
    AxPoint point;
    if (copyTencentMeetingDetailsFallbackClickPoint(run.application, run.mainWindow, point, d,
                                                    &entry.positionElement)) {
      entry.position = point;
      d["entryLookup"] = kEntryByVerifiedPosition;
    }
  }

  AxElement panel;
  const bool ready = usable && complete &&
                     prepareTencentMeetingDetailsOpen(run.application, run.mainWindow, panel, complete);
  if (panel) {
    d["reusedPanelBeforeInput"] = true;
    return panel;
  }
  if (!(entry.button || entry.position) || !complete || !ready) {
    fail(run, kOpenButtonUnavailable);
    return {};
  }

  raiseMainWindow(run);
  const bool activatedAgain = bringClientForward(run);
  d["inputApplicationActivated"] = activatedAgain;
  const AxElement focusedWindow = copyElementAttribute(run.application, "AXFocusedWindow");
  d["focusedWindowMatches"] = focusedWindow && focusedWindow == run.mainWindow;
  const bool allowed =
      activatedAgain && isFrontmostApplication(run.client.pid) && entryStillVerified(run, entry);
  d["openInputAttempted"] = allowed;
  const bool delivered = allowed && (entry.button ? pressIdentifiedElement(entry.button).delivered()
                                                  : clickTitleBarPosition(run, entry));
  if (!delivered) {
    fail(run, kOpenInputFailed);
    return {};
  }

  d["openInputMethod"] = entry.button ? kMethodAXPress : kMethodVerifiedTitleBarClick;
  d["openedByThisCall"] = true;
  d["phase"] = "waiting-for-panel";
  bool panelComplete = true;
  panel = waitForTencentMeetingDetailsPanel(run.application, run.mainWindow, panelComplete);
  if (!panel) fail(run, kPanelUnavailable);
  return panel;
}

// The details panel as it shows now: the client may rebuild its main window while the panel
// opens or closes, so the main window is found afresh each time. Null when there is none, or
// (with `complete` false) when that could not be told.
AxElement copyCurrentDetailsPanel(const DetailsRun& run, bool& complete) {
  complete = false;
  bool windowComplete = false;
  const AxElement mainWindow = copyUniqueMeetingDetailsMainWindow(run.application, &windowComplete);
  if (!mainWindow) return {};
  return copyTencentMeetingDetailsPanelFromApplication(run.application, mainWindow, &complete);
}

// Escape to the client, only for the panel this run opened and only while it still shows the
// code just read, so nothing else the client shows is dismissed. When the panel cannot be
// closed, "panelClosed" is false and "panelCloseFailure" says why; the code read stands.
void closeOpenedPanel(DetailsRun& run, const std::string& meetingCode) {
  nlohmann::ordered_json& d = run.diagnostics;
  d["panelCloseRequested"] = false;
  const auto notClosed = [&](std::string_view reason) {
    d["panelClosed"] = false;
    d["panelCloseFailure"] = reason;
  };

  bool lookupComplete = false;
  const AxElement panel = copyCurrentDetailsPanel(run, lookupComplete);
  if (!lookupComplete) return notClosed("panel-unverified");
  if (!panel) {
    d["panelClosed"] = true;  // gone already
    return;
  }
  bool codeComplete = false;
  const std::optional<std::string> code = copyMeetingCodeFromDetailsPanel(panel, &codeComplete);
  if (!codeComplete || code != meetingCode) return notClosed("panel-changed");
  if (!bringClientForward(run)) return notClosed("activation-failed");
  if (!postShortcutToProcess(kVirtualKeyEscape, kNoModifiers, run.client.pid).delivered())
    return notClosed("key-not-sent");
  d["panelCloseRequested"] = true;
  const bool closed = waitForNativeCondition(kPanelCloseWaitMs, kPanelClosePollMs, [&] {
    bool complete = false;
    const AxElement still = copyCurrentDetailsPanel(run, complete);
    return complete && !still;
  });
  if (closed) d["panelClosed"] = true;
  else notClosed("panel-still-open");
}

}  // namespace

void readTencentMeetingDetailsIdentity(const ShareStepCall& call, StepResult& result) {
  const AxElement& application = call.application;
  const RunningApplication& client = *call.client;
  StepDiagnostics diagnostics(result, "identityReadDiagnostics");
  nlohmann::ordered_json& d = *diagnostics;
  d["openedByThisCall"] = false;
  d["panelOpened"] = false;
  d["phase"] = "locating-main-window";
  DetailsRun run{application, client, result, d, {}};

  const AxElement revealed = copyOrRevealTencentMeetingWindow(application, client, true, &d);
  bool windowComplete = false;
  const AxElement verified =
      revealed ? copyUniqueMeetingDetailsMainWindow(application, &windowComplete) : AxElement{};
  if (!revealed || !windowComplete || !verified || !(verified == revealed)) {
    fail(run, kMainWindowUnavailable);
    return;
  }
  run.mainWindow = revealed;

  bool complete = false;
  bool partial = false;
  AxElement panel =
      copyTencentMeetingDetailsPanelFromApplication(application, run.mainWindow, &complete, &partial);
  if (complete && partial) {
    d["phase"] = "waiting-for-existing-panel";
    panel = waitForTencentMeetingDetailsPanel(application, run.mainWindow, complete);
    if (!panel) {
      // Nothing was clicked, so there is nothing to close either.
      fail(run, kPanelIncomplete);
      return;
    }
  } else if (!complete) {
    fail(run, kPanelUnverified);
    return;
  } else if (!panel) {
    if (!(panel = openDetailsPanel(run))) return;
    complete = true;
  }

  const bool openedByThisCall = d["openedByThisCall"].get<bool>();
  std::optional<std::string> code;
  bool codeComplete = false;
  if (panel && complete && !nativeWorkStopped()) {
    d["panelOpened"] = true;
    code = copyMeetingCodeFromDetailsPanel(panel, &codeComplete);
  }
  if (!codeComplete || !code) {
    fail(run, kMeetingCodeUnreadable);
    return;
  }
  result["success"] = true;
  result["meetingCode"] = *code;
  result["identitySource"] = kIdentitySource;
  d["phase"] = "complete";
  if (!openedByThisCall) d["panelRetained"] = true;

  if (openedByThisCall && !nativeWorkStopped()) closeOpenedPanel(run, *code);
}
