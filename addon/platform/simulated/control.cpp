/*
 * Lets a test load the simulated desktop, disturb it and read back its state and records, all on
 * the one World that world() returns. Access to that world happens under its mutex and results are
 * returned by value, so a test can call in while other threads make platform calls. JSON text
 * passes through parseJson() to a parser working on the locked world, and report() turns the
 * outcome into a bool and an optional message. The state readers apply due effects first; the log
 * readers return what has been recorded so far.
 */
#include "platform/simulated/control.h"

#include <fstream>
#include <sstream>

#include "platform/simulated/world.h"

namespace simulated {

namespace {

bool parseJson(std::string_view text, Json& json, std::string* error) {
  // With exceptions turned off the parser returns a discarded value for bad text, which is tested
  // next.
  json = Json::parse(text, nullptr, false);
  if (!json.is_discarded()) return true;
  if (error) *error = "not valid JSON";
  return false;
}

// Writes the message only on failure and only if the caller asked for it; on success `error` keeps
// its earlier content.
bool report(bool ok, const std::string& message, std::string* error) {
  if (!ok && error) *error = message;
  return ok;
}

}  // namespace

bool loadWorld(std::string_view jsonText, std::string* error) {
  Json definition;
  if (!parseJson(jsonText, definition, error)) {
    // Text that is not JSON empties the desktop too, so no test goes on with the previous world.
    // reset() takes the mutex itself and so runs before the lock below.
    reset();
    return false;
  }
  World& w = world();
  std::lock_guard lock(w.mutex);
  clearWorld(w);
  std::string message;
  const bool ok = loadWorldJson(w, definition, message);
  // Loading may fail halfway, and clearing again drops what was already added.
  if (!ok) clearWorld(w);
  return report(ok, message, error);
}

bool loadWorldFile(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (error) *error = "cannot read " + path;
    // An unreadable file returns before loadWorld(), so here the previous desktop stays, unlike
    // with malformed content.
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return loadWorld(text.str(), error);
}

void reset() {
  World& w = world();
  std::lock_guard lock(w.mutex);
  clearWorld(w);
}

bool injectFault(std::string_view jsonText, std::string* error) {
  Json definition;
  // Bad JSON leaves the desktop as it is, in contrast to loadWorld().
  if (!parseJson(jsonText, definition, error)) return false;
  World& w = world();
  std::lock_guard lock(w.mutex);
  std::string message;
  return report(parseFault(w, definition, message), message, error);
}

bool setLatency(std::string_view jsonText, std::string* error) {
  Json definition;
  if (!parseJson(jsonText, definition, error)) return false;
  World& w = world();
  std::lock_guard lock(w.mutex);
  std::string message;
  return report(parseLatency(w, definition, message), message, error);
}

nlohmann::ordered_json callCounts() {
  World& w = world();
  std::lock_guard lock(w.mutex);
  Json counts = Json::object();
  for (const auto& [kind, count] : w.callCounts) counts[kind] = count;
  return counts;
}

nlohmann::ordered_json callSummary() {
  World& w = world();
  std::lock_guard lock(w.mutex);
  // Looked up with find() so that reading adds no zero entry to the counts. Two reads and three
  // timeout sets give roundTrips 2 and timeoutSets 3.
  const auto timeoutSets = w.callCounts.find("setMessagingTimeout");
  return Json{{"roundTrips", w.roundTrips},
              {"timeoutSets", timeoutSets == w.callCounts.end() ? 0 : timeoutSets->second}};
}

nlohmann::ordered_json callLog() {
  World& w = world();
  std::lock_guard lock(w.mutex);
  Json log = Json::array();
  for (const Json& entry : w.callLog) log.push_back(entry);
  return log;
}

nlohmann::ordered_json eventLog() {
  World& w = world();
  std::lock_guard lock(w.mutex);
  return w.eventLog;
}

nlohmann::ordered_json inputLog() {
  World& w = world();
  std::lock_guard lock(w.mutex);
  return w.inputLog;
}

void clearRecords() {
  World& w = world();
  std::lock_guard lock(w.mutex);
  w.callCounts.clear();
  w.callLog.clear();
  // Restarts the clock behind "atMs" in the call log. Faults, latencies and pending changes are
  // kept.
  w.recordsSince = Clock::now();
  w.eventLog = Json::array();
  w.inputLog = Json::array();
  w.countedCalls = 0;
  w.roundTrips = 0;
}

AxElement element(std::string_view id) {
  World& w = world();
  std::lock_guard lock(w.mutex);
  const Node* node = findNamedNode(w, id);
  return node ? makeHandle(w, node->id) : AxElement{};
}

std::string elementId(const AxElement& element) {
  if (!element) return "";
  World& w = world();
  std::lock_guard lock(w.mutex);
  if (element.ref->isApplication) {
    // Finds terminated applications too, so their handles still get the root's label here, while
    // the call log writes "app:<pid>" for them.
    const Application* application = findApplication(w, element.ref->pid);
    if (application == nullptr) return "app:" + std::to_string(element.ref->pid);
    return nodeLabel(w, application->root);
  }
  return nodeLabel(w, element.ref->node);
}

nlohmann::ordered_json elementState(std::string_view id) {
  World& w = world();
  std::lock_guard lock(w.mutex);
  // Changes whose time has come are applied first, so the state is that of this moment and not of
  // the last platform call.
  applyDueEffects(w);
  const Node* node = findNamedNode(w, id);
  if (node == nullptr) return nullptr;
  Json state;
  state["id"] = nodeLabel(w, node->id);
  state["pid"] = node->pid;
  state["valid"] = node->valid;
  Json attributes = Json::object();
  for (const auto& [name, value] : node->attributes) attributes[name] = valueToJson(w, value);
  state["attributes"] = attributes;
  // Created as an array first, so an empty set reads as [] and not as null.
  state["settable"] = Json::array();
  for (const std::string& name : node->settable) state["settable"].push_back(name);
  state["actions"] = node->actions;
  state["children"] = Json::array();
  for (std::uint64_t child : node->children) state["children"].push_back(nodeLabel(w, child));
  return state;
}

nlohmann::ordered_json desktopState() {
  World& w = world();
  std::lock_guard lock(w.mutex);
  applyDueEffects(w);
  Json state;
  state["frontmost"] = w.frontmost ? Json(*w.frontmost) : Json(nullptr);
  state["applications"] = Json::array();
  // Lists the applications as they are now, terminated ones included, even while the workspace
  // answers from an old snapshot.
  for (const Application& application : w.applications) {
    const RunningApplication& info = application.info;
    Json entry;
    entry["pid"] = info.pid;
    if (info.bundleIdentifier) entry["bundleId"] = *info.bundleIdentifier;
    if (info.localizedName) entry["name"] = *info.localizedName;
    entry["hidden"] = info.hidden;
    entry["terminated"] = info.terminated;
    entry["root"] = nodeLabel(w, application.root);
    state["applications"].push_back(entry);
  }
  state["windowServer"] = Json::array();
  for (const WindowServerWindow& window : w.windowServer)
    state["windowServer"].push_back(serverWindowToJson(window));
  state["systemWideMessagingTimeout"] = w.systemWideTimeout;
  // True as long as no stale snapshot is held.
  state["workspaceUpdates"] = !w.staleWorkspace;
  state["pendingChanges"] = w.pending.size();
  state["errors"] = w.errors;
  return state;
}

}  // namespace simulated
