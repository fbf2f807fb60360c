#include "windows/window_list_applications.h"

#include <cstdio>

#include "frame/access.h"
#include "frame/budget.h"
#include "frame/front_process.h"
#include "windows/uuid.h"

std::string windowListLaunchKey(const RunningApplication& application) {
  if (!application.launchDate) return randomUuidString();
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", *application.launchDate);
  return text;
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

WindowListApplication windowListApplication(const RunningApplication& application) {
  WindowListApplication record;
  record.processId = application.pid;
  record.applicationKey = std::to_string(application.pid) + ":" + windowListLaunchKey(application);
  record.hidden = application.hidden;
  record.appId = application.bundleIdentifier;
  record.appName = application.localizedName;
  record.executablePath = application.executablePath;
  if (application.executablePath) record.processName = lastPathComponent(*application.executablePath);
  return record;
}

std::vector<WindowListApplication> copyWindowListApplications() {
  std::vector<WindowListApplication> records;
  // Whether an application is in front is asked of the system, not of the workspace.
  const std::optional<ProcessId> frontmost = frontmostProcessId();
  for (const RunningApplication& application : platform::runningApplications()) {
    if (nativeWorkStopped()) break;
    if (application.terminated) continue;
    records.push_back(windowListApplication(application));
    records.back().active = frontmost == application.pid;
  }
  return records;
}

void copyApplicationKeys(const WindowListApplication& application, nlohmann::ordered_json& entry) {
  entry["processId"] = application.processId;
  setIfPresent(entry, "appId", application.appId);
  setIfPresent(entry, "appName", application.appName);
  setIfPresent(entry, "processName", application.processName);
  setIfPresent(entry, "executablePath", application.executablePath);
}
