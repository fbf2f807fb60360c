// INTERIM bodies (see browser_steps_interim.h): replaced when the browser join steps land.
#include "meeting/browser_steps_interim.h"

namespace {

StepResult notAvailable(std::string_view step) {
  StepResult result = newStepResult(step);
  setStepFailure(result, kStepNotAvailableCode, kStepNotAvailableMessage);
  return result;
}

}  // namespace

StepResult triggerTencentMeetingJoinTargetFromBrowser(const std::string&) {
  return notAvailable("join-target-from-browser");
}

StepResult triggerTencentMeetingJoinFromBrowser(const std::string& stepName) {
  return notAvailable(stepName.empty() ? std::string("join-from-browser") : stepName);
}

StepResult confirmExistingTencentMeetingBrowserPrompt(const std::string&) {
  return notAvailable("confirm-browser-prompt");
}
