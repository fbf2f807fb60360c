/*
 * Builds the JSON description of the meeting client, going from installation and process to window
 * titles, screen flags and the meeting's identity. It returns early with a shorter object when no
 * client process is found or its accessibility element cannot be obtained. Otherwise one batch on
 * the application element serves both the titles and the tree scan, and the resulting flags give
 * the joined verdict, the signal words and the status.
 */
#include "meeting/state/meeting_state.h"

#include "frame/access.h"
#include "frame/front_process.h"
#include "meeting/common/meeting_client.h"
#include "meeting/state/meeting_identity.h"
#include "meeting/state/meeting_scan.h"
#include "platform/desktop_api.h"

// The share picker, the invalid-code prompt and the incomplete flag have no word here, so an empty
// list does not mean that the scan raised nothing.
std::vector<std::string> tencentMeetingSignals(const TencentMeetingScanState& state,
                                               bool homePageOpen) {
  const std::pair<bool, const char*> words[] = {
      {state.inMeetingPage, "wemeet://page/inmeeting"},
      {state.floatingSpeakerWindow, "float-speaking-window"},
      {state.audioControl, "audio-control"},
      {state.videoControl, "video-control"},
      {state.shareControl, "share-control"},
      {state.memberControl, "member-control"},
      {state.chatControl, "chat-control"},
      {state.endMeetingControl, "end-meeting-control"},
      {state.sharingIndicator, "screen-share-tracker"},
      {state.joiningScreen, "joining-screen"},
      {state.computerAudioPrompt, "computer-audio-prompt"},
      {homePageOpen, "home-screen"},
  };
  std::vector<std::string> signals;
  for (const auto& [present, word] : words)
    if (present) signals.emplace_back(word);
  return signals;
}

nlohmann::ordered_json inspectTencentMeeting() {
  nlohmann::ordered_json result;
  result["installed"] = platform::urlForApplicationWithBundleIdentifier(kTencentMeetingBundleId)
                            .has_value();
  const std::optional<RunningApplication> client = copyTencentMeetingApplication();
  result["processFound"] = client.has_value();
  if (!client) {
    result["status"] = "not-running";
    result["inMeeting"] = false;
    result["sharing"] = false;
    return result;
  }

  result["pid"] = client->pid;
  if (client->bundlePath) {
    const std::optional<std::string> version =
        platform::bundleShortVersionString(*client->bundlePath);
    if (version && !version->empty()) result["appVersion"] = *version;
  }

  const AxElement application = copyReadableTencentMeetingApplication(client->pid, result);
  if (!application) {
    result["status"] = "error";
    return result;
  }

  std::vector<std::string> titles;
  TencentMeetingScanState state;
  bool focusedHome = false;
  {
    // The window list the titles come from is the scan's.
    const AxBatchScope batch(application, kApplicationScanAttributes);
    titles = copyApplicationWindowTitles(application);
    scanTencentMeetingApplication(application, frontmostProcessId() == client->pid, state,
                                  &focusedHome);
  }
  // Must come before the joined verdict and the status, which both read this flag. A window titled
  // "screen_share_tracker" with no other signal thus gives inMeeting true and the status
  // "sharing".
  if (!state.sharingIndicator) state.sharingIndicator = windowTitlesShowSharing(titles);

  const bool joined = scanShowsTencentMeetingJoined(state);
  // The home page is reported only when nothing points to a meeting being joined or in progress,
  // even if the focused window shows it.
  const bool homePageOpen = focusedHome && !state.joiningScreen && !joined;
  result["windowTitles"] = titles;
  result["signals"] = tencentMeetingSignals(state, homePageOpen);
  result["inMeeting"] = joined;
  result["sharing"] = state.sharingIndicator;
  result["sharePickerOpen"] = state.sharePickerOpen;
  result["computerAudioPromptOpen"] = state.computerAudioPrompt;
  result["homePageOpen"] = homePageOpen;
  result["stateSnapshotComplete"] = !state.incomplete;
  result["status"] = tencentMeetingStatusForScan(state);

  addTencentMeetingIdentity(result, *client, application, state, joined);
  return result;
}
