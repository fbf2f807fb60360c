/*
 * Registers the addon's functions on the JavaScript exports object and turns calls into queued
 * native work. An operation callback first reads its arguments into a plain struct, then passes
 * queueNativeOperation the timeout and a lambda that owns the values it needs. The work itself
 * runs later from those captures, without touching JavaScript handles. Cancellation takes another
 * path: it queues nothing and changes a shared counter at once. Node calls the exported C entry
 * point, which prepares the runner before any function becomes reachable.
 */
#include "accessibility.h"

#include <utility>

#include "frame/arguments.h"
#include "frame/budget.h"
#include "frame/runner.h"
#include "meeting/dispatch/share_step_dispatcher.h"
#include "meeting/state/meeting_state.h"
#include "tree/tree_snapshot.h"
#include "windows/window_listing.h"
#include "windows/window_operations.h"

#if defined(__APPLE__)
#include <objc/message.h>
#include <objc/runtime.h>
#else
#include "simulation_export.h"
#endif

namespace {

// Does its work directly in the callback, so it need not wait behind queued operations. A null
// result without a pending exception reaches JavaScript as undefined.
napi_value cancelPendingOperations(napi_env, napi_callback_info) {
  cancellationGeneration.fetch_add(1, std::memory_order_seq_cst);
  return nullptr;
}

napi_value getAccessibilityTree(napi_env env, napi_callback_info info) {
  AccessibilityTreeArguments arguments = readAccessibilityTreeArguments(env, info);
  // The strings move into the lambda because Node-API handles are valid just during this callback
  // and the local struct ends with it. The timeout is a plain integer, so moving the strings does
  // not disturb it, whichever argument is evaluated first.
  return queueNativeOperation(env, arguments.timeoutMs,
                              [bundleId = std::move(arguments.bundleId),
                               windowId = std::move(arguments.windowId),
                               maxDepth = arguments.maxDepth, maxNodes = arguments.maxNodes] {
                                return readAccessibilityTree(bundleId, windowId, maxDepth, maxNodes);
                              });
}

napi_value listWindows(napi_env env, napi_callback_info info) {
  ListWindowsArguments arguments = readListWindowsArguments(env, info);
  return queueNativeOperation(env, arguments.timeoutMs,
                              [optionsText = std::move(arguments.optionsText)] {
                                return listWindowsWork(optionsText);
                              });
}

napi_value operateWindow(napi_env env, napi_callback_info info) {
  OperateWindowArguments arguments = readOperateWindowArguments(env, info);
  return queueNativeOperation(env, arguments.timeoutMs,
                              [action = std::move(arguments.action),
                               windowId = std::move(arguments.windowId)] {
                                return operateRegisteredWindow(action, windowId);
                              });
}

napi_value getTencentMeetingState(napi_env env, napi_callback_info info) {
  TencentMeetingStateArguments arguments = readTencentMeetingStateArguments(env, info);
  return queueNativeOperation(env, arguments.timeoutMs, [] { return inspectTencentMeeting(); });
}

napi_value operateTencentMeetingShareStep(napi_env env, napi_callback_info info) {
  ShareStepArguments arguments = readShareStepArguments(env, info);
  return queueNativeOperation(env, arguments.timeoutMs,
                              [step = std::move(arguments.step),
                               argument = std::move(arguments.argument)] {
                                // An absent step or argument is passed on as an empty optional, so
                                // judging it is left to operateShareStep.
                                return operateShareStep(step, argument);
                              });
}

struct ModuleFunction {
  // Must be NUL-terminated, because registration passes NAPI_AUTO_LENGTH instead of a length.
  const char* name;
  napi_callback callback;
};

// Registration walks this table from top to bottom, so its order is the order in which the
// properties appear on exports.
constexpr ModuleFunction kModuleFunctions[] = {
    {"cancelPendingOperations", cancelPendingOperations},
    {"getAccessibilityTree", getAccessibilityTree},
    {"listWindows", listWindows},
    {"operateWindow", operateWindow},
    {"getTencentMeetingState", getTencentMeetingState},
    {"operateTencentMeetingShareStep", operateTencentMeetingShareStep},
};

}  // namespace

napi_value initialize(napi_env env, napi_value exports) {
  prepareNativeRunner(env);
#if defined(__APPLE__)
  // AppKit wants the shared workspace created on the main thread; workers only reuse it.
  using SendMessage = id (*)(id, SEL);
  // objc_msgSend has to be called through a pointer of the method's exact signature, since the
  // calling convention follows from that type.
  reinterpret_cast<SendMessage>(objc_msgSend)(reinterpret_cast<id>(objc_getClass("NSWorkspace")),
                                              sel_registerName("sharedWorkspace"));
#endif
  for (const ModuleFunction& function : kModuleFunctions) {
    napi_value value = nullptr;
    napi_create_function(env, function.name, NAPI_AUTO_LENGTH, function.callback, nullptr, &value);
    napi_set_named_property(env, exports, function.name, value);
  }
#if !defined(__APPLE__)
  napi_set_named_property(env, exports, kSimulationExportName, createSimulationExport(env));
#endif
  return exports;
}

extern "C" {

// Node looks this symbol up by name to learn which Node-API version the module expects, hence the
// C linkage.
NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return initialize(env, exports);
}

}  // extern "C"
