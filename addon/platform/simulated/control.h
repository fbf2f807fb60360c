// How tests drive the simulated desktop: load a world (FIXTURES.md), inject faults and
// latency, and read back what the addon did (calls per kind, call log, synthetic events).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/ax_types.h"

namespace simulated {

// Replaces the whole desktop; on a malformed world the desktop is left empty and `error`
// says why.
bool loadWorld(std::string_view jsonText, std::string* error = nullptr);
bool loadWorldFile(const std::string& path, std::string* error = nullptr);

// An empty desktop with every counter, log, fault and latency cleared.
void reset();

// A fault or latency in the format of the fixture's "faults" / "latency" entries.
bool injectFault(std::string_view jsonText, std::string* error = nullptr);
bool setLatency(std::string_view jsonText, std::string* error = nullptr);

// {"copyAttributeValue": 3, ...}: every platform call so far, per function.
nlohmann::ordered_json callCounts();
// {"roundTrips", "timeoutSets"}: the calls that messaged an application (each a round trip to
// it, a batch read counting once) and the messaging timeouts set, answered in this process.
nlohmann::ordered_json callSummary();
// [{"call", "element", "handle", "name", "timeout", "error"}, ...], oldest first.
nlohmann::ordered_json callLog();
// [{"kind": "mouse", "type", "x", "y", ..., "tap": "hid" | "pid": n}, ...], oldest first.
nlohmann::ordered_json eventLog();
// Every input (posted events, performed actions, attribute sets), oldest first, each with the
// element it reached: "hit" {"element", "pid", "label", "texts", "ancestors"} or null, and the
// counted calls before it ("afterCalls"). Key events carry "receiverPid" instead.
nlohmann::ordered_json inputLog();
// Clears the counts and the logs, keeping the desktop.
void clearRecords();

// A new handle to the element with this fixture id (null when there is none).
AxElement element(std::string_view id);

// The fixture id of the element behind a handle ("app:<pid>" for an application without one,
// "#<n>" for an unnamed element, "" for null).
std::string elementId(const AxElement& element);

// The element's attributes (typed values as in fixtures), settable list, actions, children ids
// and validity; null when there is no such element.
nlohmann::ordered_json elementState(std::string_view id);

// Frontmost pid, applications, window-server list, the messaging timeout last set on the
// system-wide element (0: the system default), pending delayed changes and the errors of
// scripted changes that could not be applied.
nlohmann::ordered_json desktopState();

}  // namespace simulated
