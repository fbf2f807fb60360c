// Workspace, screens, window server and process manager of the simulated desktop.
#include <unistd.h>

#include "platform/simulated/world.h"

namespace simulated {

namespace {

RunningApplication describe(const World& w, const Application& application) {
  RunningApplication info = application.info;
  info.active = w.frontmost == info.pid;
  return info;
}

// An activation request as the application answers it: true when it was accepted. An accepted
// request brings the application's windows to the front; reactions to the request follow it.
bool requestActivation(World& w, ProcessId pid) {
  Application* application = findApplication(w, pid);
  if (application == nullptr || application->info.terminated) return false;
  const Activation activation = application->activation;
  if (activation == Activation::Accept) {
    application->info.hidden = false;
    makeFrontmost(w, pid);
  }
  fireReactions(w, Occurrence{"activation", 0, {}, nullptr, nullptr, pid});
  return activation != Activation::Refuse;
}

template <class Result, class Body>
Result locked(std::string_view kind, Body&& body) {
  World& w = world();
  std::lock_guard lock(w.mutex);
  applyDueEffects(w);
  countCall(w, kind);
  return body(w);
}

}  // namespace

}  // namespace simulated

namespace platform {

using namespace simulated;

std::vector<RunningApplication> runningApplications() {
  return locked<std::vector<RunningApplication>>("runningApplications", [](World& w) {
    std::vector<RunningApplication> list;
    for (const Application& application : w.applications) list.push_back(describe(w, application));
    return list;
  });
}

std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(std::string_view bundleId) {
  return locked<std::vector<RunningApplication>>(
      "runningApplicationsWithBundleIdentifier", [&](World& w) {
        std::vector<RunningApplication> list;
        for (const Application& application : w.applications)
          if (application.info.bundleIdentifier == bundleId && !application.info.terminated)
            list.push_back(describe(w, application));
        return list;
      });
}

std::optional<RunningApplication> runningApplicationWithPid(ProcessId pid) {
  return locked<std::optional<RunningApplication>>(
      "runningApplicationWithPid", [&](World& w) -> std::optional<RunningApplication> {
        const Application* application = findApplication(w, pid);
        if (application == nullptr) return std::nullopt;
        return describe(w, *application);
      });
}

std::optional<RunningApplication> frontmostApplication() {
  return locked<std::optional<RunningApplication>>(
      "frontmostApplication", [](World& w) -> std::optional<RunningApplication> {
        const Application* application = w.frontmost ? findApplication(w, *w.frontmost) : nullptr;
        if (application == nullptr) return std::nullopt;
        return describe(w, *application);
      });
}

ProcessId currentProcessId() {
  return locked<ProcessId>("currentProcessId", [](World& w) {
    return w.ownPid.value_or(static_cast<ProcessId>(getpid()));
  });
}

bool unhideApplication(ProcessId pid) {
  return locked<bool>("unhideApplication", [&](World& w) {
    Application* application = findApplication(w, pid);
    if (application == nullptr || application->info.terminated) return false;
    application->info.hidden = false;
    return true;
  });
}

bool activateApplicationWithOptions(ProcessId pid, std::uint32_t) {
  return locked<bool>("activateApplicationWithOptions",
                      [&](World& w) { return requestActivation(w, pid); });
}

bool activateApplicationFromApplication(ProcessId pid, ProcessId, std::uint32_t) {
  return locked<bool>("activateApplicationFromApplication", [&](World& w) {
    // The method does not exist before macOS 14.
    return w.osMajorVersion >= 14 && requestActivation(w, pid);
  });
}

std::optional<std::string> urlForApplicationWithBundleIdentifier(std::string_view bundleId) {
  return locked<std::optional<std::string>>(
      "urlForApplicationWithBundleIdentifier", [&](World& w) -> std::optional<std::string> {
        for (const Bundle& bundle : w.bundles)
          if (bundle.bundleId == bundleId) return bundle.path;
        return std::nullopt;
      });
}

std::optional<std::string> bundleShortVersionString(std::string_view bundlePath) {
  return locked<std::optional<std::string>>(
      "bundleShortVersionString", [&](World& w) -> std::optional<std::string> {
        for (const Bundle& bundle : w.bundles)
          if (bundle.path == bundlePath) return bundle.shortVersion;
        return std::nullopt;
      });
}

std::vector<ScreenInfo> screens() {
  return locked<std::vector<ScreenInfo>>("screens", [](World& w) { return w.screens; });
}

std::vector<WindowServerWindow> windowServerWindows() {
  return locked<std::vector<WindowServerWindow>>("windowServerWindows",
                                                 [](World& w) { return w.windowServer; });
}

std::int32_t getProcessForPid(ProcessId pid, ProcessSerialNumber& psn) {
  return locked<std::int32_t>("getProcessForPid", [&](World& w) {
    const Application* application = findApplication(w, pid);
    if (application == nullptr || application->info.terminated) return -600;  // procNotFound
    psn = ProcessSerialNumber{0, static_cast<std::uint32_t>(pid)};
    return 0;
  });
}

std::int32_t setFrontProcessWithOptions(const ProcessSerialNumber& psn, std::uint32_t) {
  return locked<std::int32_t>("setFrontProcessWithOptions", [&](World& w) {
    return requestActivation(w, static_cast<ProcessId>(psn.lowLongOfPSN)) ? 0 : -600;
  });
}

int operatingSystemMajorVersion() {
  return locked<int>("operatingSystemMajorVersion", [](World& w) { return w.osMajorVersion; });
}

}  // namespace platform
