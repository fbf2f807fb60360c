// The work each asynchronous module function hands to the runner. They run on worker threads
// under the operation's budget and return the result dictionary; absent strings are treated
// like empty ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// getAccessibilityTree: tree snapshot of an application or a registered window.
nlohmann::ordered_json readAccessibilityTree(const std::optional<std::string>& bundleId,
                                             const std::optional<std::string>& windowId,
                                             std::int64_t maxDepth, std::int64_t maxNodes);

// listWindows: {"windows": [...]}; throws std::invalid_argument for malformed options.
nlohmann::ordered_json listWindowsWork(const std::optional<std::string>& optionsText);

// operateWindow: one verified window action on a registered window.
nlohmann::ordered_json operateRegisteredWindow(const std::optional<std::string>& action,
                                               const std::optional<std::string>& windowId);

// getTencentMeetingState: the meeting client's state.
nlohmann::ordered_json inspectTencentMeeting();

// operateTencentMeetingShareStep: one share step and its step result.
nlohmann::ordered_json operateShareStep(const std::optional<std::string>& step,
                                        const std::optional<std::string>& argument);
