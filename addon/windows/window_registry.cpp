#include "windows/window_registry.h"

#include <algorithm>
#include <chrono>

#include "frame/budget.h"
#include "windows/uuid.h"

namespace {

constexpr std::chrono::milliseconds kLockAttempt{10};

bool isEqualToAny(const AxElement& element, const AxArray& windows) {
  return std::any_of(windows.begin(), windows.end(), [&](const AxValue& value) {
    const AxElement* window = value.get<AxElement>();
    return window != nullptr && *window && *window == element;
  });
}

WindowReference* findReference(const std::string& windowId) {
  for (auto& [key, references] : windowReferences())
    for (WindowReference& reference : references)
      if (reference.windowId == windowId) return &reference;
  return nullptr;
}

}  // namespace

std::timed_mutex& windowListMutex() {
  // Never destroyed: a worker may still hold it while the process exits.
  static auto* mutex = new std::timed_mutex;
  return *mutex;
}

WindowReferenceRegistry& windowReferences() {
  static auto* registry = new WindowReferenceRegistry;
  return *registry;
}

WindowListLock::WindowListLock() {
  for (;;) {
    if (windowListMutex().try_lock_for(kLockAttempt)) {
      held = true;
      return;
    }
    if (nativeWorkStopped()) return;
  }
}

WindowListLock::~WindowListLock() {
  if (held) windowListMutex().unlock();
}

std::string registerWindowReference(const std::string& applicationKey,
                                    const std::optional<std::string>& bundleIdentifier,
                                    ProcessId pid, const AxElement& element,
                                    std::optional<std::int64_t> windowNumber,
                                    WindowListingClaims* claims) {
  std::vector<WindowReference>& references = windowReferences()[applicationKey];
  const bool hasAppId = bundleIdentifier && !bundleIdentifier->empty();
  const auto available = [&](const WindowReference& reference) {
    return claims == nullptr || !claims->assignedIds.count(reference.windowId);
  };
  const auto listedElsewhere = [&](const WindowReference& reference) {
    return claims != nullptr && claims->accessibilityWindows != nullptr && reference.element &&
           !(element && reference.element == element) &&
           isEqualToAny(reference.element, *claims->accessibilityWindows);
  };

  WindowReference* match = nullptr;
  if (element)
    for (WindowReference& reference : references)
      if (reference.element && reference.element == element && available(reference)) {
        match = &reference;
        break;
      }
  if (match == nullptr && windowNumber)
    for (WindowReference& reference : references)
      if (reference.windowNumber == windowNumber && available(reference) && !listedElsewhere(reference)) {
        match = &reference;
        break;
      }

  if (match == nullptr) {
    WindowReference created;
    created.windowId = "mac_" + randomUuidString();
    created.processId = pid;
    if (hasAppId) created.appId = bundleIdentifier;
    created.element = element;
    created.windowNumber = windowNumber;
    references.push_back(created);
    match = &references.back();
  } else {
    if (element) match->element = element;
    if (windowNumber) match->windowNumber = windowNumber;
    if (hasAppId) match->appId = bundleIdentifier;
    match->processId = pid;
  }
  if (claims) claims->assignedIds.insert(match->windowId);
  return match->windowId;
}

void pruneWindowReferences(const std::string& applicationKey, const AxArray& accessibilityWindows,
                           const std::set<std::int64_t>& liveNumbers) {
  auto entry = windowReferences().find(applicationKey);
  if (entry == windowReferences().end()) return;
  std::erase_if(entry->second, [&](const WindowReference& reference) {
    const bool seenByElement = reference.element && isEqualToAny(reference.element, accessibilityWindows);
    const bool seenByNumber = reference.windowNumber && liveNumbers.count(*reference.windowNumber) > 0;
    return !seenByElement && !seenByNumber;
  });
  if (entry->second.empty()) windowReferences().erase(entry);
}

AxElement copyRegisteredWindowElement(const std::optional<std::string>& windowId,
                                      const std::optional<std::string>& bundleIdentifier,
                                      ProcessId pid, bool& referenceFound, bool& elementAvailable) {
  referenceFound = false;
  elementAvailable = false;
  if (!windowId || windowId->empty()) return {};
  WindowListLock lock;
  if (!lock.held) return {};
  const WindowReference* reference = findReference(*windowId);
  if (reference == nullptr) return {};
  // A reference of another process (an earlier instance of the application) is not this
  // window, even when the bundle matches.
  if (reference->processId != pid) return {};
  if (reference->appId && *reference->appId != bundleIdentifier.value_or("")) return {};
  referenceFound = true;
  if (!reference->element) return {};
  elementAvailable = true;
  return reference->element;
}

std::optional<WindowTarget> copyRegisteredWindowTarget(const std::optional<std::string>& windowId,
                                                       bool& found, bool& hasElement) {
  found = false;
  hasElement = false;
  if (!windowId || windowId->empty()) return std::nullopt;
  WindowListLock lock;
  if (!lock.held) return std::nullopt;
  const WindowReference* reference = findReference(*windowId);
  if (reference == nullptr) return std::nullopt;
  found = true;
  hasElement = static_cast<bool>(reference->element);
  return WindowTarget{reference->processId, reference->element, reference->appId,
                      reference->restoreBounds};
}

void setRegisteredWindowRestoreBounds(const std::string& windowId,
                                      const std::optional<nlohmann::ordered_json>& frame) {
  WindowListLock lock;
  if (!lock.held) return;
  if (WindowReference* reference = findReference(windowId)) reference->restoreBounds = frame;
}
