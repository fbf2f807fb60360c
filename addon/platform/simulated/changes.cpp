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

bool addReactions(std::string_view jsonText, std::string* error) {
  const Json definition = Json::parse(jsonText, nullptr, false);
  if (definition.is_discarded() || !definition.is_array()) {
    if (error) *error = "expected a JSON array of reactions";
    return false;
  }
  World& w = world();
  std::lock_guard lock(w.mutex);
  applyDueEffects(w);
  std::vector<Reaction> reactions;
  for (const Json& item : definition) {
    Reaction reaction;
    std::string message;
    if (!parseReaction(w, item, reaction, message)) {
      if (error) *error = message;
      return false;
    }
    reactions.push_back(std::move(reaction));
  }
  for (Reaction& reaction : reactions) w.reactions.push_back(std::move(reaction));
  return true;
}

}  // namespace simulated
