// listWindows: the windows of running applications from the accessibility interface and the
// window server, merged, each with a stable reference id from the registry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop_api.h"
#include "windows/window_list_applications.h"
#include "windows/window_list_options.h"

// {"windows": [...]}: accessibility-backed entries first (applications in system order,
// windows in "AXWindows" order), then window-server-only entries in the server's order.
nlohmann::ordered_json readWindowsFromApplications(
    const std::vector<WindowListApplication>& applications, const WindowListOptions& options,
    const std::vector<WindowServerWindow>& serverWindows);

// listWindows: {"windows": [...]}; throws std::invalid_argument for malformed options. Runs on
// a worker thread under the operation's budget.
nlohmann::ordered_json listWindowsWork(const std::optional<std::string>& optionsText);
