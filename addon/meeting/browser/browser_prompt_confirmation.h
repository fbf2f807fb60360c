// Confirming the browser's open-app prompt: one press at most, only on a prompt bound to the
// target page, then waiting until the prompt went away or the client took over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ax_types.h"
#include "platform/desktop_api.h"

// The target page a prompt must belong to before anything is pressed.
struct PromptTarget {
  AxElement window;
  std::string link;
  std::string code;
};

// Waits up to 5 s for the prompt, presses its confirm button at most once and confirms that
// the prompt went away or the client took over. `handled` tells whether a prompt was seen,
// `method` how it was pressed; `diagnostics` receives the phases and observations. In
// existing-prompt mode a prompt that vanishes before the press never counts as confirmed.
bool confirmTencentMeetingOpenPrompt(const std::optional<RunningApplication>& browser,
                                     std::string_view browserId, bool& handled,
                                     std::string& method, nlohmann::ordered_json& diagnostics,
                                     bool existingPrompt,
                                     const std::optional<PromptTarget>& target = std::nullopt);
