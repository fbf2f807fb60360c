// Finding the running Tencent Meeting client and an application element that can be read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax_types.h"
#include "platform/desktop_api.h"

inline constexpr std::string_view kTencentMeetingBundleId = "com.tencent.meeting";

// Budget of the whole readable check, retries included.
inline constexpr std::int64_t kReadableApplicationBudgetMs = 1000;
inline constexpr int kReadableApplicationAttempts = 3;
inline constexpr std::int64_t kReadableApplicationRetryDelayUs = 200000;

// The first running instance, if any.
std::optional<RunningApplication> copyTencentMeetingApplication();

// The client's application element once its "AXRole" reads as "AXApplication": up to three
// attempts within a nested 1000 ms budget, 200 ms apart, retrying only a -25204 from the read
// itself (the client not answering yet). `result` receives "stateReadDiagnostics" and, on
// failure, "accessibilityError"; null then.
AxElement copyReadableTencentMeetingApplication(ProcessId pid, nlohmann::ordered_json& result);

// Distinct non-empty "AXTitle" values of the application's windows, in window order.
std::vector<std::string> copyApplicationWindowTitles(const AxElement& application);
