/*
 * Brings an application to the front by escalating requests and believes only what it then
 * observes. activateApplication tries a polite workspace request, a forced one and finally the
 * process manager, polling isFrontmostApplication after each accepted request. Focusing through
 * the accessibility system element is a separate route that callers choose themselves.
 */
#include "frame/application_activation.h"

#include <cstdint>

#include "frame/access.h"
#include "frame/budget.h"
#include "frame/front_process.h"
#include "frame/poll.h"
#include "platform/activation_api.h"
#include "platform/desktop_api.h"

namespace {

// NSApplicationActivateAllWindows, and with NSApplicationActivateIgnoringOtherApps.
constexpr std::uint32_t kActivateAllWindows = 1;
constexpr std::uint32_t kActivateAllWindowsIgnoringOtherApps = 3;
// kSetFrontProcessFrontWindowOnly | kSetFrontProcessCausedByUser.
constexpr std::uint32_t kFrontWindowOnlyCausedByUser = 3;
// activateFromApplication:options: exists from macOS 14 on.
constexpr int kActivateFromApplicationMajorVersion = 14;

// Numbers of polls, spaced by kActivationPollMicroseconds. When every request is accepted without
// effect, activateApplication goes through 30 + 50 + 100 = 180 of them.
constexpr int kAccessibilityFocusChecks = 50;
constexpr int kFirstRequestChecks = 30;
constexpr int kForcedRequestChecks = 50;
constexpr int kProcessManagerChecks = 100;

bool pollFrontmost(ProcessId pid, int checks) {
  return pollCondition(checks, kActivationPollMicroseconds,
                       [&] { return isFrontmostApplication(pid); });
}

}  // namespace

void unhideApplication(ProcessId pid) { platform::unhideApplication(pid); }

// With nothing in front the optional is empty and equals no pid, so the result is false.
bool isFrontmostApplication(ProcessId pid) { return frontmostProcessId() == pid; }

bool activateApplication(const std::optional<RunningApplication>& application) {
  if (!application || nativeWorkStopped()) return false;
  const ProcessId pid = application->pid;
  if (isFrontmostApplication(pid)) return true;

  platform::unhideApplication(pid);
  const bool accepted =
      platform::operatingSystemMajorVersion() >= kActivateFromApplicationMajorVersion
          ? platform::activateApplicationFromApplication(pid, platform::currentProcessId(),
                                                         kActivateAllWindows)
          : platform::activateApplicationWithOptions(pid, kActivateAllWindows);
  // Acceptance only means that the request was taken, so the front process is checked before
  // reporting success. A refused request skips the polling and moves on at once.
  if (accepted && pollFrontmost(pid, kFirstRequestChecks)) return true;

  // Polling may have ended because the operation stopped; a stopped operation must not force
  // itself in front of the user.
  if (nativeWorkStopped()) return false;
  if (platform::activateApplicationWithOptions(pid, kActivateAllWindowsIgnoringOtherApps) &&
      pollFrontmost(pid, kForcedRequestChecks))
    return true;

  if (activateApplicationViaProcessManager(application)) return true;
  // One last look catches an application that came forward after the final poll.
  return isFrontmostApplication(pid);
}

bool focusApplicationViaAccessibility(const AxElement& applicationElement,
                                      const std::optional<RunningApplication>& application) {
  if (!application) return false;
  const AxElement systemWide = createAxSystemWideElement();
  // The system-wide element makes this write wait for its turn, and a stop during that wait fails
  // it like any other error.
  if (setAxAttribute(systemWide, "AXFocusedApplication", AxValue(applicationElement)) !=
      kAXErrorSuccess)
    return false;
  return pollFrontmost(application->pid, kAccessibilityFocusChecks);
}

bool activateApplicationViaProcessManager(const std::optional<RunningApplication>& application) {
  if (!application || nativeWorkStopped()) return false;
  ProcessSerialNumber psn;
  // Both process manager calls return a status in which 0 is success.
  if (platform::getProcessForPid(application->pid, psn) != 0) return false;
  if (platform::setFrontProcessWithOptions(psn, kFrontWindowOnlyCausedByUser) != 0) return false;
  return pollFrontmost(application->pid, kProcessManagerChecks);
}
