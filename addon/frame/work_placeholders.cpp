// Work functions whose real implementation has not landed yet; each one answers an empty
// object. Delete a function here when its own file defines it.
#include "frame/work_functions.h"

nlohmann::ordered_json operateShareStep(const std::optional<std::string>&,
                                        const std::optional<std::string>&) {
  return nlohmann::ordered_json::object();
}
