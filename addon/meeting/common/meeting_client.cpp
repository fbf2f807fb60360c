#include "meeting/common/meeting_client.h"

#include <algorithm>
#include <chrono>

#include "frame/access.h"
#include "frame/budget.h"
#include "frame/search.h"

std::optional<RunningApplication> copyTencentMeetingApplication() {
  std::vector<RunningApplication> running =
      platform::runningApplicationsWithBundleIdentifier(kTencentMeetingBundleId);
  if (running.empty()) return std::nullopt;
  return running.front();
}

AxElement copyReadableTencentMeetingApplication(ProcessId pid, nlohmann::ordered_json& result) {
  BudgetRestore nested(kReadableApplicationBudgetMs);
  const auto start = NativeClock::now();
  const auto elapsedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(NativeClock::now() - start)
        .count();
  };

  nlohmann::ordered_json diagnostics = {
      {"attribute", "AXRole"}, {"pid", pid}, {"attempts", 0}, {"recovered", false}};
  result["stateReadDiagnostics"] = diagnostics;
  AXError error = kAXErrorCannotComplete;
  for (int attempt = 1; attempt <= kReadableApplicationAttempts && !nativeWorkStopped();
       ++attempt) {
    AxElement application = createAxApplicationElement(pid);
    AxValue role;
    std::string_view stage;
    error = readAxAttribute(application, "AXRole", role, &stage);
    if (error == kAXErrorSuccess && role != AxValue("AXApplication")) {
      error = kAXErrorFailure;
      stage = "validate-root-role";
    }
    diagnostics["attempts"] = attempt;
    diagnostics["stage"] = stage.empty() ? kAxStageCopyAttribute : stage;
    diagnostics["lastError"] = error;
    diagnostics["elapsedMs"] = elapsedMs();
    if (error == kAXErrorSuccess && nativeWorkStopped()) {
      error = kAXErrorCannotComplete;
      stage = kAxStageExecutionStopped;
      diagnostics["lastError"] = error;
      diagnostics["stage"] = stage;
    }
    if (error == kAXErrorSuccess) {
      diagnostics["recovered"] = attempt > 1;
      result["stateReadDiagnostics"] = diagnostics;
      return application;
    }
    if (!diagnostics.contains("firstError")) diagnostics["firstError"] = error;
    const bool retry = error == kAXErrorCannotComplete && stage == kAxStageCopyAttribute &&
                       attempt < kReadableApplicationAttempts && !nativeWorkStopped();
    if (!retry) break;
    waitForNativeDelay(kReadableApplicationRetryDelayUs);
  }
  if (nativeWorkStopped()) diagnostics["stage"] = kAxStageExecutionStopped;
  diagnostics["elapsedMs"] = elapsedMs();
  result["stateReadDiagnostics"] = diagnostics;
  result["accessibilityError"] = error;
  return {};
}

std::vector<std::string> copyApplicationWindowTitles(const AxElement& application) {
  std::vector<std::string> titles;
  for (const AxValue& entry : copyApplicationWindows(application)) {
    std::optional<std::string> title = copyStringAttribute(elementOf(entry), "AXTitle");
    if (title && !title->empty() && std::find(titles.begin(), titles.end(), *title) == titles.end())
      titles.push_back(std::move(*title));
  }
  return titles;
}
