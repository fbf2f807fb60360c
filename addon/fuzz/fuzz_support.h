// Helpers shared by the fuzz targets: fixture worlds of the simulated desktop and the checks
// that end a run with a readable reason.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/simulated/changes.h"
#include "platform/simulated/control.h"

namespace fuzz {

inline std::string readFixture(const std::string& relativePath) {
  std::ifstream in(std::string(TARNIX_ADDON_FIXTURES_DIR) + "/" + relativePath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && text.str().empty()) {
    std::fprintf(stderr, "fixture %s not found\n", relativePath.c_str());
    std::abort();
  }
  return text.str();
}

inline void loadWorldOrDie(std::string_view worldText) {
  std::string error;
  if (!simulated::loadWorld(worldText, &error)) {
    std::fprintf(stderr, "world does not load: %s\n", error.c_str());
    std::abort();
  }
}

// A finding: prints what was expected and stops the run so libFuzzer keeps the input.
[[noreturn]] inline void fail(const std::string& what, std::string_view input) {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %s\ninput (%zu bytes): %s\n", what.c_str(), input.size(),
               nlohmann::json(std::string(input)).dump(-1, ' ', true,
                                                       nlohmann::json::error_handler_t::replace)
                   .c_str());
  std::abort();
}

inline void check(bool condition, const std::string& what, std::string_view input) {
  if (!condition) fail(what, input);
}

// Accessibility texts reach the addon as platform strings, which are always valid Unicode.
inline bool isValidUtf8(std::string_view text) {
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// A change that sets one attribute of a fixture element to a string.
inline void setElementText(std::string_view element, std::string_view attribute,
                           std::string_view text) {
  const nlohmann::json changes = nlohmann::json::array(
      {{{"set", {{"element", element}, {"attribute", attribute}, {"value", text}}}}});
  std::string error;
  if (!simulated::applyChanges(changes.dump(), &error)) {
    std::fprintf(stderr, "change not applied: %s\n", error.c_str());
    std::abort();
  }
}

}  // namespace fuzz
