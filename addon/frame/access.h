// Accessibility access layer: every read or write of another application's interface goes
// through here. Before each call it checks the operation's budget and sets the element's
// messaging timeout to min(0.25 s, time left), so a hung application delays an operation by at
// most a quarter second per call and nothing outlives the budget. Hit tests are in
// access_hit_test.h; input goes through verified_input.h and input.h.
//
// Work code (meeting/, tree/, windows/) reaches the platform only through these layers; the
// folders' include rules (include_rules.txt) hold it to that. What it may use of the platform
// directly sends nothing to another application: plain types, text compared in this process and
// what the system lists (running applications, bundles, screens, window server windows).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ax_types.h"

// Stages reported with a failed call.
inline constexpr std::string_view kAxStageExecutionStopped = "execution-stopped";
inline constexpr std::string_view kAxStageSetMessagingTimeout = "set-messaging-timeout";
inline constexpr std::string_view kAxStageCopyAttribute = "copy-attribute";

// Handles, which message no application and so need no budget: an application's element and
// the system-wide one (a handle is made even for a process that is gone), the pid a handle
// holds, and CFEqual/CFHash on handles for element sets.
AxElement createAxApplicationElement(ProcessId pid);
AxElement createAxSystemWideElement();
AXError readAxElementPid(const AxElement& element, ProcessId& pid);
bool axElementsEqual(const AxElement& a, const AxElement& b);
std::size_t axElementHash(const AxElement& element);

// Upper bound of one accessibility call, in seconds.
inline constexpr double kAxCallTimeoutSeconds = 0.25;

// False (-25204, "execution-stopped") for a null element, a stopped operation or no time
// left; otherwise the result of setting the messaging timeout ("set-messaging-timeout").
// The calls below also put the system-wide element's timeout, which is the host process's
// default for every element, back to the system default after their call.
bool prepareAxCall(const AxElement& element, AXError* error = nullptr,
                   std::string_view* stage = nullptr);

// Any other accessibility call on the element under the same rules: not made (-25204) once
// stopped or without time left; on the system-wide element in turn, its timeout put back.
AXError makeBoundedAxCall(const AxElement& element, const std::function<AXError()>& call);

// The read found no such attribute or no value in it: absent, which is not a failed read.
inline bool isAbsentAttribute(AXError error) {
  return error == kAXErrorAttributeUnsupported || error == kAXErrorNoValue;
}

// `value` receives the attribute's value or null.
AXError readAxAttribute(const AxElement& element, std::string_view attribute, AxValue& value,
                        std::string_view* stage = nullptr);

// Several attributes of one element in one round trip, under one messaging timeout (the
// bounded-blocking rule holds per batch). Each read carries the value or the error, and the
// stage, that a single read of the attribute would have reported. An element that cannot be
// reached (hung, gone, access denied) fails every attribute alike; an application that does
// not take the batch call has its attributes read one by one instead.
struct AxAttributeBatch {
  std::vector<AxAttributeRead> reads;  // one per attribute, in order
  std::vector<std::string_view> stages;
};
AxAttributeBatch readAxAttributes(const AxElement& element,
                                  std::span<const std::string_view> attributes);

// While one is open on this thread, reads of its attributes of this very handle (not of other
// handles to the element) through readAxAttribute and the typed readers are answered from one
// batch read made when it opened, so a walk reads each element in one round trip with no
// change to what the code reads. Reads once the operation stopped still fail as they would.
// `attributes` must outlive the scope. Open one per visited element, around the code that
// reads that element, and close it before anything acts on the element.
struct AxBatchScope {
  AxBatchScope(const AxElement& element, std::span<const std::string_view> attributes);
  ~AxBatchScope();
  AxBatchScope(const AxBatchScope&) = delete;
  AxBatchScope& operator=(const AxBatchScope&) = delete;

  AxElement element;             // held, so that no other handle takes its address meanwhile
  const void* handle = nullptr;  // null: single reads (batches switched off, or no element)
  std::span<const std::string_view> attributes;
  AxAttributeBatch batch;
  const AxBatchScope* outer = nullptr;
};

// What a walk or search reads of each element: its role, its text values and its children.
inline constexpr std::string_view kAxElementReadAttributes[] = {
    "AXRole", "AXTitle", "AXValue", "AXDescription", "AXHelp", "AXIdentifier", "AXChildren"};

// An element's frame: always read together, so in one round trip.
inline constexpr std::string_view kAxFrameAttributes[] = {"AXPosition", "AXSize"};

// Process-wide switch (on by default): off, every attribute is read on its own, as before
// batches. For tests that compare both ways.
void setAxBatchReads(bool enabled);

AXError readAxActions(const AxElement& element, std::vector<std::string>& names);
AXError performAxAction(const AxElement& element, std::string_view action);
AXError setAxAttribute(const AxElement& element, std::string_view attribute,
                       const AxValue& value);
AXError isAxAttributeSettable(const AxElement& element, std::string_view attribute,
                              bool& settable);

// Typed readers: absent (or empty) instead of a failure. Text is a string or the characters of
// an attributed string.
std::optional<std::string> copyStringAttribute(const AxElement& element,
                                               std::string_view attribute);
std::optional<bool> copyBooleanAttribute(const AxElement& element, std::string_view attribute);
std::optional<nlohmann::ordered_json> copyPointAttribute(const AxElement& element,
                                                         std::string_view attribute);
std::optional<nlohmann::ordered_json> copySizeAttribute(const AxElement& element,
                                                        std::string_view attribute);
std::optional<std::string> copyURLStringAttribute(const AxElement& element,
                                                  std::string_view attribute);
std::vector<std::string> copyActionNames(const AxElement& element);
AxArray copyChildren(const AxElement& element);
AxElement copyElementAttribute(const AxElement& element, std::string_view attribute);

// A CFNumber's decimal text, as NSNumber stringValue writes it: "3", "0.5", a float 0.1 as
// "0.1" ("%0.7g"), a double with at most 16 significant digits ("%0.16g").
std::string axNumberText(const AxValue& number);

// Reads "AXPosition" and "AXSize" (always both); true only when both are the right AXValues.
bool copyElementFrame(const AxElement& element, AxPoint& origin, AxSize& size);

bool elementHasRole(const AxElement& element, std::string_view role);

// Nearest of the first 20 ancestors with the role (never the element itself), or null.
AxElement copyAncestorWithRole(const AxElement& element, std::string_view role);

// Absent values are omitted keys, never null; an absent value keeps an existing entry.
template <class T>
void setIfPresent(nlohmann::ordered_json& dictionary, std::string_view key,
                  const std::optional<T>& value) {
  if (value) dictionary[std::string(key)] = *value;
}
