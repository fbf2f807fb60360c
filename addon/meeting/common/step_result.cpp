#include "meeting/common/step_result.h"

#include <utility>

StepResult newStepResult(std::string_view step) {
  StepResult result = StepResult::object();
  result["step"] = step;
  result["success"] = false;
  return result;
}

void setStepFailure(StepResult& result, std::string_view code, std::string_view message,
                    std::string_view detail) {
  result["success"] = false;
  result["error"] = {{"code", code}, {"message", message}};
  if (!detail.empty()) result["detail"] = detail;
}

void setStepSuccess(StepResult& result, std::string_view detail,
                    std::optional<std::string_view> method) {
  result["success"] = true;
  result["detail"] = detail;
  if (method && !method->empty()) result["method"] = *method;
}

void recordInputCheck(StepResult& result, const InputResult& input) {
  if (input.delivered()) return;
  nlohmann::ordered_json check = {{"outcome", inputOutcomeWord(input.outcome)}};
  if (!input.failedCheck.empty()) check["failedCheck"] = input.failedCheck;
  result["inputCheckDiagnostics"] = std::move(check);
}

void recordInputRefusal(StepResult& result, std::string_view failedCheck) {
  recordInputCheck(result, InputResult{InputOutcome::Refused, {}, std::string(failedCheck)});
}

StepDiagnostics::StepDiagnostics(StepResult& result, std::string key)
    : result(result), key(std::move(key)) {
  this->result[this->key] = nlohmann::ordered_json::object();
}

StepDiagnostics::~StepDiagnostics() { result[key] = std::move(values); }
