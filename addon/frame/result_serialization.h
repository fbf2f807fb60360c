#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// Compact JSON text of a work result, or nothing when it cannot be represented: the top level
// is not an object, a number is not finite, or a string or key is not valid UTF-8.
std::optional<std::string> serializeNativeResult(const nlohmann::ordered_json& result);
