// The window reference registry `windowReferences`: listings fill it, tree snapshots and
// window operations look window ids up in it. It lives as long as the loaded module and is
// guarded by `windowListMutex`, which every user acquires through WindowListLock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax_types.h"

struct WindowReference {
  std::string windowId;  // "mac_" + upper-case UUID, never changed
  ProcessId processId = 0;
  std::optional<std::string> appId;
  AxElement element;  // null when only the window server knows the window
  std::optional<std::int64_t> windowNumber;
  std::optional<nlohmann::ordered_json> restoreBounds;  // frame saved by a maximize
};

// Application key ("<pid>:<launch key>") -> that application instance's references, in order.
using WindowReferenceRegistry = std::map<std::string, std::vector<WindowReference>>;

std::timed_mutex& windowListMutex();

// Only with windowListMutex held.
WindowReferenceRegistry& windowReferences();

// Holds windowListMutex while `held`. Acquired by repeated 10 ms timed attempts; gives up
// (held false) once the operation stops, so a blocked operation still honours its timeout
// and cancellation.
struct WindowListLock {
  WindowListLock();
  ~WindowListLock();
  WindowListLock(const WindowListLock&) = delete;
  WindowListLock& operator=(const WindowListLock&) = delete;

  bool held = false;
};

// What one listing has settled so far: the ids it handed out, and per application the
// accessibility windows it read.
struct WindowListingClaims {
  std::set<std::string> assignedIds;
  const AxArray* accessibilityWindows = nullptr;  // of the application being registered
};

// Caller holds windowListMutex. Returns the window id of the record matching the element, or
// else the number, refreshing it, or of a new record. The window server's order can lag the
// accessibility order, so a number may point at a twin window: an element match always wins,
// and within a listing (`claims`) a record is handed out once and a number never takes the
// record of another window the application still lists.
std::string registerWindowReference(const std::string& applicationKey,
                                    const std::optional<std::string>& bundleIdentifier,
                                    ProcessId pid, const AxElement& element,
                                    std::optional<std::int64_t> windowNumber,
                                    WindowListingClaims* claims = nullptr);

// Caller holds windowListMutex. Keeps the records still seen by element or by live window
// number; drops the key when none is left.
void pruneWindowReferences(const std::string& applicationKey, const AxArray& accessibilityWindows,
                           const std::set<std::int64_t>& liveNumbers);

// The window element of a reference for a tree snapshot; null when the id is unknown, belongs
// to another process or application, or has no element (the outputs tell which).
AxElement copyRegisteredWindowElement(const std::optional<std::string>& windowId,
                                      const std::optional<std::string>& bundleIdentifier,
                                      ProcessId pid, bool& referenceFound, bool& elementAvailable);

// What a window operation needs of a reference, copied out under the lock.
struct WindowTarget {
  ProcessId processId = 0;
  AxElement element;
  std::optional<std::string> appId;
  std::optional<nlohmann::ordered_json> restoreBounds;
};

// Nothing when the id is unknown (or the operation stopped while waiting for the lock).
std::optional<WindowTarget> copyRegisteredWindowTarget(const std::optional<std::string>& windowId,
                                                       bool& found, bool& hasElement);

// Stores (a frame) or removes (nothing) "restoreBounds"; gives up silently when the operation
// stops while waiting for the lock.
void setRegisteredWindowRestoreBounds(const std::string& windowId,
                                      const std::optional<nlohmann::ordered_json>& frame);
