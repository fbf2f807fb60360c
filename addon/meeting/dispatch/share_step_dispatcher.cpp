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
#include "meeting/share/computer_audio.h"
#include "meeting/details/meeting_details_reader.h"
#include "meeting/common/meeting_client.h"
#include "meeting/share/computer_audio_share.h"
#include "meeting/share/share_picker.h"
#include "meeting/share/share_picker_trigger.h"
#include "meeting/common/step_result.h"
#include "meeting/share/share_target_steps.h"

namespace {

// A step that builds and returns its own result object.
using OwnResultStep = StepResult (*)(const AxElement& application, const RunningApplication& client,
                                     const std::string& argument);
// A step that writes into the dispatcher's result object (which carries "stateReadDiagnostics").
using SharedResultStep = void (*)(const AxElement& application, const RunningApplication& client,
                                  const std::string& argument, StepResult& result);

struct ClientStep {
  std::string_view name;
  OwnResultStep ownResult;
  SharedResultStep sharedResult;
};

// The client steps, in the order in which the name is compared (after the browser steps).
constexpr ClientStep kClientSteps[] = {
    {"join-from-client",
     [](const AxElement& application, const RunningApplication& client, const std::string& argument) {
       return triggerTencentMeetingJoinFromClient(application, client, argument);
     },
     nullptr},
    {"open-client-join-dialog",
     [](const AxElement& application, const RunningApplication& client, const std::string&) {
       return triggerTencentMeetingOpenJoinDialog(application, client);
     },
     nullptr},
    {"join-by-code-from-client",
     [](const AxElement& application, const RunningApplication& client, const std::string& argument) {
       return triggerTencentMeetingJoinByCode(application, client, argument);
     },
     nullptr},
    {"read-meeting-identity", nullptr,
     [](const AxElement& application, const RunningApplication& client, const std::string&,
        StepResult& result) { readTencentMeetingDetailsIdentity(application, client, result); }},
    {"connect-meeting-computer-audio", nullptr,
     [](const AxElement& application, const RunningApplication&, const std::string&,
        StepResult& result) { connectTencentMeetingComputerAudio(application, result); }},
    {"open-share-picker", nullptr,
     [](const AxElement& application, const RunningApplication& client, const std::string&,
        StepResult& result) { openTencentMeetingSharePicker(application, client, result); }},
    {"select-target-window", nullptr,
     [](const AxElement& application, const RunningApplication& client, const std::string& argument,
        StepResult& result) { selectShareTargetWindow(application, client, argument, result); }},
    {"enable-computer-audio", nullptr,
     [](const AxElement& application, const RunningApplication&, const std::string&,
        StepResult& result) { enableTencentMeetingComputerAudio(application, result); }},
    {"confirm-share", nullptr,
     [](const AxElement& application, const RunningApplication& client, const std::string& argument,
        StepResult& result) { confirmShare(application, client, argument, result); }},
    {"verify-sharing", nullptr,
     [](const AxElement& application, const RunningApplication&, const std::string&,
        StepResult& result) { verifySharing(application, result); }},
};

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

  // The browser steps need no meeting client.
  if (name == "join-target-from-browser") return triggerTencentMeetingJoinTargetFromBrowser(text);
  if (name == "join-from-browser" || name == "join-from-safari")
    return triggerTencentMeetingJoinFromBrowser(name);
  if (name == "confirm-browser-prompt") return confirmExistingTencentMeetingBrowserPrompt(text);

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

  for (const ClientStep& clientStep : kClientSteps) {
    if (clientStep.name != name) continue;
    if (clientStep.ownResult) return clientStep.ownResult(application, *client, text);
    clientStep.sharedResult(application, *client, text, result);
    return result;
  }
  setStepFailure(result, "UNKNOWN_SHARE_STEP", "未知的腾讯会议共享步骤");
  return result;
}
