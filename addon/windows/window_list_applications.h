// Application records of one window listing: every running application that is not
// terminated, in the system's order, with the key that ties window references to this
// instance of the application.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop_api.h"

struct WindowListApplication {
  ProcessId processId = 0;
  std::string applicationKey;  // "<pid>:<launch key>"
  bool hidden = false;
  bool active = false;
  std::optional<std::string> appId;
  std::optional<std::string> appName;
  std::optional<std::string> executablePath;
  std::optional<std::string> processName;
};

// Stops early (returning what it has) when the operation stops.
std::vector<WindowListApplication> copyWindowListApplications();

WindowListApplication windowListApplication(const RunningApplication& application);

// The launch date as "%.6f" seconds since 1970; a fresh UUID when the application has none.
std::string windowListLaunchKey(const RunningApplication& application);

// NSString lastPathComponent of a POSIX path.
std::string lastPathComponent(std::string_view path);

// The application's keys of a window entry: "processId", then "appId", "appName",
// "processName", "executablePath" when present.
void copyApplicationKeys(const WindowListApplication& application, nlohmann::ordered_json& entry);
