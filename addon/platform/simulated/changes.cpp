#include "platform/simulated/changes.h"

#include "platform/simulated/world.h"

namespace simulated {

bool applyChanges(std::string_view jsonText, std::string* error) {
  const Json definition = Json::parse(jsonText, nullptr, false);
  if (definition.is_discarded()) {
    if (error) *error = "not valid JSON";
    return false;
  }
  World& w = world();
  std::lock_guard lock(w.mutex);
  applyDueEffects(w);
  std::vector<Effect> effects;
  std::string message;
  if (!parseEffects(w, definition, effects, message)) {
    if (error) *error = message;
    return false;
  }
  const std::size_t knownErrors = w.errors.size();
  applyEffects(w, effects);
  if (w.errors.size() == knownErrors) return true;
  if (error) *error = w.errors.back();
  return false;
}

}  // namespace simulated
