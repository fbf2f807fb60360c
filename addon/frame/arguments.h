// Reading of the module functions' JavaScript arguments. Bad arguments never throw: a
// non-string string becomes absent, a non-number keeps its default.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <optional>
#include <string>

// Every byte of a JavaScript string as UTF-8 (embedded NULs kept); absent for non-strings.
std::optional<std::string> readNapiString(napi_env env, napi_value value);

// Milliseconds from `value` (int32 conversion; non-numbers keep `defaultMs`), clamped to 1..10000.
std::int32_t readTimeout(napi_env env, napi_value value, std::int32_t defaultMs);

struct AccessibilityTreeArguments {
  std::optional<std::string> bundleId;
  std::optional<std::string> windowId;
  std::int64_t maxDepth = 10;
  std::int64_t maxNodes = 1000;
  std::int32_t timeoutMs = 10000;
};

struct ListWindowsArguments {
  std::optional<std::string> optionsText;  // "{}" when called with no argument at all
  std::int32_t timeoutMs = 10000;
};

struct OperateWindowArguments {
  std::optional<std::string> action;
  std::optional<std::string> windowId;
  std::int32_t timeoutMs = 5000;
};

struct TencentMeetingStateArguments {
  std::int32_t timeoutMs = 10000;
};

struct ShareStepArguments {
  std::optional<std::string> step;
  std::optional<std::string> argument;
  std::int32_t timeoutMs = 5000;
};

AccessibilityTreeArguments readAccessibilityTreeArguments(napi_env env, napi_callback_info info);
ListWindowsArguments readListWindowsArguments(napi_env env, napi_callback_info info);
OperateWindowArguments readOperateWindowArguments(napi_env env, napi_callback_info info);
TencentMeetingStateArguments readTencentMeetingStateArguments(napi_env env, napi_callback_info info);
ShareStepArguments readShareStepArguments(napi_env env, napi_callback_info info);
