// operateWindow: one verified action on a registered window. A success means the window was
// seen in the requested state afterwards, not merely that the request was sent.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// One verified window action on a registered window. Runs on a worker thread under the
// operation's budget; an absent string counts as an empty one.
nlohmann::ordered_json operateRegisteredWindow(const std::optional<std::string>& action,
                                               const std::optional<std::string>& windowId);
