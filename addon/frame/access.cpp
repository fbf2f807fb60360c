/*
 * Runs each accessibility call under a time limit and turns the answers into typed values. Reads
 * and writes pass through boundedAxCall, which has prepareAxCall set the element's timeout just
 * before the call and, for the system-wide element, also takes a process-wide turn.
 * readAxAttribute first looks for an answer in the batch scopes open on its thread, linked from
 * innermostBatch outwards, and messages the application only when none holds one. The typed
 * readers sit on top of it and reduce a failure to an absent or empty result.
 */
#include "frame/access.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "frame/budget.h"
#include "platform/accessibility_api.h"

namespace {

// Setting the messaging timeout of the system-wide element sets the default of every
// accessibility client in the host process. Calls through it therefore take turns, and after
// each the system default (0) goes back; otherwise one operation's reset could leave another's
// call on it running under the default instead of its budget.
std::timed_mutex& systemWideMutex() {
  static auto* mutex = new std::timed_mutex;  // never destroyed: a worker may hold it at exit
  return *mutex;
}

// Holds the system-wide turn while `held`; gives up once the operation stops.
struct SystemWideTurn {
  SystemWideTurn() {
    // Waiting in 10 ms slices lets a stopped operation leave the queue. Outside an operation
    // nothing stops the wait, so it lasts until the turn is free.
    while (!(held = systemWideMutex().try_lock_for(std::chrono::milliseconds(10))))
      if (nativeWorkStopped()) return;
  }
  ~SystemWideTurn() {
    if (held) systemWideMutex().unlock();
  }
  SystemWideTurn(const SystemWideTurn&) = delete;
  SystemWideTurn& operator=(const SystemWideTurn&) = delete;
  bool held = false;
};

// prepareAxCall, then the call; on the system-wide element in turn, with the default put back.
template <class Call>
AXError boundedAxCall(const AxElement& element, AXError* error, std::string_view* stage,
                      Call&& call) {
  // Without an error output a call that was not made reports -25204, whatever stopped it.
  AXError unused = kAXErrorCannotComplete;
  AXError& reason = error ? *error : unused;
  // With an error output the caller gets the exact reason. If setting the timeout fails with
  // kAXErrorInvalidUIElement, readAxAttribute returns that code, while setAxAttribute, which
  // passes no output, returns kAXErrorCannotComplete.
  const auto notMade = [&] { return error ? reason : kAXErrorCannotComplete; };
  if (!platform::isSystemWideElement(element)) {
    if (!prepareAxCall(element, &reason, stage)) return notMade();
    return call();
  }
  SystemWideTurn turn;
  if (!turn.held) {
    reason = kAXErrorCannotComplete;
    if (stage) *stage = kAxStageExecutionStopped;
    return notMade();
  }
  // Comes after the turn is won, so that time spent queueing counts against the budget: with 0.4 s
  // left and 0.3 s spent waiting, the call gets 0.1 s, not 0.25 s.
  if (!prepareAxCall(element, &reason, stage)) return notMade();
  // Kept before the timeout is put back, because the caller needs the outcome of the call and not
  // that of the reset.
  const AXError result = call();
  platform::setMessagingTimeout(element, 0);
  return result;
}

// Atomic because the switch is process-wide while scopes open on several threads. Only the
// AxBatchScope constructor consults it; a direct readAxAttributes call still batches.
std::atomic<bool> batchReadsEnabled{true};

// The batch scopes open on this thread, innermost first.
thread_local const AxBatchScope* innermostBatch = nullptr;

// The answer an open batch holds for this handle's attribute, or null.
const AxAttributeRead* batchedRead(const AxElement& element, std::string_view attribute,
                                   std::string_view& stage) {
  const void* handle = elementHandleAddress(element);
  // A scope that made no batch has a null handle too, and lists attributes without any reads.
  // Letting a null handle match it would index an empty vector.
  if (handle == nullptr) return nullptr;
  for (const AxBatchScope* scope = innermostBatch; scope != nullptr; scope = scope->outer) {
    // The search goes on outwards even past a scope of the same handle that lacks the attribute:
    // inside a frame scope, AXRole can still be answered by the walk's scope around it.
    if (scope->handle != handle) continue;
    for (std::size_t i = 0; i < scope->attributes.size(); ++i)
      if (scope->attributes[i] == attribute) {
        stage = scope->batch.stages[i];
        return &scope->batch.reads[i];
      }
  }
  return nullptr;
}

// A batch that failed whole with one of these met what each single read would have met: the
// application did not answer in time, the element is gone, or access is denied. Any other
// failure says the application does not take the batch call.
bool failsEveryRead(AXError error) {
  return error == kAXErrorCannotComplete || error == kAXErrorInvalidUIElement ||
         error == kAXErrorAPIDisabled;
}

}  // namespace

AxElement createAxApplicationElement(ProcessId pid) {
  return platform::createApplicationElement(pid);
}
AxElement createAxSystemWideElement() { return platform::createSystemWideElement(); }
AXError readAxElementPid(const AxElement& element, ProcessId& pid) {
  return platform::getElementPid(element, pid);
}
bool axElementsEqual(const AxElement& a, const AxElement& b) {
  return platform::elementsEqual(a, b);
}
std::size_t axElementHash(const AxElement& element) { return platform::elementHash(element); }

// Takes effect for scopes opened afterwards; one already open keeps answering from its batch.
void setAxBatchReads(bool enabled) { batchReadsEnabled = enabled; }

bool prepareAxCall(const AxElement& element, AXError* error, std::string_view* stage) {
  // Both outputs are filled before the checks, so every early return below already reports a
  // stopped operation.
  if (error) *error = kAXErrorCannotComplete;
  if (stage) *stage = kAxStageExecutionStopped;
  if (!element || nativeWorkStopped()) return false;

  // Outside an operation there is no budget and the full 0.25 s applies. Inside one, 0.1 s left
  // gives 0.1 s and 3 s left gives 0.25 s.
  double timeout = kAxCallTimeoutSeconds;
  if (const NativeBudget* budget = currentBudget) {
    const double left =
        std::chrono::duration<double>(budget->deadline - NativeClock::now()).count();
    timeout = std::min(timeout, left);
  }
  // The deadline can pass after the check above. A timeout of 0 must not be set, since it means
  // the system default rather than no waiting.
  if (timeout <= 0) return false;

  const AXError result = platform::setMessagingTimeout(element, static_cast<float>(timeout));
  if (error) *error = result;
  if (stage) *stage = kAxStageSetMessagingTimeout;
  return result == kAXErrorSuccess;
}

AXError readAxAttribute(const AxElement& element, std::string_view attribute, AxValue& value,
                        std::string_view* stage) {
  // Cleared first, so that a value from an earlier read cannot survive a failed one.
  value = AxValue{};
  std::string_view batchedStage;
  if (const AxAttributeRead* read = batchedRead(element, attribute, batchedStage)) {
    // An answer from memory needs no call, so the stop has to be checked here for a batched read
    // to fail as a live one would.
    if (nativeWorkStopped()) {
      if (stage) *stage = kAxStageExecutionStopped;
      return kAXErrorCannotComplete;
    }
    if (stage) *stage = batchedStage;
    value = read->value;
    return read->error;
  }
  AXError error = kAXErrorCannotComplete;
  return boundedAxCall(element, &error, stage, [&] {
    // Set inside the call, so this stage is reported only when the attribute was really requested;
    // otherwise the stage from boundedAxCall or prepareAxCall stands.
    if (stage) *stage = kAxStageCopyAttribute;
    return platform::copyAttributeValue(element, attribute, value);
  });
}

AXError makeBoundedAxCall(const AxElement& element, const std::function<AXError()>& call) {
  return boundedAxCall(element, nullptr, nullptr, call);
}

AxAttributeBatch readAxAttributes(const AxElement& element,
                                  std::span<const std::string_view> attributes) {
  AxAttributeBatch batch;
  if (attributes.empty()) return batch;
  std::vector<AxAttributeRead> reads;
  AXError error = kAXErrorCannotComplete;
  std::string_view stage;
  const AXError result = boundedAxCall(element, &error, &stage, [&] {
    stage = kAxStageCopyAttribute;
    return platform::copyMultipleAttributeValues(element, attributes, reads);
  });
  // The count must match because reads are found by position. A successful answer of another
  // length falls through to the single reads below.
  if (result == kAXErrorSuccess && reads.size() == attributes.size()) {
    batch.reads = std::move(reads);
    batch.stages.assign(attributes.size(), kAxStageCopyAttribute);
    return batch;
  }
  // Another stage means the batch call was never made. Repeating either kind of failure per
  // attribute would only add waiting: a hung application costs one 0.25 s timeout here, against
  // 1.75 s for seven single reads.
  if (stage != kAxStageCopyAttribute || failsEveryRead(result)) {
    batch.reads.assign(attributes.size(), AxAttributeRead{result, AxValue{}});
    batch.stages.assign(attributes.size(), stage);
    return batch;
  }
  // Each read has its own timeout and stop check here, so reads after a stop are filled in as
  // stopped and the batch still has one entry per attribute.
  for (std::string_view attribute : attributes) {
    AxAttributeRead& read = batch.reads.emplace_back();
    read.error = readAxAttribute(element, attribute, read.value, &batch.stages.emplace_back());
  }
  return batch;
}

AxBatchScope::AxBatchScope(const AxElement& element, std::span<const std::string_view> attributes)
    : attributes(attributes), outer(innermostBatch) {
  // A walk started inside another one's visit finds its root already read.
  std::string_view unused;
  // One missing attribute is enough to read the whole list again; the new answers then hide the
  // outer scope's for this handle.
  const bool answered =
      std::all_of(attributes.begin(), attributes.end(), [&](std::string_view attribute) {
        return batchedRead(element, attribute, unused) != nullptr;
      });
  if (element && batchReadsEnabled && !attributes.empty() && !answered) {
    // Runs before this scope is linked in, so single reads made as a fallback can use the outer
    // scopes but never this unfinished one.
    batch = readAxAttributes(element, attributes);
    this->element = element;
    handle = elementHandleAddress(element);
  }
  // Linked even when no batch was made, so that the destructor can unlink without conditions.
  // Scopes must close on their own thread in reverse order of opening.
  innermostBatch = this;
}

AxBatchScope::~AxBatchScope() { innermostBatch = outer; }

AXError readAxActions(const AxElement& element, std::vector<std::string>& names) {
  names.clear();
  return boundedAxCall(element, nullptr, nullptr,
                       [&] { return platform::copyActionNames(element, names); });
}

// kAXErrorCannotComplete can mean that the action was not sent or that the application did not
// answer in time. A caller must therefore allow for it having acted before trying other input.
AXError performAxAction(const AxElement& element, std::string_view action) {
  return boundedAxCall(element, nullptr, nullptr,
                       [&] { return platform::performAction(element, action); });
}

AXError setAxAttribute(const AxElement& element, std::string_view attribute,
                       const AxValue& value) {
  return boundedAxCall(element, nullptr, nullptr,
                       [&] { return platform::setAttributeValue(element, attribute, value); });
}

AXError isAxAttributeSettable(const AxElement& element, std::string_view attribute,
                              bool& settable) {
  // Leaves a definite false when the call fails or is not made.
  settable = false;
  return boundedAxCall(element, nullptr, nullptr,
                       [&] { return platform::isAttributeSettable(element, attribute, settable); });
}

namespace {

// The attribute's value, or null when the read failed.
AxValue readValue(const AxElement& element, std::string_view attribute) {
  AxValue value;
  if (readAxAttribute(element, attribute, value) != kAXErrorSuccess) return AxValue{};
  return value;
}

}  // namespace

std::string axNumberText(const AxValue& number) {
  if (const auto* integer = number.get<std::int64_t>()) return std::to_string(*integer);
  // NSNumber's stringValue: "%0.7g" for a float, "%0.16g" for a double.
  char buffer[64];
  // A float needs its own precision: 0.1f widened to double would print as 0.1000000014901161 with
  // 16 digits, but prints as 0.1 with 7.
  if (const auto* single = number.get<float>())
    std::snprintf(buffer, sizeof buffer, "%0.7g", static_cast<double>(*single));
  else
    std::snprintf(buffer, sizeof buffer, "%0.16g", number.numberValue());
  return buffer;
}

std::optional<std::string> copyStringAttribute(const AxElement& element,
                                               std::string_view attribute) {
  const AxValue value = readValue(element, attribute);
  // Text wins over a number, and an empty string counts as present. Other types, like failed
  // reads, give an absent result.
  if (const std::string* text = value.text()) return *text;
  if (value.isNumber()) return axNumberText(value);
  return std::nullopt;
}

std::optional<bool> copyBooleanAttribute(const AxElement& element, std::string_view attribute) {
  const AxValue value = readValue(element, attribute);
  if (const auto* flag = value.get<bool>()) return *flag;
  // Any nonzero number is true, 0.5 included.
  if (value.isNumber()) return value.numberValue() != 0;
  return std::nullopt;
}

std::optional<nlohmann::ordered_json> copyPointAttribute(const AxElement& element,
                                                         std::string_view attribute) {
  const AxValue value = readValue(element, attribute);
  const auto* point = value.get<AxPoint>();
  if (!point) return std::nullopt;
  return nlohmann::ordered_json{{"x", point->x}, {"y", point->y}};
}

std::optional<nlohmann::ordered_json> copySizeAttribute(const AxElement& element,
                                                        std::string_view attribute) {
  const AxValue value = readValue(element, attribute);
  const auto* size = value.get<AxSize>();
  if (!size) return std::nullopt;
  return nlohmann::ordered_json{{"width", size->width}, {"height", size->height}};
}

std::optional<std::string> copyURLStringAttribute(const AxElement& element,
                                                  std::string_view attribute) {
  const AxValue value = readValue(element, attribute);
  if (const auto* url = value.get<AxUrl>()) return url->absoluteString;
  if (const auto* text = value.get<std::string>()) return *text;
  return std::nullopt;
}

std::vector<std::string> copyActionNames(const AxElement& element) {
  std::vector<std::string> names;
  // Cleared again because a failed call may have left some names behind.
  if (readAxActions(element, names) != kAXErrorSuccess) names.clear();
  return names;
}

AxArray copyChildren(const AxElement& element) {
  AxValue value = readValue(element, "AXChildren");
  // The array is moved out of the local value, which spares copying a long child list.
  if (auto* children = std::get_if<AxArray>(&value.data)) return std::move(*children);
  return {};
}

AxElement copyElementAttribute(const AxElement& element, std::string_view attribute) {
  return elementOf(readValue(element, attribute));
}

bool copyElementFrame(const AxElement& element, AxPoint& origin, AxSize& size) {
  // Costs no extra round trip when an enclosing scope already holds both attributes of this
  // handle.
  const AxBatchScope batch(element, kAxFrameAttributes);
  AxValue position;
  AxValue extent;
  const AXError positionError = readAxAttribute(element, "AXPosition", position);
  const AXError sizeError = readAxAttribute(element, "AXSize", extent);
  const auto* point = position.get<AxPoint>();
  const auto* dimensions = extent.get<AxSize>();
  // The outputs are written only after this check, so on failure the caller's origin and size stay
  // as they were.
  if (positionError != kAXErrorSuccess || sizeError != kAXErrorSuccess || !point || !dimensions)
    return false;
  origin = *point;
  size = *dimensions;
  return true;
}

bool elementHasRole(const AxElement& element, std::string_view role) {
  const std::optional<std::string> actual = copyStringAttribute(element, "AXRole");
  // An unreadable role matches nothing, not even an empty `role`.
  return actual && *actual == role;
}

AxElement copyAncestorWithRole(const AxElement& element, std::string_view role) {
  constexpr int kMaxAncestors = 20;
  // An ancestor's role and, for when it is not the one, its parent: one round trip each.
  static constexpr std::string_view kAncestorAttributes[] = {"AXRole", "AXParent"};
  AxElement current = copyElementAttribute(element, "AXParent");
  for (int examined = 0; current && examined < kMaxAncestors; ++examined) {
    // Opened anew for each ancestor. It keeps its element alive while `current` moves on to the
    // parent, and closes at the end of the pass.
    const AxBatchScope batch(current, kAncestorAttributes);
    if (elementHasRole(current, role)) return current;
    current = copyElementAttribute(current, "AXParent");
  }
  return {};
}
