// Native operation runner: each asynchronous module call runs its work closure on one of the
// module's own threads (frame/operation_threads.h) under a NativeBudget and settles a promise on
// the calling environment's JavaScript thread with the result's JSON text, or rejects it with an
// Error carrying `code` and `message`.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "frame/budget.h"

// Work closures return the result dictionary; they may throw (std::invalid_argument for bad
// options) and the runner turns that into a rejection.
using NativeWork = std::function<nlohmann::ordered_json()>;

// One JavaScript environment (the main thread, a worker thread) that loaded the module.
struct HostEnvironment;

struct NativeOperation {
  std::shared_ptr<HostEnvironment> host;
  napi_deferred deferred = nullptr;
  NativeBudget budget;
  NativeWork work;
  std::string resultJson;
  std::string errorCode;  // empty: resolve with resultJson; otherwise reject
  std::string errorMessage;
};

// Once per environment, when the module is registered in it: the way back to its JavaScript
// thread, and the clean-up hook that stops its operations as a cancellation does when the
// environment goes away, so a host that ends never waits for them.
void prepareNativeRunner(napi_env env);

// `timeoutMs` is already clamped to 1..10000. The deadline starts now, at queueing; waiting for
// a free thread counts against it.
napi_value queueNativeOperation(napi_env env, std::int32_t timeoutMs, NativeWork work);

// On an operation thread: the work under the operation's budget, and its outcome.
void executeNativeOperation(NativeOperation& operation);

// On the JavaScript thread: settles the promise. A status other than napi_ok rejects an
// operation without an outcome of its own with "原生工作未能完成".
void completeNativeOperation(napi_env env, napi_status status, NativeOperation& operation);
