// Running applications, the workspace, screens, the window server's window list and the
// system version: one function per AppKit / CoreGraphics call. Bringing an application to the
// front is in activation_api.h.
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

// NSProcessInfo operatingSystemVersion.majorVersion.
int operatingSystemMajorVersion();

}  // namespace platform
