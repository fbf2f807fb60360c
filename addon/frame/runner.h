// Native operation runner: each asynchronous module call runs its work closure on a Node-API
// worker thread under a NativeBudget and settles a promise with the result's JSON text, or
// rejects it with an Error carrying `code` and `message`.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "frame/budget.h"

// Work closures return the result dictionary; they may throw (std::invalid_argument for bad
// options) and the runner turns that into a rejection.
using NativeWork = std::function<nlohmann::ordered_json()>;

struct NativeOperation {
  napi_async_work asyncWork = nullptr;
  napi_deferred deferred = nullptr;
  NativeBudget budget;
  NativeWork work;
  std::string resultJson;
  std::string errorCode;  // empty: resolve with resultJson; otherwise reject
  std::string errorMessage;
};

// `timeoutMs` is already clamped to 1..10000. The deadline starts now, at queueing.
napi_value queueNativeOperation(napi_env env, std::int32_t timeoutMs, NativeWork work);

void executeNativeOperation(napi_env env, void* data);
void completeNativeOperation(napi_env env, napi_status status, void* data);
