#include "windows/window_listing.h"

#include <cmath>
#include <set>

#include "frame/access.h"
#include "frame/budget.h"
#include "windows/window_registry.h"
#include "windows/window_server.h"

namespace {

using Json = nlohmann::ordered_json;

// What the listing reads of each window, in one round trip.
constexpr std::string_view kWindowAttributes[] = {
    "AXRole", "AXTitle", "AXSubrole", "AXEnabled", "AXMinimized", "AXPosition", "AXSize"};

Json emptyWindowList() { return Json{{"windows", Json::array()}}; }

Json boundsDictionary(const AxRect& frame) {
  return Json{{"x", frame.origin.x}, {"y", frame.origin.y}, {"width", frame.size.width},
              {"height", frame.size.height}};
}

std::optional<AxRect> accessibilityWindowBounds(const AxElement& window) {
  AxPoint origin;
  AxSize size;
  if (!copyElementFrame(window, origin, size)) return std::nullopt;
  const bool finite = std::isfinite(origin.x) && std::isfinite(origin.y) &&
                      std::isfinite(size.width) && std::isfinite(size.height);
  if (!finite || size.width < 0 || size.height < 0) return std::nullopt;
  return AxRect{origin, size};
}

// Applications whose windows cannot be read are left to the window-server pass, and their
// references are kept.
void listAccessibilityWindows(const WindowListApplication& application,
                              const WindowListOptions& options,
                              const std::vector<WindowServerWindow>& serverWindows,
                              std::set<std::int64_t>& claimed, WindowListingClaims& claims,
                              Json& windows) {
  const AxElement applicationElement = createAxApplicationElement(application.processId);
  AxValue windowsValue;
  if (readAxAttribute(applicationElement, "AXWindows", windowsValue) != kAXErrorSuccess) return;
  const AxArray* accessibilityWindows = windowsValue.get<AxArray>();
  if (accessibilityWindows == nullptr) return;
  claims.accessibilityWindows = accessibilityWindows;

  std::optional<AxElement> focusedWindow;
  if (application.active) {
    AxElement focused = copyElementAttribute(applicationElement, "AXFocusedWindow");
    if (focused) focusedWindow = focused;
  }

  std::set<std::int64_t> liveNumbers;
  for (const WindowServerWindow& window : serverWindows)
    if (window.number && window.ownerPid == application.processId) liveNumbers.insert(*window.number);

  for (const AxValue& item : *accessibilityWindows) {
    if (nativeWorkStopped()) break;
    const AxElement* window = item.get<AxElement>();
    if (window == nullptr || !*window) continue;
    std::optional<std::string> role, title, subrole;
    std::optional<bool> enabled, minimized;
    std::optional<AxRect> bounds;
    {
      const AxBatchScope batch(*window, kWindowAttributes);
      role = copyStringAttribute(*window, "AXRole");
      if (role && !role->empty() && *role != "AXWindow") continue;
      title = copyStringAttribute(*window, "AXTitle");
      subrole = copyStringAttribute(*window, "AXSubrole");
      enabled = copyBooleanAttribute(*window, "AXEnabled");
      minimized = copyBooleanAttribute(*window, "AXMinimized");
      bounds = accessibilityWindowBounds(*window);
    }
    std::optional<bool> focused;
    if (!application.active) focused = false;
    else if (focusedWindow) focused = *focusedWindow == *window;
    std::optional<bool> visible;
    if (application.hidden) visible = false;
    else if (minimized) visible = !*minimized;

    std::optional<std::int64_t> windowNumber;
    if (const WindowServerWindow* match = matchServerWindow(
            application.processId, title, bounds, serverWindows, claimed, options.includeToolWindows)) {
      windowNumber = match->number;
      claimed.insert(*match->number);
      visible = match->onScreen.value_or(false);
    }

    Json entry = Json::object();
    copyApplicationKeys(application, entry);
    setIfPresent(entry, "title", title);
    setIfPresent(entry, "role", role);
    setIfPresent(entry, "subrole", subrole);
    setIfPresent(entry, "focused", focused);
    setIfPresent(entry, "enabled", enabled);
    setIfPresent(entry, "minimized", minimized);
    setIfPresent(entry, "visible", visible);
    if (bounds) entry["bounds"] = boundsDictionary(*bounds);
    entry["windowId"] = registerWindowReference(application.applicationKey, application.appId,
                                                application.processId, *window, windowNumber, &claims);
    if (nativeWorkStopped()) break;
    windows.push_back(std::move(entry));
  }

  claims.accessibilityWindows = nullptr;
  if (!nativeWorkStopped())
    pruneWindowReferences(application.applicationKey, *accessibilityWindows, liveNumbers);
}

void listServerOnlyWindows(const std::vector<WindowListApplication>& applications,
                           const WindowListOptions& options,
                           const std::vector<WindowServerWindow>& serverWindows,
                           std::set<std::int64_t>& claimed, WindowListingClaims& claims,
                           Json& windows) {
  for (const WindowServerWindow& window : serverWindows) {
    if (nativeWorkStopped()) break;
    if (!window.number || !window.ownerPid || claimed.count(*window.number) ||
        !serverWindowLayerAllowed(window, options.includeToolWindows))
      continue;
    AxRect frame;
    if (!copyServerWindowFrame(window, frame) || !(frame.size.width > 0) || !(frame.size.height > 0))
      continue;
    const WindowListApplication* owner = nullptr;
    for (const WindowListApplication& application : applications) {
      if (application.processId == *window.ownerPid) {
        owner = &application;
        break;
      }
    }
    if (owner == nullptr || !matchesWindowListApplication(*owner, options)) continue;

    Json entry = Json::object();
    copyApplicationKeys(*owner, entry);
    entry["windowId"] = registerWindowReference(owner->applicationKey, owner->appId,
                                                *window.ownerPid, AxElement{}, window.number, &claims);
    setIfPresent(entry, "title", window.name);
    entry["bounds"] = boundsDictionary(frame);
    entry["visible"] = window.onScreen.value_or(false);
    if (!owner->active) entry["focused"] = false;
    claimed.insert(*window.number);
    windows.push_back(std::move(entry));
  }
}

}  // namespace

Json readWindowsFromApplications(const std::vector<WindowListApplication>& applications,
                                 const WindowListOptions& options,
                                 const std::vector<WindowServerWindow>& serverWindows) {
  WindowListLock lock;
  if (!lock.held || nativeWorkStopped()) return emptyWindowList();

  // Keys of applications that quit or relaunched (a relaunch has a new launch date).
  std::set<std::string> liveKeys;
  for (const WindowListApplication& application : applications) liveKeys.insert(application.applicationKey);
  std::erase_if(windowReferences(), [&](const auto& entry) { return !liveKeys.count(entry.first); });

  Json windows = Json::array();
  std::set<std::int64_t> claimed;
  WindowListingClaims claims;
  for (const WindowListApplication& application : applications) {
    if (nativeWorkStopped()) break;
    if (!matchesWindowListApplication(application, options)) continue;
    listAccessibilityWindows(application, options, serverWindows, claimed, claims, windows);
  }
  listServerOnlyWindows(applications, options, serverWindows, claimed, claims, windows);
  return Json{{"windows", std::move(windows)}};
}

Json listWindowsWork(const std::optional<std::string>& optionsText) {
  const WindowListOptions options = parseWindowListOptions(optionsText);
  const std::vector<WindowListApplication> applications = copyWindowListApplications();
  if (nativeWorkStopped()) return emptyWindowList();
  const std::vector<WindowServerWindow> serverWindows = copyWindowServerWindows();
  if (nativeWorkStopped()) return emptyWindowList();
  return readWindowsFromApplications(applications, options, serverWindows);
}
