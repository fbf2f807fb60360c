// The simulated desktop's controls for the double build, plus the double's own: `appleDouble`
// with outstanding() (the references callers own now, per creating function, JSON text) and
// misuse(kind) (a deliberate misuse that the double must catch).
#define registerSimulatedDesktopExports registerSimulatedDesktopControls
#include "platform/simulated/js_bindings.cpp"
#undef registerSimulatedDesktopExports

#include <nlohmann/json.hpp>

#include "platform/apple_double/ledger.h"
#include "platform/apple_double/misuse.h"

namespace {

// Entries become objects in one ordered JSON array, so the keys keep the order written here. With
// nothing owned the text is "[]".
napi_value outstandingReferences(napi_env env, napi_callback_info) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const apple_double::Outstanding& item : apple_double::outstanding())
    list.push_back({{"creator", item.creator}, {"type", item.type}, {"references", item.references}});
  return stringValue(env, list.dump());
}

napi_value misuse(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argument = nullptr;
  napi_get_cb_info(env, info, &argc, &argument, nullptr, nullptr);
  // Node-API copies at most 63 bytes plus the terminator. A longer name is cut short, matches no
  // known kind and is rejected like any other unknown one.
  char kind[64] = {};
  size_t length = 0;
  // The checks short-circuit: the misuse runs only once a string has been read. A missing or
  // non-string argument and an unknown kind all end in the same TypeError.
  if (argc < 1 || napi_get_value_string_utf8(env, argument, kind, sizeof kind, &length) != napi_ok ||
      !apple_double::misuse(std::string_view(kind, length)))
    napi_throw_type_error(env, nullptr, "expected a kind of misuse");
  return undefinedValue(env);
}

}  // namespace

// The macro around the include renamed the simulated desktop's own function, which frees the plain
// name for this wrapper.
__attribute__((visibility("default"))) void registerSimulatedDesktopExports(napi_env env, napi_value target) {
  apple_double::warmUp();
  registerSimulatedDesktopControls(env, target);
  napi_value controls = nullptr;
  napi_create_object(env, &controls);
  // With napi_enumerable alone, scripts can list and call both functions but not reassign or
  // delete them.
  const napi_property_descriptor properties[] = {
      {"outstanding", nullptr, outstandingReferences, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
      {"misuse", nullptr, misuse, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
  };
  napi_define_properties(env, controls, sizeof properties / sizeof properties[0], properties);
  napi_set_named_property(env, target, "appleDouble", controls);
}
