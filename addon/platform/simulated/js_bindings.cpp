/*
 * Exposes the simulated desktop to JavaScript as functions that trade JSON text. Commands take one
 * argument, which is turned into text and handed to a function that reports failure through a bool
 * and an error string; that string becomes the thrown Error. Readers return a dumped JSON string,
 * which the script has to parse itself. The registration function at the end ties each exported
 * name to its callback on the object it is given.
 */
#include "platform/simulated/js_bindings.h"

#include <string>

#include "platform/simulated/changes.h"
#include "platform/simulated/control.h"

namespace {

napi_value undefinedValue(napi_env env) {
  napi_value value = nullptr;
  napi_get_undefined(env, &value);
  return value;
}

napi_value stringValue(napi_env env, const std::string& text) {
  napi_value value = nullptr;
  napi_create_string_utf8(env, text.data(), text.size(), &value);
  return value;
}

// The first argument as JSON text: a string as it is, anything else through JSON.stringify.
bool jsonArgument(napi_env env, napi_callback_info info, std::string& text) {
  // Goes in as the capacity of the buffer and comes back as the number of arguments passed, so a
  // call without arguments is caught below and extra ones are ignored.
  size_t argc = 1;
  napi_value argument = nullptr;
  if (napi_get_cb_info(env, info, &argc, &argument, nullptr, nullptr) != napi_ok || argc < 1) {
    napi_throw_type_error(env, nullptr, "expected one argument");
    return false;
  }
  napi_valuetype type = napi_undefined;
  napi_typeof(env, argument, &type);
  if (type != napi_string) {
    napi_value global = nullptr, json = nullptr, stringify = nullptr;
    napi_get_global(env, &global);
    napi_get_named_property(env, global, "JSON", &json);
    napi_get_named_property(env, json, "stringify", &stringify);
    // The result replaces the argument, so the code below handles only strings. If stringify
    // throws, as it does on a cyclic object, that exception is already pending and reaches the
    // script unchanged.
    if (napi_call_function(env, json, stringify, 1, &argument, &argument) != napi_ok) return false;
    napi_typeof(env, argument, &type);
    // JSON.stringify gives undefined, not text, for undefined itself or for a function.
    if (type != napi_string) {
      napi_throw_type_error(env, nullptr, "expected JSON text or a plain object");
      return false;
    }
  }
  // The call with a null buffer only asks for the length in bytes. The second call gets length + 1
  // because Node-API also writes a terminating null.
  size_t length = 0;
  napi_get_value_string_utf8(env, argument, nullptr, 0, &length);
  text.assign(length, '\0');
  napi_get_value_string_utf8(env, argument, text.data(), length + 1, &length);
  return true;
}

using Command = bool (*)(std::string_view, std::string*);

// Passing the command as a template argument gives each one its own plain callback, with no data
// pointer needed.
template <Command command>
napi_value runCommand(napi_env env, napi_callback_info info) {
  std::string text;
  if (!jsonArgument(env, info, text)) return nullptr;
  std::string error;
  // Once an exception is pending the script sees that, not the undefined returned below.
  if (!command(text, &error)) napi_throw_error(env, nullptr, error.c_str());
  return undefinedValue(env);
}

template <nlohmann::ordered_json (*read)()>
napi_value readRecord(napi_env env, napi_callback_info) {
  return stringValue(env, read().dump());
}

napi_value resetDesktop(napi_env env, napi_callback_info) {
  simulated::reset();
  return undefinedValue(env);
}

// The qualified name selects the simulation's function rather than this wrapper of the same name.
napi_value clearRecords(napi_env env, napi_callback_info) {
  simulated::clearRecords();
  return undefinedValue(env);
}

napi_value elementState(napi_env env, napi_callback_info info) {
  std::string id;
  size_t argc = 1;
  napi_value argument = nullptr;
  napi_get_cb_info(env, info, &argc, &argument, nullptr, nullptr);
  napi_valuetype type = napi_undefined;
  // Without an argument the type stays undefined, so a missing id and one of the wrong type fail
  // the same check. Nothing is stringified here, unlike in the commands.
  if (argc >= 1) napi_typeof(env, argument, &type);
  if (type != napi_string) {
    napi_throw_type_error(env, nullptr, "expected an element id");
    return nullptr;
  }
  size_t length = 0;
  napi_get_value_string_utf8(env, argument, nullptr, 0, &length);
  id.assign(length, '\0');
  napi_get_value_string_utf8(env, argument, id.data(), length + 1, &length);
  return stringValue(env, simulated::elementState(id).dump());
}

}  // namespace

void registerSimulatedDesktopExports(napi_env env, napi_value target) {
  const napi_property_descriptor properties[] = {
      {"loadWorld", nullptr, runCommand<simulated::loadWorld>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"injectFault", nullptr, runCommand<simulated::injectFault>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"setLatency", nullptr, runCommand<simulated::setLatency>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"applyChanges", nullptr, runCommand<simulated::applyChanges>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"addReactions", nullptr, runCommand<simulated::addReactions>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"reset", nullptr, resetDesktop, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"clearRecords", nullptr, clearRecords, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"callCounts", nullptr, readRecord<simulated::callCounts>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"callSummary", nullptr, readRecord<simulated::callSummary>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"callLog", nullptr, readRecord<simulated::callLog>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"eventLog", nullptr, readRecord<simulated::eventLog>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"inputLog", nullptr, readRecord<simulated::inputLog>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"desktopState", nullptr, readRecord<simulated::desktopState>, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"elementState", nullptr, elementState, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
  };
  napi_define_properties(env, target, sizeof properties / sizeof properties[0], properties);
}
