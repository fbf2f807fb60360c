#include "meeting/state/meeting_identity.h"

#include <cmath>
#include <set>
#include <vector>

#include "frame/access.h"
#include "frame/search.h"
#include "meeting/common/meeting_code.h"
#include "meeting/state/meeting_details_panel.h"
#include "meeting/state/meeting_join_dialog.h"
#include "meeting/common/meeting_walk.h"
#include "platform/desktop_api.h"
#include "platform/text_api.h"

namespace {

// These fragments are compared with lower-cased identifiers, so new entries must be written in
// lower case.
constexpr std::string_view kFallbackSkippedFragments[] = {
    "wemeet://page/home", "wemeet://page/inmeeting/window_share", "chat"};
constexpr std::string_view kFallbackInMeetingFragments[] = {
    "wemeet://page/inmeeting", "inmeetinglayoutcontainer", "meetingmaincontainer"};
constexpr std::string_view kFallbackCodeTextFragments[] = {"meeting_code", "meeting_number"};

template <std::size_t N>
bool containsAnyOf(std::string_view text, const std::string_view (&fragments)[N]) {
  for (std::string_view fragment : fragments)
    if (text.find(fragment) != std::string_view::npos) return true;
  return false;
}

bool readFiniteFrame(const AxElement& element, AxRect& frame) {
  return copyElementFrame(element, frame.origin, frame.size) && std::isfinite(frame.origin.x) &&
         std::isfinite(frame.origin.y) && std::isfinite(frame.size.width) &&
         std::isfinite(frame.size.height) && frame.size.width > 0 && frame.size.height > 0;
}

bool withinTolerance(double a, double b) { return std::fabs(a - b) <= kSessionWindowFrameTolerance; }

// A text attribute: its text, "" when the element lacks it or answers with no text; a read that
// failed otherwise clears `complete`.
// Not readElementTexts: a null or non-text value here is no text, not an incomplete read.
std::string readText(const AxElement& element, std::string_view attribute, bool& complete) {
  AxValue value;
  const AXError error = readAxAttribute(element, attribute, value);
  if (error != kAXErrorSuccess && !isAbsentAttribute(error)) complete = false;
  if (const std::string* text = value.text()) return *text;
  // An attribute can answer with a number instead of text; it is turned into text so that a code
  // held that way is not lost.
  if (value.isNumber()) return axNumberText(value);
  return {};
}

// The codes that the in-meeting windows show in their own code texts. A role or identifier
// that did not read could hide a chat area (whose codes are not this meeting's), so the answer
// then is nothing.
std::optional<std::string> copyMeetingCodeShownByWindows(const AxElement& application) {
  std::set<std::string> codes;
  bool allWalksComplete = true;
  bool readsComplete = true;
  for (const AxValue& entry : copyApplicationWindows(application)) {
    bool inMeetingWindow = false;
    // Codes are held back per window until its walk ends, because the element that marks the
    // window as in-meeting may come after the code text.
    std::set<std::string> windowCodes;
    allWalksComplete &= scanIdentityElements(elementOf(entry), [&](const AxElement& element) {
      AxValue roleValue;
      const std::string* role =
          readAxAttribute(element, "AXRole", roleValue) == kAXErrorSuccess ? roleValue.text() : nullptr;
      if (role == nullptr) {
        readsComplete = false;
        return false;
      }
      if (*role == "AXWebArea") return false;
      const std::string identifier = platform::lowercaseText(readText(element, "AXIdentifier", readsComplete));
      if (containsAnyOf(identifier, kFallbackSkippedFragments)) return false;
      if (containsAnyOf(identifier, kFallbackInMeetingFragments)) inMeetingWindow = true;
      if (*role == "AXStaticText" && containsAnyOf(identifier, kFallbackCodeTextFragments)) {
        for (const char* attribute : {"AXTitle", "AXValue", "AXDescription"})
          windowCodes.merge(meetingCodesInText(readText(element, attribute, readsComplete)));
      }
      return true;
    });
    if (inMeetingWindow) codes.merge(windowCodes);
  }
  // The same code in two windows counts once in the set; two different codes give no answer.
  if (!allWalksComplete || !readsComplete || codes.size() != 1) return std::nullopt;
  return *codes.begin();
}

}  // namespace

AxElement copyUniqueMeetingDetailsMainWindow(const AxElement& application, bool* complete) {
  // Starts as false so that the early return for an unreadable window list already reports an
  // incomplete look.
  if (complete) *complete = false;
  AxValue windows;
  const AxArray* list = readAxAttribute(application, "AXWindows", windows) == kAXErrorSuccess
                            ? windows.get<AxArray>()
                            : nullptr;
  if (list == nullptr) return {};
  bool allComplete = true;
  std::vector<AxElement> candidates;
  for (const AxValue& entry : *list) {
    const AxElement window = elementOf(entry);
    if (!window || !elementHasRole(window, "AXWindow")) {
      // An entry that cannot be identified as a window might be a second meeting window, so it
      // rules out a unique answer even if one candidate is found.
      allComplete = false;
      continue;
    }
    TencentMeetingScanState state;
    scanTencentMeetingElement(window, state, 0);
    if (state.incomplete) allComplete = false;
    // Without the in-meeting page, the share and end controls must both be present; one alone is
    // not enough. A joining screen or floating speaker window is ruled out whatever else it shows.
    if (!state.joiningScreen && !state.floatingSpeakerWindow &&
        (state.inMeetingPage || (state.shareControl && state.endMeetingControl)))
      candidates.push_back(window);
  }
  // Here complete means "exactly one", not just "everything was read": a full look that finds no
  // meeting window reports false as well.
  const bool unique = allComplete && candidates.size() == 1;
  if (complete) *complete = unique;
  return unique ? candidates.front() : AxElement{};
}

std::optional<std::string> copyTencentMeetingSessionId(const RunningApplication& client,
                                                       const AxElement& application) {
  // Without a launch date the session could not be told apart from a restart.
  if (!client.launchDate || !std::isfinite(*client.launchDate)) return std::nullopt;
  const AxElement mainWindow = copyUniqueMeetingDetailsMainWindow(application, nullptr);
  AxRect frame;
  if (!mainWindow || !readFiniteFrame(mainWindow, frame)) return std::nullopt;

  std::vector<std::int64_t> numbers;
  // The accessibility element supplies a frame but no window number, so the number is found by
  // looking for this process's layer 0 window with the same frame.
  for (const WindowServerWindow& window : platform::windowServerWindows()) {
    if (window.ownerPid != client.pid || !window.number || window.layer != 0 || !window.bounds)
      continue;
    const AxRect& bounds = *window.bounds;
    if (withinTolerance(bounds.origin.x, frame.origin.x) &&
        withinTolerance(bounds.origin.y, frame.origin.y) &&
        withinTolerance(bounds.size.width, frame.size.width) &&
        withinTolerance(bounds.size.height, frame.size.height))
      numbers.push_back(*window.number);
  }
  // Two windows of the client lying on the same frame cannot be told apart, so no id is given.
  if (numbers.size() != 1) return std::nullopt;
  // Whole microseconds give the id a plain integer part: launch date 1000.25 becomes 1000250000,
  // and with pid 42 and window 7 the id is "42:1000250000:7".
  const long long launchMicroseconds = std::llround(*client.launchDate * 1000000.0);
  return std::to_string(client.pid) + ":" + std::to_string(launchMicroseconds) + ":" +
         std::to_string(numbers.front());
}

std::optional<std::string> copyActualTencentMeetingCode(const AxElement& application) {
  bool mainComplete = false;
  if (const AxElement mainWindow = copyUniqueMeetingDetailsMainWindow(application, &mainComplete)) {
    bool panelComplete = false;
    bool partial = false;
    // Once a panel is found its answer is final: if its code cannot be read, the window texts are
    // not tried.
    if (const AxElement panel = copyTencentMeetingDetailsPanelFromApplication(
            application, mainWindow, &panelComplete, &partial))
      return panelComplete ? copyMeetingCodeFromDetailsPanel(panel) : std::nullopt;
    // Never guess from elsewhere while the panel is half drawn.
    if (partial) return std::nullopt;
  }
  // Reached when there is no unique main window, or when the look for the panel ended without one
  // and without a partial sighting.
  return copyMeetingCodeShownByWindows(application);
}

void addTencentMeetingIdentity(nlohmann::ordered_json& result, const RunningApplication& client,
                               const AxElement& application,
                               const TencentMeetingScanState& state, bool joined) {
  if (!joined && state.invalidMeetingCodePrompt && tencentMeetingJoinDialogReady(application)) {
    const AxElement field = copyUniqueTencentMeetingJoinDialogElement(
        application, kJoinDialogMeetingCodeFieldSuffix, "AXTextField");
    const std::string digits = digitsOnly(copyStringAttribute(field, "AXValue").value_or(""));
    // The failure is reported only while the field still holds a full code, so the message is
    // always tied to the code it concerns.
    if (isExactMeetingCode(digits))
      result["joinFailure"] = {{"code", kMeetingCodeInvalidCode},
                               {"message", kMeetingCodeInvalidMessage},
                               {"meetingCode", digits}};
  }
  // The two values are looked up independently, so a missing session id does not keep the code
  // from being read.
  if (joined) {
    setIfPresent(result, "meetingSessionId", copyTencentMeetingSessionId(client, application));
    setIfPresent(result, "meetingCode", copyActualTencentMeetingCode(application));
  }
}
