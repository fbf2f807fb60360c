// Synthetic events on the simulated desktop: every posted event is logged and offered to the
// scripted reactions.
#include <cstdio>
#include <cstdlib>

#include "platform/simulated/world.h"

namespace simulated {

namespace {

InputEvent createEvent(std::string_view kind, PlatformEvent fields) {
  World& w = world();
  std::lock_guard lock(w.mutex);
  countCall(w, kind);
  if (w.eventCreationFailures > 0) {
    --w.eventCreationFailures;
    return InputEvent{};
  }
  return InputEvent{std::make_shared<PlatformEvent>(std::move(fields))};
}

// With TARNIX_SIMULATED_EVENT_FILE set, every posted event is also appended to that file as a
// line of JSON, written through at once, so that a test can see what a process posted until
// its very end (its exit included).
void mirrorEvent(const Json& event) {
  const char* path = std::getenv("TARNIX_SIMULATED_EVENT_FILE");
  if (path == nullptr || *path == '\0') return;
  if (std::FILE* file = std::fopen(path, "a")) {
    const std::string line = event.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

void post(std::string_view kind, const InputEvent& event, std::optional<ProcessId> targetPid) {
  World& w = world();
  std::lock_guard lock(w.mutex);
  applyDueEffects(w);
  countCall(w, kind);
  if (!event) return;
  const PlatformEvent& fields = *event.ref;
  w.eventLog.push_back(eventToJson(fields, targetPid));
  mirrorEvent(w.eventLog.back());
  // Pointer events land on the topmost window at their point (of the addressed process only);
  // key events reach the addressed process, or the frontmost one.
  Occurrence occurrence{"event", 0, {}, nullptr, &fields, targetPid};
  Json input = eventToJson(fields, targetPid);
  if (fields.kind == "keyboard") {
    const std::optional<ProcessId> receiver = targetPid ? targetPid : w.frontmost;
    input["receiverPid"] = receiver ? Json(*receiver) : Json(nullptr);
  } else {
    // The window server sends a scroll-wheel event to the window under the pointer, whatever
    // location the event carries.
    const bool underPointer = fields.kind == "scroll" && !targetPid;
    occurrence.hit = hitTestAtPoint(w, underPointer ? w.pointer : fields.location, targetPid);
  }
  logInput(w, std::move(input), occurrence.hit);
  if (fields.kind == "mouse" && !targetPid) w.pointer = fields.location;
  if (fields.kind == "scroll") scrollContent(w, fields, occurrence.hit);
  fireReactions(w, occurrence);
}

}  // namespace

}  // namespace simulated

namespace platform {

using namespace simulated;

InputEvent createMouseEvent(int eventType, AxPoint point, int button) {
  PlatformEvent fields;
  fields.kind = "mouse";
  fields.type = eventType;
  fields.location = point;
  fields.button = button;
  return createEvent("createMouseEvent", fields);
}

InputEvent createKeyboardEvent(std::uint16_t keyCode, bool keyDown) {
  PlatformEvent fields;
  fields.kind = "keyboard";
  fields.keyCode = keyCode;
  fields.keyDown = keyDown;
  return createEvent("createKeyboardEvent", fields);
}

InputEvent createScrollWheelEvent(int units, std::int32_t wheel1) {
  PlatformEvent fields;
  fields.kind = "scroll";
  fields.units = units;
  fields.wheel1 = wheel1;
  {
    // A new scroll event sits where the pointer is, as CoreGraphics places it.
    World& w = world();
    std::lock_guard lock(w.mutex);
    fields.location = w.pointer;
  }
  return createEvent("createScrollWheelEvent", fields);
}

void setEventFlags(const InputEvent& event, std::uint64_t flags) {
  if (event) event.ref->flags = flags;
}

void setEventIntegerField(const InputEvent& event, int field, std::int64_t value) {
  if (event && field == kCGMouseEventClickState) event.ref->clickState = value;
}

void setEventLocation(const InputEvent& event, AxPoint point) {
  if (event) event.ref->location = point;
}

void postEvent(int, const InputEvent& event) { post("postEvent", event, std::nullopt); }

void postEventToPid(ProcessId pid, const InputEvent& event) { post("postEventToPid", event, pid); }

}  // namespace platform
