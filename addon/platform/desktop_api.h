// Running applications, the workspace, screens, the window server's window list, the process
// manager and the system version: one function per AppKit / CoreGraphics / Carbon call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax_types.h"

// What the addon reads of one NSRunningApplication.
struct RunningApplication {
  ProcessId pid = 0;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> localizedName;
  std::optional<std::string> executablePath;  // executableURL.path
  std::optional<std::string> bundlePath;      // bundleURL.path
  std::optional<double> launchDate;           // seconds since 1970
  bool hidden = false;
  bool terminated = false;
  bool active = false;
};

// One NSScreen, in screen coordinates (origin bottom left of the primary screen, y upwards).
struct ScreenInfo {
  AxRect frame;
  AxRect visibleFrame;
};

// One entry of CGWindowListCopyWindowInfo; every key may be missing.
struct WindowServerWindow {
  std::optional<std::int64_t> number;      // kCGWindowNumber
  std::optional<ProcessId> ownerPid;       // kCGWindowOwnerPID
  std::optional<std::string> ownerName;    // kCGWindowOwnerName
  std::optional<std::int64_t> layer;       // kCGWindowLayer
  std::optional<std::string> name;         // kCGWindowName
  std::optional<AxRect> bounds;            // kCGWindowBounds, when CGRectMakeWithDictionaryRepresentation accepts it
  std::optional<bool> onScreen;            // kCGWindowIsOnscreen
  std::optional<double> alpha;             // kCGWindowAlpha
};

// A Carbon ProcessSerialNumber.
struct ProcessSerialNumber {
  std::uint32_t highLongOfPSN = 0;
  std::uint32_t lowLongOfPSN = 0;
};

namespace platform {

// NSWorkspace runningApplications, in the system's order.
std::vector<RunningApplication> runningApplications();

// NSRunningApplication runningApplicationsWithBundleIdentifier:.
std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(std::string_view bundleId);

// NSRunningApplication runningApplicationWithProcessIdentifier:.
std::optional<RunningApplication> runningApplicationWithPid(ProcessId pid);

// NSWorkspace frontmostApplication.
std::optional<RunningApplication> frontmostApplication();

// NSRunningApplication currentApplication's process id (the addon's own process).
ProcessId currentProcessId();

// -[NSRunningApplication unhide].
bool unhideApplication(ProcessId pid);

// -[NSRunningApplication activateWithOptions:].
bool activateApplicationWithOptions(ProcessId pid, std::uint32_t options);

// -[NSRunningApplication activateFromApplication:options:] (macOS 14 and later).
bool activateApplicationFromApplication(ProcessId pid, ProcessId fromPid, std::uint32_t options);

// NSWorkspace URLForApplicationWithBundleIdentifier:, as a path.
std::optional<std::string> urlForApplicationWithBundleIdentifier(std::string_view bundleId);

// The "CFBundleShortVersionString" of the bundle at a path, from its Info.plist as it is on
// the disk now (an application may have updated itself since the host started).
std::optional<std::string> bundleShortVersionString(std::string_view bundlePath);

// NSScreen screens; the first is the primary screen.
std::vector<ScreenInfo> screens();

// CGWindowListCopyWindowInfo(kCGWindowListExcludeDesktopElements, kCGNullWindowID), front to
// back; empty when the call returns nothing.
std::vector<WindowServerWindow> windowServerWindows();

// GetProcessForPID: an OSStatus (0 on success).
std::int32_t getProcessForPid(ProcessId pid, ProcessSerialNumber& psn);

// SetFrontProcessWithOptions: an OSStatus (0 on success).
std::int32_t setFrontProcessWithOptions(const ProcessSerialNumber& psn, std::uint32_t options);

// GetFrontProcess: an OSStatus (0 on success; procNotFound, -600, when no process is in front).
// Asked of the system on every call, so current on any thread; NSWorkspace's answers above
// change only when the host's main run loop turns.
std::int32_t getFrontProcess(ProcessSerialNumber& psn);

// GetProcessPID: an OSStatus (0 on success).
std::int32_t getProcessPid(const ProcessSerialNumber& psn, ProcessId& pid);

// NSProcessInfo operatingSystemVersion.majorVersion.
int operatingSystemMajorVersion();

}  // namespace platform
