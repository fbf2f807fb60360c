// State of the simulated desktop. One process-wide world guarded by one mutex: operations call
// into it from several worker threads at once. Internal to platform/simulated.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.h"

// A handle to a simulated element. Application elements are identified by process id, as on
// macOS; every other element by its node.
struct PlatformElement {
  std::uint64_t node = 0;
  ProcessId pid = 0;
  bool isApplication = false;
  std::atomic<float> messagingTimeout{0};  // 0: the global timeout
};

struct PlatformEvent {
  std::string kind;  // "mouse", "keyboard", "scroll"
  int type = 0;
  AxPoint location;
  int button = 0;
  std::uint16_t keyCode = 0;
  bool keyDown = false;
  std::uint64_t flags = 0;
  std::int64_t clickState = 0;
  int units = 0;
  std::int32_t wheel1 = 0;
};

namespace simulated {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

inline constexpr std::uint64_t kSystemWideNode = 1;
inline constexpr float kDefaultGlobalTimeout = 6.0f;
inline constexpr double kHung = -1;  // latency of an application that never answers
inline constexpr std::size_t kCallLogLimit = 20000;

struct Node {
  std::uint64_t id = 0;
  std::string name;  // fixture id, may be empty
  ProcessId pid = 0;
  std::uint64_t parent = 0;
  std::vector<std::uint64_t> children;
  std::map<std::string, AxValue, std::less<>> attributes;
  std::set<std::string, std::less<>> settable;
  std::vector<std::string> actions;
  bool valid = true;
  std::optional<double> latencyMs;
  // A scroll area: scroll-wheel events over it move its content; content outside its frame is
  // clipped from hit tests and, with visibleChildrenOnly, left out of its "AXChildren".
  bool scrollArea = false;
  bool visibleChildrenOnly = false;
};

enum class Activation { Accept, Ignore, Refuse };

struct Application {
  RunningApplication info;
  std::uint64_t root = 0;
  AXError accessError = kAXErrorSuccess;  // every call on its elements fails with this
  std::optional<double> latencyMs;
  Activation activation = Activation::Accept;
};

// What NSWorkspace and NSRunningApplication answer while the host's main run loop does not
// turn: the applications as they were when it stopped.
struct WorkspaceView {
  std::vector<RunningApplication> applications;  // `active` as it was then
  std::optional<ProcessId> frontmost;
};

struct Bundle {
  std::string bundleId;
  std::string path;
  std::optional<std::string> shortVersion;
};

// One scripted change. Values and element definitions stay JSON until applied, because they may
// name elements that only exist by then.
struct Effect {
  std::string kind;
  std::string element;
  std::string attribute;
  Json value;
  std::int64_t number = 0;
};

struct Trigger {
  std::string kind;  // "action", "click", "key", "scroll", "set", "pointerMove", "activation", "calls"
  std::string element;
  std::string name;  // action or attribute
  std::optional<Json> value;
  std::int64_t keyCode = 0;
  std::uint64_t flags = 0;
  std::optional<ProcessId> pid;
  std::int64_t calls = 0;  // "calls": fires at this counted call since the reaction was armed
};

struct Reaction {
  Trigger trigger;
  double delayMs = 0;
  std::vector<Effect> effects;
  std::int64_t remaining = 1;  // negative: unlimited
  std::int64_t skip = 0;       // matching occurrences that pass before it starts firing
  std::int64_t callsSeen = 0;  // counted calls since it was armed ("calls" triggers)
};

struct Pending {
  Clock::time_point due;
  std::uint64_t sequence = 0;
  std::vector<Effect> effects;
};

struct Fault {
  std::uint64_t node = 0;
  std::string call;  // "copy", "set", "settable", "actions", "action"
  std::string name;  // attribute or action; empty matches any
  AXError error = kAXErrorFailure;
  std::int64_t remaining = 1;  // negative: unlimited
};

// What a synthetic event, a press or a set offers to the reactions.
struct Occurrence {
  std::string kind;
  std::uint64_t node = 0;
  std::string name;
  const AxValue* value = nullptr;
  const PlatformEvent* event = nullptr;
  std::optional<ProcessId> targetPid;  // absent: the HID tap; "activation": the application
  std::uint64_t hit = 0;               // events: the element the event landed on (0: none)
};

struct World {
  std::mutex mutex;

  std::map<std::uint64_t, Node> nodes;
  std::uint64_t nextNode = kSystemWideNode + 1;
  std::map<std::string, std::uint64_t, std::less<>> names;
  std::vector<Application> applications;  // the system's order
  std::optional<ProcessId> frontmost;
  std::vector<ScreenInfo> screens;
  std::vector<WindowServerWindow> windowServer;
  std::vector<Bundle> bundles;
  int osMajorVersion = 14;
  std::optional<ProcessId> ownPid;
  // Without the Screen Recording permission the window server names no window (macOS 10.15 on).
  bool screenRecording = true;

  std::vector<Reaction> reactions;
  std::vector<Pending> pending;
  std::uint64_t nextSequence = 0;
  std::vector<Fault> faults;
  std::optional<double> globalLatencyMs;
  std::int64_t eventCreationFailures = 0;
  float globalTimeout = kDefaultGlobalTimeout;
  float systemWideTimeout = 0;  // as last set on the system-wide element; 0 is the system default
  AxPoint pointer;
  // Absent while the workspace follows the desktop (the host's main run loop turns).
  std::optional<WorkspaceView> staleWorkspace;
  // Windows in front of all others, frontmost first: raised by a change or by the activation
  // of their application (stacking.cpp).
  std::vector<std::uint64_t> raised;

  std::map<std::string, std::int64_t, std::less<>> callCounts;
  std::deque<Json> callLog;
  Clock::time_point recordsSince = Clock::now();  // the call log's times count from here
  Json eventLog = Json::array();
  Json inputLog = Json::array();    // every input with the element it reached (stacking.cpp)
  std::int64_t countedCalls = 0;    // calls that "calls" triggers count, since records were cleared
  std::int64_t roundTrips = 0;      // calls that messaged an application, since records were cleared
  std::vector<std::string> errors;  // scripted changes that could not be applied
};

World& world();

// Empties the world (no applications, no screens) and every counter, log and fault.
void clearWorld(World& w);

// Applies every delayed change that is due. Called at the start of each platform call, so
// scripted delays are observed exactly when the addon next looks.
void applyDueEffects(World& w);

// Fires the reactions that the occurrence triggers (immediately or after their delay).
void fireReactions(World& w, const Occurrence& occurrence);

void applyEffects(World& w, const std::vector<Effect>& effects);

void countCall(World& w, std::string_view kind);

// Lookups; null when missing.
Node* findNode(World& w, std::uint64_t id);
Node* findNamedNode(World& w, std::string_view name);
Application* findApplication(World& w, ProcessId pid);
std::string nodeLabel(const World& w, std::uint64_t id);

// The node's "AXPosition" and "AXSize" as a frame; false when either is missing or mistyped.
bool nodeFrame(const Node& node, AxRect& frame);
// Half-open on the far edges, as the hit test of the real system.
bool frameContainsPoint(const AxRect& frame, AxPoint point);

// A new handle to a node (an application handle for an application's root).
AxElement makeHandle(World& w, std::uint64_t node);
AxElement makeApplicationHandle(ProcessId pid);

// A copy whose elements are new handle objects, as each platform copy is.
AxValue freshCopy(World& w, const AxValue& value);

// Typed JSON values of the fixture format (FIXTURES.md). With `resolve` false element
// references are only checked for form.
std::optional<AxValue> parseValue(World& w, const Json& json, bool resolve, std::string& error);
Json valueToJson(const World& w, const AxValue& value);

// Builds an element subtree (and resolves its attribute values); 0 on error.
std::uint64_t addElementTree(World& w, const Json& definition, ProcessId pid, std::uint64_t parent,
                             std::string& error);
bool addApplication(World& w, const Json& definition, std::string& error);
bool parseServerWindow(const Json& definition, WindowServerWindow& window, std::string& error);
bool parseEffects(World& w, const Json& definition, std::vector<Effect>& effects, std::string& error);
bool parseReaction(World& w, const Json& definition, Reaction& reaction, std::string& error);
bool parseFault(World& w, const Json& definition, std::string& error);
bool parseLatency(World& w, const Json& definition, std::string& error);
bool loadWorldJson(World& w, const Json& definition, std::string& error);

// The workspace as the desktop is now (desktop.cpp); a stale workspace is a copy of it.
WorkspaceView workspaceNow(const World& w);

// Detaches a subtree from its parent and invalidates it.
void removeSubtree(World& w, std::uint64_t node);
void invalidateSubtree(World& w, std::uint64_t node);

// Scroll areas (scrolling.cpp): a pixel scroll-wheel event moves the content of the innermost
// scroll area around the element it landed on; whether a child of a scroll area shows inside its frame.
void scrollContent(World& w, const PlatformEvent& event, std::uint64_t hit);
bool childVisibleInScrollArea(World& w, const Node& area, std::uint64_t child);

// Stacking of windows across applications and where input lands (stacking.cpp).
// Top-level elements of the visible applications, frontmost first: the raised ones, then by
// application (the order of the window-server list, then the frontmost, then the system's
// order), within an application the later child first.
std::vector<std::uint64_t> stackingOrder(World& w);
// The deepest element of the subtree at the point; later siblings lie on top of earlier ones.
std::uint64_t hitTestSubtree(World& w, std::uint64_t node, AxPoint point);
// The deepest element at the point in the topmost window there (of that process only, when
// given); 0 when nothing is there.
std::uint64_t hitTestAtPoint(World& w, AxPoint point, std::optional<ProcessId> pid);
// The element and its ancestors, nearest first.
std::vector<std::uint64_t> hitChain(World& w, std::uint64_t node);
bool chainContains(World& w, std::uint64_t node, std::uint64_t ancestor);
// A window (or the window holding an element) to the front, with its window-server entry.
void raiseWindow(World& w, std::uint64_t node);
// The application becomes frontmost and its windows come to the front.
void makeFrontmost(World& w, ProcessId pid);
// A window added to an application opens in front of that application's other windows.
void noteWindowAdded(World& w, std::uint64_t node);
// Appends an input and the element it reached (with its label at that moment) to inputLog.
void logInput(World& w, Json entry, std::uint64_t reached);
// Counted calls (attribute, settable and action-list reads) fire "calls" triggers before they
// run; called with the world locked.
void countTriggerCall(World& w);

Json serverWindowToJson(const WindowServerWindow& window);
Json eventToJson(const PlatformEvent& event, std::optional<ProcessId> targetPid);

}  // namespace simulated
