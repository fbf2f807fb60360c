// operateTencentMeetingShareStep: the entry point of every share step.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// One share step and its step result. Runs on a worker thread under the operation's budget; an
// absent string counts as an empty one.
nlohmann::ordered_json operateShareStep(const std::optional<std::string>& step,
                                        const std::optional<std::string>& argument);
