// NSWorkspace and NSRunningApplication (AppKit): the running applications, the frontmost one,
// and the unhide and activation requests. Functions that take a process id look the
// application up first (runningApplicationWithProcessIdentifier:); no application, no call.
#include "platform/macos/conversion.h"

namespace {

RunningApplication describe(NSRunningApplication* application) {
  RunningApplication info;
  info.pid = application.processIdentifier;
  info.bundleIdentifier = macos::optionalString(application.bundleIdentifier);
  info.localizedName = macos::optionalString(application.localizedName);
  info.executablePath = macos::optionalString(application.executableURL.path);
  info.bundlePath = macos::optionalString(application.bundleURL.path);
  if (NSDate* launched = application.launchDate) info.launchDate = launched.timeIntervalSince1970;
  info.hidden = application.hidden;
  info.terminated = application.terminated;
  info.active = application.active;
  return info;
}

std::vector<RunningApplication> describeAll(NSArray* applications) {
  std::vector<RunningApplication> list;
  for (NSRunningApplication* application in applications) list.push_back(describe(application));
  return list;
}

NSRunningApplication* applicationWithPid(ProcessId pid) {
  return [NSRunningApplication runningApplicationWithProcessIdentifier:pid];
}

}  // namespace

std::vector<RunningApplication> platform::runningApplications() {
  @autoreleasepool {
    return describeAll([[NSWorkspace sharedWorkspace] runningApplications]);
  }
}

std::vector<RunningApplication> platform::runningApplicationsWithBundleIdentifier(
    std::string_view bundleId) {
  @autoreleasepool {
    NSString* identifier = macos::nsString(bundleId);
    if (identifier == nil) return {};
    return describeAll([NSRunningApplication runningApplicationsWithBundleIdentifier:identifier]);
  }
}

std::optional<RunningApplication> platform::runningApplicationWithPid(ProcessId pid) {
  @autoreleasepool {
    NSRunningApplication* application = applicationWithPid(pid);
    if (application == nil) return std::nullopt;
    return describe(application);
  }
}

std::optional<RunningApplication> platform::frontmostApplication() {
  @autoreleasepool {
    NSRunningApplication* application = [[NSWorkspace sharedWorkspace] frontmostApplication];
    if (application == nil) return std::nullopt;
    return describe(application);
  }
}

ProcessId platform::currentProcessId() {
  @autoreleasepool {
    return [[NSRunningApplication currentApplication] processIdentifier];
  }
}

bool platform::unhideApplication(ProcessId pid) {
  @autoreleasepool {
    NSRunningApplication* application = applicationWithPid(pid);
    return application != nil && [application unhide];
  }
}

bool platform::activateApplicationWithOptions(ProcessId pid, std::uint32_t options) {
  @autoreleasepool {
    NSRunningApplication* application = applicationWithPid(pid);
    return application != nil &&
           [application activateWithOptions:static_cast<NSApplicationActivationOptions>(options)];
  }
}

bool platform::activateApplicationFromApplication(ProcessId pid, ProcessId fromPid,
                                                  std::uint32_t options) {
  @autoreleasepool {
    // Only macOS 14 and later have the method; it is sent through the runtime so that the
    // module also builds with older SDKs and loads on older systems.
    SEL selector = @selector(activateFromApplication:options:);
    NSRunningApplication* application = applicationWithPid(pid);
    // Our own process by currentApplication, which always answers: runningApplicationWithProcessIdentifier:
    // answers nil for a process that is no application known to the system (node or a test host
    // run from a shell).
    NSRunningApplication* current = [NSRunningApplication currentApplication];
    NSRunningApplication* from = fromPid == current.processIdentifier ? current : applicationWithPid(fromPid);
    if (application == nil || from == nil || ![application respondsToSelector:selector]) return false;
    using ActivateFrom = BOOL (*)(id, SEL, NSRunningApplication*, NSApplicationActivationOptions);
    auto activate = reinterpret_cast<ActivateFrom>([application methodForSelector:selector]);
    return activate(application, selector, from, static_cast<NSApplicationActivationOptions>(options));
  }
}
