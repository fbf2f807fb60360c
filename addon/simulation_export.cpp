/*
 * Builds the JavaScript object through which scripts drive the simulated desktop and the real
 * operation runner. A queued script arrives as JSON text, is parsed on the JavaScript thread,
 * moves into a closure and goes to queueNativeOperation; when the closure runs, its "action"
 * decides whether it answers with JSON, waits, polls or throws. The other hooks do their work
 * inside the call: they echo what the argument readers made of the arguments, switch batch reads,
 * or take a tree snapshot without an operation around it. The state kept here is one atomic
 * counter of started scripts; deadlines come from currentBudget, which a script sees only while an
 * operation has installed one.
 */
#include "simulation_export.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "frame/access.h"
#include "frame/arguments.h"
#include "frame/budget.h"
#include "frame/operation_threads.h"
#include "frame/runner.h"
#include "platform/accessibility_api.h"
#include "platform/simulated/js_bindings.h"
#include "tree/tree_snapshot.h"

namespace {

using Json = nlohmann::ordered_json;

// Atomic because runScript raises it on worker threads while scriptedWorkStats reads it on the
// JavaScript thread. Nothing here sets it back to 0, so a caller compares two readings instead of
// expecting a fresh count.
std::atomic<std::uint64_t> scriptedWorkStarted{0};

double millisecondsSince(NativeClock::time_point start) {
  return std::chrono::duration<double, std::milli>(NativeClock::now() - start).count();
}

// Negative once the deadline has passed: 5 ms too late gives about -5. Without a budget the answer
// is 0, so 0 alone does not prove that time has run out.
double remainingBudgetMs() {
  if (currentBudget == nullptr) return 0;
  return std::chrono::duration<double, std::milli>(currentBudget->deadline - NativeClock::now()).count();
}

// One scripted work closure; the script is a JSON object whose "action" picks the behaviour.
Json runScript(const Json& script) {
  // Counted before the action is looked at, so scripts that throw or name an unknown action count
  // too, while work that is dropped before it runs does not.
  ++scriptedWorkStarted;
  const std::string action = script.value("action", "");
  const auto start = NativeClock::now();

  if (action == "result") return script.value("result", Json::object());
  if (action == "throw") throw std::runtime_error(script.value("reason", ""));
  // An int is not a std::exception, so only a catch (...) handler can stop it.
  if (action == "throwNonStandard") throw 42;
  // JSON has no form for NaN: the value is held as a number here and turns into null when the
  // library writes it out.
  if (action == "nonFinite") return Json{{"value", std::numeric_limits<double>::quiet_NaN()}};
  // These two bytes cannot occur in UTF-8. The library stores them unchecked, and the failure
  // comes later, when a default dump() of the object throws.
  if (action == "invalidUtf8") return Json{{"text", std::string("\xff\xfe")}};
  if (action == "notAnObject") return Json::array({1, 2});
  if (action == "budget") {
    return Json{{"remainingMs", remainingBudgetMs()}, {"stopped", nativeWorkStopped()}};
  }
  if (action == "sleepIgnoringStop") {
    // Stands for a platform call that takes no timeout: the worker is held regardless.
    std::this_thread::sleep_for(std::chrono::milliseconds(script.value("ms", 0)));
    return script.value("result", Json{{"slept", true}});
  }
  if (action == "waitUntilStopped") {
    const std::int64_t maxMs = script.value("maxMs", 10000);
    // maxMs is looked at only between slices, so the wait can pass it by up to one slice: with
    // maxMs 1500 and the default slice of one second, the loop may end at about 2000 ms.
    while (!nativeWorkStopped() && millisecondsSince(start) < static_cast<double>(maxMs)) {
      waitForNativeDelay(script.value("sliceUs", std::int64_t{1000000}));
    }
    // A false "stopped" means that maxMs ended the loop, not the operation.
    return Json{{"stopped", nativeWorkStopped()}, {"waitedMs", millisecondsSince(start)}};
  }
  if (action == "readAttributeUntilStopped") {
    // Keeps reading one attribute of an application through the access layer, as a traversal
    // of a slow or hung application would.
    const AxElement application =
        platform::createApplicationElement(script.value("pid", ProcessId{0}));
    const std::string attribute = script.value("attribute", "AXTitle");
    std::int64_t calls = 0;
    AXError lastError = kAXErrorSuccess;
    // The loop has no limit of its own and ends only when the operation is stopped. The check
    // comes before each read, so work that is already stopped reports 0 calls and a lastError of
    // success.
    while (!nativeWorkStopped()) {
      AxValue value;
      lastError = readAxAttribute(application, attribute, value);
      ++calls;
    }
    return Json{{"calls", calls}, {"lastError", lastError}, {"waitedMs", millisecondsSince(start)}};
  }
  if (action == "poll") {
    // The condition turns true at evaluation number `trueAt` (never when absent).
    const std::int64_t trueAt = script.value("trueAt", std::int64_t{-1});
    std::int64_t evaluations = 0;
    // The count is raised before it is compared, so evaluations are numbered from 1: with trueAt 3
    // the first two answer false and the third true. A trueAt of 0 or less is never met.
    const bool held = waitForNativeCondition(script.value("timeoutMs", std::int64_t{0}),
                                             script.value("intervalMs", std::int64_t{0}),
                                             [&] { return ++evaluations == trueAt; });
    return Json{{"held", held}, {"evaluations", evaluations}, {"elapsedMs", millisecondsSince(start)},
                {"remainingMs", remainingBudgetMs()}};
  }
  if (action == "nested") {
    // Kept to compare with after the block. It must not be null, because the generation is read
    // through it below, so this action needs an operation around it.
    const NativeBudget* outer = currentBudget;
    Json report;
    {
      // The nested budget lives exactly as long as this block. Whatever describes it has to be
      // read before the closing brace, and whatever describes the outer one after it.
      BudgetRestore nested(script.value("durationMs", std::int64_t{0}));
      report["nestedRemainingMs"] = remainingBudgetMs();
      report["sameGeneration"] = currentBudget->generation == outer->generation;
      if (script.value("waitNestedOut", false)) {
        // The condition never holds, so the wait can end only by running out or by a stop. Asking
        // nativeWorkStopped() as well tells the two apart: a full 60000 ms without a stop reports
        // false.
        report["nestedStopped"] = !waitForNativeCondition(60000, 5, [] { return false; }) &&
                                  nativeWorkStopped();
      }
    }
    // Compares the pointers, so an equal budget in another object would not pass as restored. The
    // stop check that follows is then judged by the budget in force after the block.
    report["outerRestored"] = currentBudget == outer;
    report["outerStopped"] = nativeWorkStopped();
    return report;
  }
  // A missing action arrives here as an empty string, so a misspelt or incomplete script fails its
  // operation instead of answering something plausible.
  throw std::invalid_argument("unknown scripted action: " + action);
}

// runner.queue(script, timeout): `script` is an object (serialised by the caller as JSON text).
napi_value queueScriptedOperation(napi_env env, napi_callback_info info) {
  // Goes in as the room in the array and comes back as the number of arguments passed. Node fills
  // unused places with undefined, so values[1] can be handed on even when no timeout was given.
  std::size_t count = 2;
  napi_value values[2] = {nullptr, nullptr};
  napi_get_cb_info(env, info, &count, values, nullptr, nullptr);
  const auto text = count > 0 ? readNapiString(env, values[0]) : std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value. That is no object either,
  // so missing text, bad JSON and JSON of another type all end in the same TypeError, thrown
  // before anything is queued.
  Json script = text ? Json::parse(*text, nullptr, false) : Json();
  if (!script.is_object()) {
    napi_throw_type_error(env, nullptr, "runner.queue expects the script as JSON text of an object");
    return nullptr;
  }
  // The closure owns the script, because it may run after this function has returned. It holds no
  // JavaScript values, which may be used only on their own thread.
  return queueNativeOperation(env, readTimeout(env, values[1], 10000),
                              [script = std::move(script)] { return runScript(script); });
}

napi_value scriptedWorkStats(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  napi_value started = nullptr;
  napi_create_object(env, &result);
  // A double holds whole numbers exactly up to 2^53, far more than the scripts one process can
  // start.
  napi_create_double(env, static_cast<double>(scriptedWorkStarted.load()), &started);
  napi_set_named_property(env, result, "started", started);
  return result;
}

// nativeWorkStopped() as seen from the JavaScript thread, which is never inside an operation.
napi_value stoppedOnCallingThread(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  napi_get_boolean(env, nativeWorkStopped(), &result);
  return result;
}

// An absent text becomes null and an empty one stays "", so the caller can tell them apart.
Json optionalText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

// Answers a string that the JavaScript side has to parse, not an object. The texts inside must be
// valid UTF-8, or dump() throws.
napi_value jsonText(napi_env env, const Json& value) {
  const std::string text = value.dump();
  napi_value result = nullptr;
  napi_create_string_utf8(env, text.data(), text.size(), &result);
  return result;
}

// The argument readers the module functions use, answering what they read (absent as null).
napi_value readTreeArgumentsHook(napi_env env, napi_callback_info info) {
  const auto a = readAccessibilityTreeArguments(env, info);
  return jsonText(env, Json{{"bundleId", optionalText(a.bundleId)}, {"windowId", optionalText(a.windowId)},
                            {"maxDepth", a.maxDepth}, {"maxNodes", a.maxNodes}, {"timeoutMs", a.timeoutMs}});
}

napi_value readListWindowsArgumentsHook(napi_env env, napi_callback_info info) {
  const auto a = readListWindowsArguments(env, info);
  return jsonText(env, Json{{"optionsText", optionalText(a.optionsText)}, {"timeoutMs", a.timeoutMs}});
}

napi_value readOperateWindowArgumentsHook(napi_env env, napi_callback_info info) {
  const auto a = readOperateWindowArguments(env, info);
  return jsonText(env, Json{{"action", optionalText(a.action)}, {"windowId", optionalText(a.windowId)},
                            {"timeoutMs", a.timeoutMs}});
}

napi_value readMeetingStateArgumentsHook(napi_env env, napi_callback_info info) {
  const auto a = readTencentMeetingStateArguments(env, info);
  return jsonText(env, Json{{"timeoutMs", a.timeoutMs}});
}

napi_value readShareStepArgumentsHook(napi_env env, napi_callback_info info) {
  const auto a = readShareStepArguments(env, info);
  return jsonText(env, Json{{"step", optionalText(a.step)}, {"argument", optionalText(a.argument)},
                            {"timeoutMs", a.timeoutMs}});
}

// setBatchReads(enabled): batch attribute reads on (the default) or every attribute on its own,
// to run the same work both ways.
napi_value setBatchReadsHook(napi_env env, napi_callback_info info) {
  std::size_t count = 1;
  napi_value value = nullptr;
  napi_get_cb_info(env, info, &count, &value, nullptr, nullptr);
  bool enabled = true;
  // N-API does not convert here: 0 or "false" is refused, and the switch stays as it was.
  if (count < 1 || napi_get_value_bool(env, value, &enabled) != napi_ok) {
    napi_throw_type_error(env, nullptr, "setBatchReads expects a boolean");
    return nullptr;
  }
  setAxBatchReads(enabled);
  return nullptr;
}

// treeWithoutBudget(bundleId, maxDepth, maxNodes): the tree snapshot's work run at once on the
// calling thread, outside any operation and so without a deadline, for measurements that need
// longer than the longest timeout an operation may have.
napi_value treeWithoutBudgetHook(napi_env env, napi_callback_info info) {
  std::size_t count = 3;
  napi_value values[3] = {nullptr, nullptr, nullptr};
  napi_get_cb_info(env, info, &count, values, nullptr, nullptr);
  std::int64_t maxDepth = 0;
  std::int64_t maxNodes = 0;
  const std::optional<std::string> bundleId =
      count > 0 ? readNapiString(env, values[0]) : std::nullopt;
  // Only types are checked, not ranges. N-API cuts fractions off and turns NaN and infinities into
  // 0, so a depth of 2.9 is passed on as 2.
  if (count < 3 || !bundleId || napi_get_value_int64(env, values[1], &maxDepth) != napi_ok ||
      napi_get_value_int64(env, values[2], &maxNodes) != napi_ok) {
    napi_throw_type_error(env, nullptr,
                          "treeWithoutBudget expects a bundle id, a depth and a node count");
    return nullptr;
  }
  // The JavaScript thread is held until the snapshot is complete, so no other callback runs
  // meanwhile.
  return jsonText(env, readAccessibilityTree(bundleId, std::nullopt, maxDepth, maxNodes));
}

void attachFunction(napi_env env, napi_value target, const char* name, napi_callback callback) {
  napi_value function = nullptr;
  napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &function);
  napi_set_named_property(env, target, name, function);
}

}  // namespace

napi_value createSimulationExport(napi_env env) {
  napi_value simulation = nullptr;
  napi_value runner = nullptr;
  napi_value readArguments = nullptr;
  napi_create_object(env, &simulation);
  napi_create_object(env, &runner);
  napi_create_object(env, &readArguments);

  attachFunction(env, runner, "queue", queueScriptedOperation);
  attachFunction(env, runner, "stats", scriptedWorkStats);
  attachFunction(env, runner, "stoppedOnCallingThread", stoppedOnCallingThread);
  napi_value threadCount = nullptr;
  napi_create_int32(env, kNativeOperationThreads, &threadCount);
  napi_set_named_property(env, runner, "threadCount", threadCount);
  attachFunction(env, readArguments, "getAccessibilityTree", readTreeArgumentsHook);
  attachFunction(env, readArguments, "listWindows", readListWindowsArgumentsHook);
  attachFunction(env, readArguments, "operateWindow", readOperateWindowArgumentsHook);
  attachFunction(env, readArguments, "getTencentMeetingState", readMeetingStateArgumentsHook);
  attachFunction(env, readArguments, "operateTencentMeetingShareStep", readShareStepArgumentsHook);
  // Hung below the runner, so a reader is reached as runner.readArguments.listWindows.
  napi_set_named_property(env, runner, "readArguments", readArguments);
  napi_set_named_property(env, simulation, "runner", runner);
  attachFunction(env, simulation, "setBatchReads", setBatchReadsHook);
  attachFunction(env, simulation, "treeWithoutBudget", treeWithoutBudgetHook);

  // These exports join runner, setBatchReads and treeWithoutBudget on the same object, so their
  // names must differ from those three.
  registerSimulatedDesktopExports(env, simulation);
  return simulation;
}
