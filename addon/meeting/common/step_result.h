// The step result that every share step answers with: {"step", "success", "error", "detail",
// "method", ...diagnostics}. Failures are resolved results, never exceptions or rejections.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "frame/verified_input.h"

using StepResult = nlohmann::ordered_json;

// {"step": step, "success": false}.
StepResult newStepResult(std::string_view step);

// "success" false and "error" {"code", "message"} (replacing an earlier error); a non-empty
// detail replaces "detail", an empty one keeps what is there. Other keys stay.
void setStepFailure(StepResult& result, std::string_view code, std::string_view message,
                    std::string_view detail = {});

// "success" true, "detail", and "method" when one is given and non-empty.
void setStepSuccess(StepResult& result, std::string_view detail,
                    std::optional<std::string_view> method = std::nullopt);

// "inputCheckDiagnostics": {"outcome", "failedCheck"?} of an input that was not plainly
// delivered (refused by a check, not sent, or sent with an answer that leaves its effect open).
void recordInputCheck(StepResult& result, const InputResult& input);
// The same for a refusal before any input was tried (an ambiguous or incomplete read).
void recordInputRefusal(StepResult& result, std::string_view failedCheck);

// A diagnostics object of a step result. Its key is placed in the result when the step starts
// keeping it, so the keys keep the order in which the step reached them; the object itself is
// built aside (adding keys to the result would move it) and written back when the scope ends.
struct StepDiagnostics {
  StepDiagnostics(StepResult& result, std::string key);
  ~StepDiagnostics();
  StepDiagnostics(const StepDiagnostics&) = delete;
  StepDiagnostics& operator=(const StepDiagnostics&) = delete;

  nlohmann::ordered_json& operator*() { return values; }
  nlohmann::ordered_json* operator->() { return &values; }
  nlohmann::ordered_json* get() { return &values; }

  StepResult& result;
  std::string key;
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
};
