// operateTencentMeetingShareStep: the entry point of every share step. Finds and checks the
// meeting client for the steps that need it, runs the step and answers with its step result;
// every outcome short of a timeout or cancellation is a resolved result.
#include "meeting/dispatch/share_step_dispatcher.h"

#include <string>
#include <string_view>

#include "frame/autorelease_scope.h"
#include "meeting/browser/browser_join.h"
#include "meeting/browser/browser_join_target.h"
#include "meeting/browser/browser_prompt_step.h"
#include "meeting/client_join/client_join_card.h"
#include "meeting/client_join/client_join_code.h"
#include "meeting/client_join/client_join_dialog.h"
#include "meeting/common/meeting_client.h"
#include "meeting/common/share_step.h"
#include "meeting/common/step_result.h"
#include "meeting/details/meeting_details_reader.h"
#include "meeting/share/computer_audio.h"
#include "meeting/share/computer_audio_share.h"
#include "meeting/share/share_picker.h"
#include "meeting/share/share_picker_trigger.h"
#include "meeting/share/share_target_steps.h"

namespace {

// What a step needs before it runs.
enum class ClientUse {
  None,              // the browser steps: no meeting client
  Client,            // the client; the step's result starts afresh
  ClientReadResult,  // the client; the result carries the client read ("stateReadDiagnostics")
};

struct ShareStepEntry {
  std::string_view name;
  ClientUse client;
  ShareStep run;
};

// Every share step, by the name the application asks for.
constexpr ShareStepEntry kShareSteps[] = {
    {"join-target-from-browser", ClientUse::None, triggerTencentMeetingJoinTargetFromBrowser},
    {"join-from-browser", ClientUse::None, triggerTencentMeetingJoinFromBrowser},
    {"join-from-safari", ClientUse::None, triggerTencentMeetingJoinFromBrowser},
    {"confirm-browser-prompt", ClientUse::None, confirmExistingTencentMeetingBrowserPrompt},
    {"join-from-client", ClientUse::Client, triggerTencentMeetingJoinFromClient},
    {"open-client-join-dialog", ClientUse::Client, triggerTencentMeetingOpenJoinDialog},
    {"join-by-code-from-client", ClientUse::Client, triggerTencentMeetingJoinByCode},
    {"read-meeting-identity", ClientUse::ClientReadResult, readTencentMeetingDetailsIdentity},
    {"connect-meeting-computer-audio", ClientUse::ClientReadResult, connectTencentMeetingComputerAudio},
    {"open-share-picker", ClientUse::ClientReadResult, openTencentMeetingSharePicker},
    {"select-target-window", ClientUse::ClientReadResult, selectShareTargetWindow},
    {"enable-computer-audio", ClientUse::ClientReadResult, enableTencentMeetingComputerAudio},
    {"confirm-share", ClientUse::ClientReadResult, confirmShare},
    {"verify-sharing", ClientUse::ClientReadResult, verifySharing},
};

const ShareStepEntry* findShareStep(std::string_view name) {
  for (const ShareStepEntry& entry : kShareSteps)
    if (entry.name == name) return &entry;
  return nullptr;
}

std::string accessibilityErrorText(const StepResult& result) {
  auto error = result.find("accessibilityError");
  return "AXError " + (error != result.end() ? error->dump() : std::string("-25204"));
}

}  // namespace

nlohmann::ordered_json operateShareStep(const std::optional<std::string>& step,
                                        const std::optional<std::string>& argument) {
  AutoreleaseScope pool;
  const std::string name = step.value_or("");
  const std::string text = argument.value_or("");
  StepResult result = newStepResult(name);
  if (name.empty()) {
    setStepFailure(result, "INVALID_SHARE_STEP", "共享步骤不能为空");
    return result;
  }

  // An unknown name is answered like a client step: the client is looked for first.
  const ShareStepEntry* entry = findShareStep(name);
  if (entry && entry->client == ClientUse::None) {
    entry->run(ShareStepCall{name, text, AxElement{}, nullptr}, result);
    return result;
  }

  const std::optional<RunningApplication> client = copyTencentMeetingApplication();
  if (!client) {
    setStepFailure(result, "APP_NOT_RUNNING", "腾讯会议当前未运行");
    return result;
  }
  const AxElement application = copyReadableTencentMeetingApplication(client->pid, result);
  if (!application) {
    setStepFailure(result, "ACCESSIBILITY_READ_FAILED", "无法读取腾讯会议节点，已停止后续操作",
                   accessibilityErrorText(result));
    return result;
  }
  if (!entry) {
    setStepFailure(result, "UNKNOWN_SHARE_STEP", "未知的腾讯会议共享步骤");
    return result;
  }
  if (entry->client == ClientUse::Client) result = newStepResult(name);
  entry->run(ShareStepCall{name, text, application, &*client}, result);
  return result;
}
