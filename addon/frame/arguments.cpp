/*
 * Converts the arguments of a JavaScript call into plain structs that can outlive the callback. A
 * reader first collects the raw values into a fixed number of slots, then converts them one by one
 * by position. Values of the wrong type fall back to the struct's own default or to an absent
 * string, so the readers have no error path. Timeouts are clamped to a fixed range on the way.
 */
#include "frame/arguments.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::int32_t kMinTimeoutMs = 1;
constexpr std::int32_t kMaxTimeoutMs = 10000;

// Room for `N` arguments; `count` is how many the caller really passed. Missing slots hold
// undefined, which every reader treats as "not given".
template <std::size_t N>
struct CallArguments {
  std::array<napi_value, N> values{};
  std::size_t count = 0;
};

template <std::size_t N>
CallArguments<N> readCallArguments(napi_env env, napi_callback_info info) {
  CallArguments<N> arguments;
  // In and out: Node reads the number of slots and writes back the number of arguments passed,
  // which can exceed N. A call with 5 arguments and N = 3 stores three and leaves `count` at 5.
  std::size_t capacity = N;
  if (napi_get_cb_info(env, info, &capacity, arguments.values.data(), nullptr, nullptr) == napi_ok) {
    arguments.count = capacity;
  }
  for (napi_value& value : arguments.values) {
    // Covers a failed napi_get_cb_info too, which leaves the slots null and `count` at 0.
    if (value == nullptr) napi_get_undefined(env, &value);
  }
  return arguments;
}

template <std::size_t N>
std::optional<std::string> stringAt(napi_env env, const CallArguments<N>& arguments, std::size_t index) {
  if (arguments.count <= index) return std::nullopt;
  return readNapiString(env, arguments.values[index]);
}

template <std::size_t N>
std::int64_t integerAt(napi_env env, const CallArguments<N>& arguments, std::size_t index,
                       std::int64_t fallback) {
  if (arguments.count <= index) return fallback;
  std::int64_t value = 0;
  // NaN and the infinities are numbers to Node-API and read as 0, so they do not select the
  // fallback.
  return napi_get_value_int64(env, arguments.values[index], &value) == napi_ok ? value : fallback;
}

}  // namespace

std::optional<std::string> readNapiString(napi_env env, napi_value value) {
  std::size_t length = 0;
  // With a null buffer the call only measures: it yields the length in bytes without the
  // terminator.
  if (value == nullptr || napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) {
    return std::nullopt;
  }
  // The extra byte is for the NUL that Node-API writes; without it the last character would be cut
  // off. For "é" the length is 2, the buffer 3, and the final resize removes the NUL again.
  std::string text(length + 1, '\0');
  std::size_t written = 0;
  if (napi_get_value_string_utf8(env, value, text.data(), text.size(), &written) != napi_ok) {
    return std::nullopt;
  }
  text.resize(length);
  return text;
}

std::int32_t readTimeout(napi_env env, napi_value value, std::int32_t defaultMs) {
  std::int32_t timeoutMs = defaultMs;
  if (value != nullptr) {
    std::int32_t read = 0;
    if (napi_get_value_int32(env, value, &read) == napi_ok) timeoutMs = read;
  }
  // 20000 becomes 10000, and 0 or a negative number becomes 1. NaN reads as 0 and so also ends up
  // as 1, not as the default.
  return std::clamp(timeoutMs, kMinTimeoutMs, kMaxTimeoutMs);
}

AccessibilityTreeArguments readAccessibilityTreeArguments(napi_env env, napi_callback_info info) {
  // The template argument must be greater than the highest slot index used below, since `values`
  // is indexed without a bounds check.
  const auto call = readCallArguments<5>(env, info);
  AccessibilityTreeArguments arguments;
  arguments.bundleId = stringAt(env, call, 0);
  arguments.windowId = stringAt(env, call, 1);
  arguments.maxDepth = integerAt(env, call, 2, arguments.maxDepth);
  arguments.maxNodes = integerAt(env, call, 3, arguments.maxNodes);
  // Needs no check of `count`: a missing argument is undefined, which is not a number, so the
  // struct's default stays.
  arguments.timeoutMs = readTimeout(env, call.values[4], arguments.timeoutMs);
  return arguments;
}

ListWindowsArguments readListWindowsArguments(napi_env env, napi_callback_info info) {
  const auto call = readCallArguments<2>(env, info);
  ListWindowsArguments arguments;
  // Only a call without arguments gets "{}". An explicit undefined or other non-string gives an
  // absent value, so the two cases remain distinguishable.
  arguments.optionsText = call.count == 0 ? std::optional<std::string>("{}") : stringAt(env, call, 0);
  arguments.timeoutMs = readTimeout(env, call.values[1], arguments.timeoutMs);
  return arguments;
}

OperateWindowArguments readOperateWindowArguments(napi_env env, napi_callback_info info) {
  const auto call = readCallArguments<3>(env, info);
  OperateWindowArguments arguments;
  arguments.action = stringAt(env, call, 0);
  arguments.windowId = stringAt(env, call, 1);
  arguments.timeoutMs = readTimeout(env, call.values[2], arguments.timeoutMs);
  return arguments;
}

TencentMeetingStateArguments readTencentMeetingStateArguments(napi_env env, napi_callback_info info) {
  const auto call = readCallArguments<1>(env, info);
  TencentMeetingStateArguments arguments;
  arguments.timeoutMs = readTimeout(env, call.values[0], arguments.timeoutMs);
  return arguments;
}

ShareStepArguments readShareStepArguments(napi_env env, napi_callback_info info) {
  const auto call = readCallArguments<3>(env, info);
  ShareStepArguments arguments;
  // Either string can be absent without affecting the other or the timeout.
  arguments.step = stringAt(env, call, 0);
  arguments.argument = stringAt(env, call, 1);
  arguments.timeoutMs = readTimeout(env, call.values[2], arguments.timeoutMs);
  return arguments;
}
