/*
 * Walks the client's accessibility tree and turns the texts it meets into flags, from which the
 * joined test and the status word are then derived without further reads. One state and one
 * visited set are carried through the application element, its window list and its focused window,
 * so an element reachable by several routes is counted once. Whatever could not be read, or was
 * cut off by a limit, sets incomplete, while the flags found so far stay. The home page test is a
 * separate and stricter walk that yields false as soon as one role or identifier was unreadable.
 */
#include "meeting/state/meeting_scan.h"

#include "frame/access.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "frame/text.h"
#include "meeting/common/meeting_walk.h"

namespace {

using Needles = std::span<const std::string_view>;

constexpr std::string_view kPageIdentifiers[] = {
    "wemeet://page/inmeeting", ".InMeeting", "InMeetingLayoutContainer", "MeetingMainContainer"};
constexpr std::string_view kFloatingSpeakerWindow[] = {
    "FloatSpeakingWnd", "FloatSpeakingMembersWidget", "float_mic_btn"};
// "静音" is contained in "解除静音", so either label sets the flag, which tells that the control is
// there and not whether the microphone is on.
constexpr std::string_view kAudioControl[] = {"静音", "解除静音", "开启音频"};
constexpr std::string_view kVideoControl[] = {"开启视频", "关闭视频"};
constexpr std::string_view kShareControl[] = {"共享屏幕"};
// One with an ASCII parenthesis, one with a full-width one.
constexpr std::string_view kMemberControl[] = {"成员(", "成员（", "管理成员"};
constexpr std::string_view kChatControl[] = {"聊天"};
constexpr std::string_view kEndMeetingControl[] = {"结束会议", "离开会议"};
constexpr std::string_view kSharingIndicator[] = {
    "结束共享", "停止共享", "暂停共享", "您正在共享", "共享中", "screen_share_tracker",
    "screen_share_float_container"};
// "选择共享屏幕" contains the share control's "共享屏幕", so that picker text also adds one to the control
// count.
constexpr std::string_view kSharePickerIdentifiers[] = {
    "wemeet://page/inmeeting/window_share", "选择共享内容", "选择共享屏幕", "开始共享",
    "同时共享电脑声音"};
constexpr std::string_view kJoiningScreen[] = {"正在进入会议"};
constexpr std::string_view kComputerAudioPromptIdentifiers[] = {
    "请选择会议音频的接入方式", "PstnInMeetingAudioConcentLocalWidget"};

// Pairs a flag with the texts that set it. The span only refers to its array, which therefore has
// to outlive the table, as the static arrays above do.
struct Signal {
  bool TencentMeetingScanState::*flag;
  Needles needles;
};

// The signal table, in the order the flags are tested.
const Signal kSignals[] = {
    {&TencentMeetingScanState::inMeetingPage, kPageIdentifiers},
    {&TencentMeetingScanState::floatingSpeakerWindow, kFloatingSpeakerWindow},
    {&TencentMeetingScanState::audioControl, kAudioControl},
    {&TencentMeetingScanState::videoControl, kVideoControl},
    {&TencentMeetingScanState::shareControl, kShareControl},
    {&TencentMeetingScanState::memberControl, kMemberControl},
    {&TencentMeetingScanState::chatControl, kChatControl},
    {&TencentMeetingScanState::endMeetingControl, kEndMeetingControl},
    {&TencentMeetingScanState::sharingIndicator, kSharingIndicator},
    {&TencentMeetingScanState::sharePickerOpen, kSharePickerIdentifiers},
    {&TencentMeetingScanState::joiningScreen, kJoiningScreen},
    {&TencentMeetingScanState::computerAudioPrompt, kComputerAudioPromptIdentifiers},
};

// Compared for equality, unlike the needles above, so a longer sentence that merely mentions it
// does not count.
constexpr std::string_view kInvalidMeetingCodeText = "会议号无效";

// copyTencentMeetingStateTextValues with completeness: an attribute the element lacks is no
// text; anything else that does not read as a string or number leaves the picture incomplete
// (an "AXValue" of another type is simply not text).
std::vector<std::string> copyTencentMeetingStateTextValues(const AxElement& element,
                                                           bool& complete) {
  ElementTexts read = readElementTexts(
      element, {"AXTitle", "AXValue", "AXDescription", "AXHelp", "AXIdentifier"}, true);
  // Only ever cleared here, so the caller has to start it as true.
  if (!read.complete) complete = false;
  return std::move(read.texts);
}

// The frame is read only after the role and the exact text have matched, which spares other
// elements that read. A prompt with zero width or height, or without a readable frame, is taken as
// not shown.
bool showsInvalidMeetingCodePrompt(const AxElement& element, std::string_view role,
                                   const std::vector<std::string>& texts) {
  if (role != "AXStaticText") return false;
  bool exact = false;
  for (const std::string& text : texts) exact = exact || text == kInvalidMeetingCodeText;
  AxPoint origin;
  AxSize size;
  return exact && copyElementFrame(element, origin, size) && size.width > 0 && size.height > 0;
}

// The element's own signals; false when its children are not to be scanned.
bool scanElementReads(const AxElement& element, TencentMeetingScanState& state) {
  // role points into roleValue, which therefore has to stay alive for as long as role is used.
  AxValue roleValue;
  const std::string* role = nullptr;
  if (readAxAttribute(element, "AXRole", roleValue) == kAXErrorSuccess)
    role = roleValue.get<std::string>();
  // Without a role the element cannot be told from a web area, so its subtree is left out and the
  // gap is recorded.
  if (role == nullptr) {
    state.incomplete = true;
    return false;
  }
  // Web content is left out without marking the scan incomplete, so its texts can neither set a
  // flag nor spoil the result.
  if (*role == "AXWebArea") return false;

  bool complete = true;
  const std::vector<std::string> texts = copyTencentMeetingStateTextValues(element, complete);
  // A partly read element still contributes the texts that were obtained, and its children are
  // still scanned.
  if (!complete) state.incomplete = true;
  for (const Signal& signal : kSignals)
    if (!(state.*signal.flag) && textValuesContainAny(texts, signal.needles))
      state.*signal.flag = true;
  if (!state.invalidMeetingCodePrompt && showsInvalidMeetingCodePrompt(element, *role, texts))
    state.invalidMeetingCodePrompt = true;

  return true;
}

void scanElement(const AxElement& element, TencentMeetingScanState& state, int depth,
                 ElementSet& visited) {
  // Elements are counted in the state, across all roots that share it, while depth starts again at
  // each root. Depth 22 is still scanned and 23 is not; once 1600 elements are counted, the next
  // call only sets incomplete. These tests come before the visited test, so at the limit even a
  // repeated element marks the scan incomplete.
  if (!element || nativeWorkStopped() || state.visitedCount >= kTencentMeetingScanElementLimit ||
      depth > kTencentMeetingScanDepthLimit) {
    state.incomplete = true;
    return;
  }
  // A repeat is no gap in the picture, so it leaves incomplete alone. This also ends any cycle in
  // the tree.
  if (!visited.insert(element).second) return;
  ++state.visitedCount;
  AxValue children;
  AXError error = kAXErrorCannotComplete;
  {
    // The batch covers this element's own reads and closes before the recursion, so it is not held
    // open while the descendants are read.
    const AxBatchScope batch(element, kAxElementReadAttributes);
    if (!scanElementReads(element, state)) return;
    error = readAxAttribute(element, "AXChildren", children);
  }
  // An element that lacks the attribute is a leaf, not a failed read.
  if (isAbsentAttribute(error)) return;
  const AxArray* list = error == kAXErrorSuccess ? children.get<AxArray>() : nullptr;
  if (list == nullptr) {
    state.incomplete = true;
    return;
  }
  // A bad entry records the gap, and its siblings are still scanned.
  for (const AxValue& entry : *list) {
    const AxElement* child = entry.get<AxElement>();
    if (child == nullptr || !*child) state.incomplete = true;
    else scanElement(*child, state, depth + 1, visited);
  }
}

}  // namespace

// The span refers to a static array, so callers may keep it. Handing it out lets window searches
// use the same needles as the scan.
std::span<const std::string_view> tencentMeetingPageIdentifiers() { return kPageIdentifiers; }
std::span<const std::string_view> tencentMeetingSharePickerIdentifiers() {
  return kSharePickerIdentifiers;
}
std::span<const std::string_view> tencentMeetingComputerAudioPromptIdentifiers() {
  return kComputerAudioPromptIdentifiers;
}

bool textValuesContainAny(const std::vector<std::string>& texts, Needles needles) {
  return findNeedleContained(texts, needles) != nullptr;
}

// Without a visited set, repeats are caught only within this subtree, so a caller with overlapping
// roots should pass one set to all calls. visitedCount keeps growing in the state either way, so
// reusing a state also uses up the element limit.
void scanTencentMeetingElement(const AxElement& element, TencentMeetingScanState& state,
                               int depth, ElementSet* visited) {
  ElementSet local;
  scanElement(element, state, depth, visited ? *visited : local);
}

void scanTencentMeetingApplication(const AxElement& application, bool active,
                                   TencentMeetingScanState& state, bool* homeOutput) {
  // Cleared first, so that each path on which the home page is not judged reports false.
  if (homeOutput) *homeOutput = false;
  const AxBatchScope batch(application, kApplicationScanAttributes);
  ElementSet visited;
  // A window met here as a child is scanned at depth 1 and then skipped as visited below, so the
  // window list only adds windows that this walk did not reach.
  scanElement(application, state, 0, visited);

  AxValue windows;
  const AxArray* list = readAxAttribute(application, "AXWindows", windows) == kAXErrorSuccess
                            ? windows.get<AxArray>()
                            : nullptr;
  if (list == nullptr) state.incomplete = true;
  else
    for (const AxValue& entry : *list) {
      const AxElement* window = entry.get<AxElement>();
      if (window == nullptr || !*window) state.incomplete = true;
      else scanElement(*window, state, 0, visited);
    }

  AxValue focused;
  const AXError error = readAxAttribute(application, "AXFocusedWindow", focused);
  const AxElement* window = error == kAXErrorSuccess ? focused.get<AxElement>() : nullptr;
  if (window != nullptr && *window) {
    scanElement(*window, state, 0, visited);
    // incomplete covers the whole application here: one unreadable element in another window also
    // keeps homeOutput false.
    if (homeOutput && active && !state.incomplete)
      *homeOutput = focusedWindowIsTencentMeetingHome(*window);
  } else if (!isAbsentAttribute(error)) {
    // A missing focused window is acceptable; a failed read, a null element or a value of another
    // type is a gap.
    state.incomplete = true;
  }
}

bool focusedWindowIsTencentMeetingHome(const AxElement& window) {
  // The walk's first element: its batch answers the role test as well.
  const AxBatchScope batch(window, kRoleAndIdentifierAttributes);
  if (!elementHasRole(window, "AXWindow")) return false;
  // Kept apart from the walk's own result. The visitor goes on after finding the home identifier,
  // so a read that fails later still vetoes it.
  bool visitorComplete = true;
  bool homeFound = false;
  const bool walked = scanIdentityElements(
      window,
      [&](const AxElement& element) {
        AxValue role;
        const std::string* roleText = readAxAttribute(element, "AXRole", role) == kAXErrorSuccess
                                          ? role.get<std::string>()
                                          : nullptr;
        if (roleText == nullptr) {
          visitorComplete = false;
          return false;
        }
        if (*roleText == "AXWebArea") return false;
        AxValue identifier;
        const AXError error = readAxAttribute(element, "AXIdentifier", identifier);
        if (error == kAXErrorSuccess) {
          // This search is case-sensitive, unlike the needle test, and an identifier that is not
          // text counts as unreadable.
          if (const std::string* text = identifier.text())
            homeFound = homeFound || text->find("wemeet://page/home") != std::string::npos;
          else visitorComplete = false;
        } else if (!isAbsentAttribute(error)) {
          visitorComplete = false;
        }
        return true;
      },
      nullptr, 0, nullptr, kRoleAndIdentifierAttributes);
  return walked && visitorComplete && homeFound;
}

// Whole titles are compared, so a title that only contains one of these names is not taken as
// sharing.
bool windowTitlesShowSharing(const std::vector<std::string>& titles) {
  for (const std::string& title : titles)
    if (title == "screen_share_tracker" || title == "screen_share_float_container") return true;
  return false;
}

// Each flag adds 0 or 1, so the count runs from 0 to 6.
int countTencentMeetingControlSignals(const TencentMeetingScanState& state) {
  return state.audioControl + state.videoControl + state.shareControl + state.memberControl +
         state.chatControl + state.endMeetingControl;
}

bool scanShowsTencentMeetingJoined(const TencentMeetingScanState& state) {
  if (state.computerAudioPrompt) return true;
  const int controls = countTencentMeetingControlSignals(state);
  const bool strong = state.inMeetingPage || state.floatingSpeakerWindow ||
                      state.sharingIndicator || state.endMeetingControl || controls >= 3;
  // The joining screen overrules only weak evidence. With inMeetingPage, audioControl and
  // videoControl set there are two controls, so the meeting is held back as not joined; a third
  // control lifts that.
  const bool heldBackByJoiningScreen = state.joiningScreen && !state.sharingIndicator &&
                                       !state.floatingSpeakerWindow &&
                                       !state.endMeetingControl && controls < 3;
  return strong && !heldBackByJoiningScreen;
}

// The order settles overlaps: sharing wins over the audio prompt, and "joining" is given only
// while the flags do not show a joined meeting. incomplete is not consulted, so a scan cut short
// before any signal also gives "waiting-for-join", and a caller that needs certainty has to check
// the flag itself.
std::string_view tencentMeetingStatusForScan(const TencentMeetingScanState& state) {
  const bool joined = scanShowsTencentMeetingJoined(state);
  if (state.sharingIndicator) return "sharing";
  if (state.computerAudioPrompt) return "in-meeting-awaiting-audio";
  if (state.joiningScreen && !joined) return "joining";
  if (joined) return "in-meeting";
  return "waiting-for-join";
}
