#include "windows/window_list_options.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kNotAnObject = "window.list 参数必须是 JSON 对象";

std::string notAString(const std::string& key) { return "window.list " + key + " 必须是字符串"; }

bool filterRejects(const std::optional<std::string>& wanted, const std::optional<std::string>& actual) {
  return wanted && !wanted->empty() && actual != wanted;
}

}  // namespace

WindowListOptions parseWindowListOptions(const std::optional<std::string>& optionsText) {
  // The strict parser rejects invalid UTF-8 as well as malformed JSON.
  const Json options = optionsText ? Json::parse(*optionsText, nullptr, false) : Json();
  if (options.is_discarded() || !options.is_object()) throw std::invalid_argument(kNotAnObject);

  WindowListOptions parsed;
  const std::pair<const char*, std::optional<std::string>*> filters[] = {
      {"appId", &parsed.appId},
      {"processName", &parsed.processName},
      {"executablePath", &parsed.executablePath}};
  for (const auto& [key, target] : filters) {
    auto member = options.find(key);
    if (member == options.end()) continue;
    if (!member->is_string()) throw std::invalid_argument(notAString(key));
    *target = member->get<std::string>();
  }
  if (auto flag = options.find("includeToolWindows"); flag != options.end()) {
    if (flag->is_boolean()) parsed.includeToolWindows = flag->get<bool>();
    else if (flag->is_number()) parsed.includeToolWindows = flag->get<double>() != 0;
  }
  return parsed;
}

bool matchesWindowListApplication(const WindowListApplication& application,
                                  const WindowListOptions& options) {
  return !filterRejects(options.appId, application.appId) &&
         !filterRejects(options.processName, application.processName) &&
         !filterRejects(options.executablePath, application.executablePath);
}
