// Scripted reactions: what a press, a set, a click, a pointer move, a key chord, a scroll, an
// activation request or the k-th accessibility call changes on the simulated desktop, at once
// or after a delay.
#include <algorithm>

#include "platform/simulated/world.h"

namespace simulated {

namespace {

// An invalidated node counts as absent for triggers. applyEffect looks names up without this
// check, so effects are not held to it.
const Node* liveNamedNode(World& w, const std::string& name) {
  const Node* node = findNamedNode(w, name);
  return node != nullptr && node->valid ? node : nullptr;
}

// Tells whether one occurrence satisfies a trigger. Action and set compare name, element and
// optional value; activation compares the pid; the remaining kinds need a platform event. "calls"
// triggers are counted in fireReactions and do not come through here.
bool matches(World& w, const Trigger& trigger, const Occurrence& occurrence) {
  const PlatformEvent* event = occurrence.event;
  if (trigger.kind == "action" || trigger.kind == "set") {
    if (occurrence.kind != trigger.kind || occurrence.name != trigger.name) return false;
    const Node* node = liveNamedNode(w, trigger.element);
    if (node == nullptr || node->id != occurrence.node) return false;
    // Without a value in the trigger, anything written matches. Otherwise the wanted value is
    // parsed against the current world at each attempt, and one that does not parse is simply no
    // match; its error text is dropped.
    if (!trigger.value) return true;
    std::string error;
    std::optional<AxValue> wanted = parseValue(w, *trigger.value, true, error);
    return wanted && occurrence.value != nullptr && *wanted == *occurrence.value;
  }
  if (trigger.kind == "activation")
    return occurrence.kind == "activation" && (!trigger.pid || occurrence.targetPid == trigger.pid);
  if (occurrence.kind != "event" || event == nullptr) return false;
  // Only the element the event landed on, and the elements that hold it, see a pointer event.
  const auto landedOn = [&](const std::string& name) {
    // An empty name sets no condition, so the trigger matches even when the event hit nothing.
    if (name.empty()) return true;
    const Node* node = liveNamedNode(w, name);
    return node != nullptr && occurrence.hit != 0 && chainContains(w, occurrence.hit, node->id);
  };
  // A click counts on the release of the left button, so a press alone does not fire it.
  if (trigger.kind == "click")
    return event->kind == "mouse" && event->type == kCGEventLeftMouseUp && landedOn(trigger.element);
  if (trigger.kind == "pointerMove")
    return event->kind == "mouse" && event->type == kCGEventMouseMoved && landedOn(trigger.element);
  if (trigger.kind == "key") {
    // Only the key going down matches, so a down and up pair fires once. Flags must be equal, not
    // merely included: a trigger with flags 0 ignores the same key with a modifier flag set.
    if (event->kind != "keyboard" || !event->keyDown || event->keyCode != trigger.keyCode ||
        event->flags != trigger.flags)
      return false;
    // Past this line the trigger holds a pid, so an empty w.frontmost compares unequal and does
    // not match.
    if (!trigger.pid) return true;
    // Input to the HID tap reaches the frontmost application.
    return occurrence.targetPid ? *occurrence.targetPid == *trigger.pid
                                : w.frontmost == trigger.pid;
  }
  if (trigger.kind == "scroll") return event->kind == "scroll" && landedOn(trigger.element);
  return false;
}

// Applies one change to the world, or returns false with the reason in error. Which fields of the
// effect are used depends on its kind: number, for instance, is a pid, a child index or a window
// number.
bool applyEffect(World& w, const Effect& effect, std::string& error) {
  const std::string& kind = effect.kind;
  auto namedNode = [&](const std::string& name) -> Node* {
    Node* node = findNamedNode(w, name);
    if (node == nullptr) error = "unknown element \"" + name + "\"";
    return node;
  };

  if (kind == "set") {
    Node* node = namedNode(effect.element);
    if (node == nullptr) return false;
    std::optional<AxValue> value = parseValue(w, effect.value, true, error);
    if (!value) return false;
    node->attributes[effect.attribute] = std::move(*value);
    return true;
  }
  if (kind == "removeAttribute") {
    Node* node = namedNode(effect.element);
    if (node == nullptr) return false;
    node->attributes.erase(effect.attribute);
    return true;
  }
  if (kind == "addElement") {
    Node* parent = namedNode(effect.element);
    if (parent == nullptr) return false;
    // The parent is looked up again by id after the insertion, so nothing depends on the old
    // pointer surviving it.
    const std::uint64_t parentId = parent->id;
    const std::uint64_t added = addElementTree(w, effect.value, parent->pid, parentId, error);
    if (added == 0) return false;
    std::vector<std::uint64_t>& children = findNode(w, parentId)->children;
    // Relies on the new child having been appended last. With children A, B, C and new N, number 1
    // passes 1 < 3 and gives A, N, B, C; a negative number, or 3 and above, leaves N at the end.
    if (effect.number >= 0 && static_cast<std::size_t>(effect.number) < children.size() - 1) {
      children.pop_back();
      children.insert(children.begin() + effect.number, added);
    }
    noteWindowAdded(w, added);
    return true;
  }
  if (kind == "removeElement" || kind == "invalidate") {
    Node* node = namedNode(effect.element);
    if (node == nullptr) return false;
    if (kind == "removeElement") removeSubtree(w, node->id);
    else invalidateSubtree(w, node->id);
    return true;
  }
  if (kind == "frontmost") {
    // A null value means that no application is frontmost; otherwise the pid must belong to a
    // known application.
    if (effect.value.is_null()) {
      w.frontmost.reset();
      return true;
    }
    if (!findApplication(w, static_cast<ProcessId>(effect.number))) {
      error = "no application " + std::to_string(effect.number);
      return false;
    }
    makeFrontmost(w, static_cast<ProcessId>(effect.number));
    return true;
  }
  if (kind == "raise") {
    Node* node = namedNode(effect.element);
    if (node == nullptr) return false;
    raiseWindow(w, node->id);
    return true;
  }
  if (kind == "updateApplication") {
    Application* application = findApplication(w, static_cast<ProcessId>(effect.number));
    if (application == nullptr) {
      error = "no application " + std::to_string(effect.number);
      return false;
    }
    // Keys that are absent leave their setting as it was.
    if (effect.value.contains("hidden")) application->info.hidden = effect.value["hidden"].get<bool>();
    if (effect.value.contains("terminated"))
      application->info.terminated = effect.value["terminated"].get<bool>();
    if (effect.value.contains("activation")) {
      const std::string mode = effect.value["activation"].get<std::string>();
      // Any mode other than "ignore" or "refuse" selects Accept.
      application->activation = mode == "ignore"   ? Activation::Ignore
                                : mode == "refuse" ? Activation::Refuse
                                                   : Activation::Accept;
    }
    return true;
  }
  if (kind == "launch") return addApplication(w, effect.value, error);
  if (kind == "updateBundle") {
    auto bundle = std::find_if(w.bundles.begin(), w.bundles.end(),
                               [&](const Bundle& b) { return b.bundleId == effect.element; });
    if (bundle == w.bundles.end()) {
      error = "no bundle " + effect.element;
      return false;
    }
    // Here an absent key clears the version, unlike in updateApplication.
    if (effect.value.contains("shortVersion")) bundle->shortVersion = effect.value["shortVersion"].get<std::string>();
    else bundle->shortVersion.reset();
    return true;
  }
  if (kind == "workspaceUpdates") {
    // False stores a snapshot of the workspace and true drops it. A repeated false keeps the first
    // snapshot instead of taking a newer one.
    if (effect.value.get<bool>()) w.staleWorkspace.reset();
    else if (!w.staleWorkspace) w.staleWorkspace = workspaceNow(w);
    return true;
  }
  if (kind == "quit") {
    const auto pid = static_cast<ProcessId>(effect.number);
    Application* application = findApplication(w, pid);
    if (application == nullptr) {
      error = "no application " + std::to_string(pid);
      return false;
    }
    // Must come before the erase below, which leaves the application pointer dangling. Quitting
    // also drops the process's server windows and clears frontmost if it held this pid; no other
    // application is promoted.
    invalidateSubtree(w, application->root);
    std::erase_if(w.applications, [&](const Application& a) { return a.info.pid == pid; });
    std::erase_if(w.windowServer, [&](const WindowServerWindow& window) {
      return window.ownerPid == pid;
    });
    if (w.frontmost == pid) w.frontmost.reset();
    return true;
  }
  if (kind == "addServerWindow" || kind == "updateServerWindow") {
    WindowServerWindow window;
    if (!parseServerWindow(effect.value, window, error)) return false;
    if (kind == "addServerWindow") {
      w.windowServer.push_back(window);
      return true;
    }
    // Updates the first window with the same number. Fields missing from the change keep their old
    // values, so an update cannot clear a field.
    for (WindowServerWindow& existing : w.windowServer) {
      if (existing.number != window.number) continue;
      if (window.ownerPid) existing.ownerPid = window.ownerPid;
      if (window.ownerName) existing.ownerName = window.ownerName;
      if (window.layer) existing.layer = window.layer;
      if (window.name) existing.name = window.name;
      if (window.bounds) existing.bounds = window.bounds;
      if (window.onScreen) existing.onScreen = window.onScreen;
      if (window.alpha) existing.alpha = window.alpha;
      return true;
    }
    error = "no window-server window " + std::to_string(*window.number);
    return false;
  }
  // Removing a number that matches no window still counts as success.
  if (kind == "removeServerWindow") {
    std::erase_if(w.windowServer, [&](const WindowServerWindow& window) {
      return window.number == effect.number;
    });
    return true;
  }
  error = "unknown change";
  return false;
}

}  // namespace

// Effects run in list order, so a later one can use an element added by an earlier one. A failure
// is recorded in w.errors and the rest still run.
void applyEffects(World& w, const std::vector<Effect>& effects) {
  for (const Effect& effect : effects) {
    std::string error;
    if (!applyEffect(w, effect, error)) w.errors.push_back(effect.kind + ": " + error);
  }
}

// Applies delayed effects in order of due time, with the sequence number settling ties in the
// order they were queued. The clock is read again on each pass, so an entry that falls due
// meanwhile is applied too.
void applyDueEffects(World& w) {
  while (!w.pending.empty()) {
    auto next = std::min_element(w.pending.begin(), w.pending.end(),
                                 [](const Pending& a, const Pending& b) {
                                   return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
                                 });
    if (next->due > Clock::now()) return;
    // The effects are moved out and the entry erased before they run, so the iterator is not used
    // after the queue changes.
    std::vector<Effect> effects = std::move(next->effects);
    w.pending.erase(next);
    applyEffects(w, effects);
  }
}

// Offers one occurrence to the reactions. Immediate effects are collected and applied only after
// the loop, so each reaction is matched against the desktop as it was before any of them took
// effect. A remaining count of 0 means spent, and a negative one is not counted down, so it does
// not run out.
void fireReactions(World& w, const Occurrence& occurrence) {
  std::vector<Effect> immediate;
  for (Reaction& reaction : w.reactions) {
    if (reaction.remaining == 0) continue;
    // With calls = 3, callsSeen goes 1, 2, 3 and only the third call passes; from 4 on the numbers
    // differ again. Other occurrences do not advance the count, because the kind is tested first.
    if (reaction.trigger.kind == "calls") {
      // Counted from the moment the reaction was armed; it fires once.
      if (occurrence.kind != "call" || ++reaction.callsSeen != reaction.trigger.calls) continue;
      reaction.remaining = 1;
    } else if (!matches(w, reaction.trigger, occurrence)) {
      continue;
    }
    // Skipped matches do not use up remaining: with skip = 2 the first two matches are swallowed
    // and the third fires.
    if (reaction.skip > 0) {
      --reaction.skip;
      continue;
    }
    if (reaction.remaining > 0) --reaction.remaining;
    if (reaction.delayMs <= 0) {
      immediate.insert(immediate.end(), reaction.effects.begin(), reaction.effects.end());
    } else {
      const auto delay = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double, std::milli>(reaction.delayMs));
      // The effects are copied, so the reaction can fire again while this entry waits. It stays
      // queued until a call to applyDueEffects finds it due.
      w.pending.push_back({Clock::now() + delay, w.nextSequence++, reaction.effects});
    }
  }
  applyEffects(w, immediate);
}

// Unset fields are left out rather than written as null. Bounds become an array of x, y, width and
// height.
Json serverWindowToJson(const WindowServerWindow& window) {
  Json entry = Json::object();
  if (window.number) entry["number"] = *window.number;
  if (window.ownerPid) entry["ownerPid"] = *window.ownerPid;
  if (window.ownerName) entry["ownerName"] = *window.ownerName;
  if (window.layer) entry["layer"] = *window.layer;
  if (window.name) entry["name"] = *window.name;
  if (window.bounds)
    entry["bounds"] = {window.bounds->origin.x, window.bounds->origin.y,
                       window.bounds->size.width, window.bounds->size.height};
  if (window.onScreen) entry["onScreen"] = *window.onScreen;
  if (window.alpha) entry["alpha"] = *window.alpha;
  return entry;
}

// Any kind other than mouse or keyboard is written with the scroll fields. An event addressed to a
// process carries its pid; one without a target carries the tap name instead.
Json eventToJson(const PlatformEvent& event, std::optional<ProcessId> targetPid) {
  Json entry;
  entry["kind"] = event.kind;
  if (event.kind == "mouse") {
    entry["type"] = event.type;
    entry["x"] = event.location.x;
    entry["y"] = event.location.y;
    entry["button"] = event.button;
    entry["clickState"] = event.clickState;
  } else if (event.kind == "keyboard") {
    entry["keyCode"] = event.keyCode;
    entry["keyDown"] = event.keyDown;
  } else {
    entry["units"] = event.units;
    entry["wheel1"] = event.wheel1;
    entry["x"] = event.location.x;
    entry["y"] = event.location.y;
  }
  entry["flags"] = event.flags;
  if (targetPid) entry["pid"] = *targetPid;
  else entry["tap"] = "hid";
  return entry;
}

}  // namespace simulated
