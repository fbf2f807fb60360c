#include "frame/result_serialization.h"

#include <cmath>

namespace {

// The library would quietly write null for NaN and infinities; such a result is a fault in
// the work, not a value the caller asked for.
bool allNumbersFinite(const nlohmann::ordered_json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& child : value) {
      if (!allNumbersFinite(child)) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> serializeNativeResult(const nlohmann::ordered_json& result) {
  if (!result.is_object() || !allNumbersFinite(result)) return std::nullopt;
  try {
    return result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::type_error&) {
    return std::nullopt;  // invalid UTF-8 in a string or a key
  }
}
