// Workspace, screens, window server and process manager of the simulated desktop. The workspace
// may be stale (it no longer updates while the host's main run loop does not turn); the process
// manager always sees the desktop as it is.
#include <unistd.h>

#include "platform/simulated/world.h"

namespace simulated {

namespace {

RunningApplication describe(const World& w, const Application& application) {
  RunningApplication info = application.info;
  // The active flag is worked out from the frontmost pid each time, so whatever the stored record
  // holds is overwritten. With no frontmost application it is false for all.
  info.active = w.frontmost == info.pid;
  return info;
}

// What the workspace answers: the desktop now, or as it was when it stopped updating.
WorkspaceView workspaceView(const World& w) {
  return w.staleWorkspace ? *w.staleWorkspace : workspaceNow(w);
}

// An activation request as the application answers it: true when it was accepted. An accepted
// request brings the application's windows to the front; reactions to the request follow it.
bool requestActivation(World& w, ProcessId pid) {
  Application* application = findApplication(w, pid);
  if (application == nullptr || application->info.terminated) return false;
  // Read before the reactions run, so they cannot change the answer to this request.
  const Activation activation = application->activation;
  // Only Accept changes the desktop, but anything other than Refuse returns true. A caller can
  // therefore be told yes without the application coming forward.
  if (activation == Activation::Accept) {
    application->info.hidden = false;
    makeFrontmost(w, pid);
  }
  // Fires for a refused request as well; only a missing or terminated application returns before
  // this point.
  fireReactions(w, Occurrence{"activation", 0, {}, nullptr, nullptr, pid});
  return activation != Activation::Refuse;
}

// Runs the body of a platform call under the mutex, after applying due effects and counting the
// call. `Result` is named by the caller because a body's own type may differ from it. These calls
// are answered at once: they add no round trip and no call log entry.
template <class Result, class Body>
Result locked(std::string_view kind, Body&& body) {
  World& w = world();
  std::lock_guard lock(w.mutex);
  applyDueEffects(w);
  countCall(w, kind);
  return body(w);
}

}  // namespace

// Terminated applications stay in the list with their flag set, so callers that want running ones
// must filter.
WorkspaceView workspaceNow(const World& w) {
  WorkspaceView view;
  for (const Application& application : w.applications)
    view.applications.push_back(describe(w, application));
  view.frontmost = w.frontmost;
  return view;
}

}  // namespace simulated

namespace platform {

using namespace simulated;

std::vector<RunningApplication> runningApplications() {
  return locked<std::vector<RunningApplication>>(
      "runningApplications", [](World& w) { return workspaceView(w).applications; });
}

std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(std::string_view bundleId) {
  return locked<std::vector<RunningApplication>>(
      "runningApplicationsWithBundleIdentifier", [&](World& w) {
        std::vector<RunningApplication> list;
        // The loop keeps the temporary view alive, and its entries are copies, so they can be
        // moved out without touching the world. While the workspace is stale, an application that
        // has since quit can still be listed here.
        for (RunningApplication& application : workspaceView(w).applications)
          if (application.bundleIdentifier == bundleId && !application.terminated)
            list.push_back(std::move(application));
        return list;
      });
}

std::optional<RunningApplication> runningApplicationWithPid(ProcessId pid) {
  return locked<std::optional<RunningApplication>>(
      "runningApplicationWithPid", [&](World& w) -> std::optional<RunningApplication> {
        // Unlike the lookup by bundle identifier, this also returns a terminated application, so
        // the caller has to check the flag.
        for (RunningApplication& application : workspaceView(w).applications)
          if (application.pid == pid) return std::move(application);
        return std::nullopt;
      });
}

std::optional<RunningApplication> frontmostApplication() {
  return locked<std::optional<RunningApplication>>(
      "frontmostApplication", [](World& w) -> std::optional<RunningApplication> {
        // The frontmost pid and the list are taken from the same view, so a stale workspace gives
        // a consistent old answer. A pid that matches no entry gives nothing.
        WorkspaceView view = workspaceView(w);
        if (!view.frontmost) return std::nullopt;
        for (RunningApplication& application : view.applications)
          if (application.pid == *view.frontmost) return std::move(application);
        return std::nullopt;
      });
}

ProcessId currentProcessId() {
  return locked<ProcessId>("currentProcessId", [](World& w) {
    // A world may set its own pid for the host; otherwise the real process id is used.
    return w.ownPid.value_or(static_cast<ProcessId>(getpid()));
  });
}

bool unhideApplication(ProcessId pid) {
  return locked<bool>("unhideApplication", [&](World& w) {
    Application* application = findApplication(w, pid);
    if (application == nullptr || application->info.terminated) return false;
    // Only the hidden flag changes: the application does not come to the front and no reactions
    // fire. An application that was already visible also answers true.
    application->info.hidden = false;
    return true;
  });
}

// The options are ignored; the application's activation setting alone decides the outcome.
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
        // The first bundle with this identifier wins, so the order of the world's list matters
        // when there are duplicates.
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
  return locked<std::vector<WindowServerWindow>>("windowServerWindows", [](World& w) {
    // Works on a copy, so dropping the names affects only this answer. Without screen recording
    // permission the windows are still listed, just without names.
    std::vector<WindowServerWindow> windows = w.windowServer;
    if (!w.screenRecording)
      for (WindowServerWindow& window : windows) window.name.reset();
    return windows;
  });
}

std::int32_t getProcessForPid(ProcessId pid, ProcessSerialNumber& psn) {
  return locked<std::int32_t>("getProcessForPid", [&](World& w) {
    const Application* application = findApplication(w, pid);
    if (application == nullptr || application->info.terminated) return -600;  // procNotFound
    // The low half carries the pid, so pid 501 becomes {0, 501}. setFrontProcessWithOptions() and
    // getProcessPid() depend on this to get the pid back. On failure `psn` is not written.
    psn = ProcessSerialNumber{0, static_cast<std::uint32_t>(pid)};
    return 0;
  });
}

std::int32_t setFrontProcessWithOptions(const ProcessSerialNumber& psn, std::uint32_t) {
  return locked<std::int32_t>("setFrontProcessWithOptions", [&](World& w) {
    // A refusal and a missing process give the same error, so the caller cannot tell them apart by
    // the code.
    return requestActivation(w, static_cast<ProcessId>(psn.lowLongOfPSN)) ? 0 : -600;
  });
}

// The Process Manager sees the desktop as it is, whatever the workspace shows.
std::int32_t getFrontProcess(ProcessSerialNumber& psn) {
  return locked<std::int32_t>("getFrontProcess", [&](World& w) {
    // Reads the live frontmost pid and not the workspace view, so while the workspace is stale
    // this can differ from frontmostApplication().
    const Application* application = w.frontmost ? findApplication(w, *w.frontmost) : nullptr;
    if (application == nullptr || application->info.terminated) return -600;  // procNotFound
    psn = ProcessSerialNumber{0, static_cast<std::uint32_t>(application->info.pid)};
    return 0;
  });
}

std::int32_t getProcessPid(const ProcessSerialNumber& psn, ProcessId& pid) {
  return locked<std::int32_t>("getProcessPid", [&](World& w) {
    // Reverses getProcessForPid(), reading only the low half. The application is looked up again,
    // so a serial number obtained before it quit fails here and leaves `pid` unchanged.
    const Application* application = findApplication(w, static_cast<ProcessId>(psn.lowLongOfPSN));
    if (application == nullptr || application->info.terminated) return -600;
    pid = application->info.pid;
    return 0;
  });
}

int operatingSystemMajorVersion() {
  return locked<int>("operatingSystemMajorVersion", [](World& w) { return w.osMajorVersion; });
}

}  // namespace platform
