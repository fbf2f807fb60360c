// Share-step names and arguments as the caller sends them. The first byte picks the check,
// the rest is the input (valid UTF-8 only: Node-API hands the addon nothing else).
//   0: the share-target titles argument ({"titles": [...]} or a plain title)
//   1: a known step name (picked by the second byte) with the rest as its argument, on a
//      desktop without the meeting client or a browser
//   2: the rest split at the first NUL into a step name and an argument, on the same desktop
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/result_serialization.h"
#include "fuzz_support.h"
#include "meeting/dispatch/share_step_dispatcher.h"
#include "meeting/share/share_target.h"
#include "platform/text_api.h"

namespace {

constexpr std::string_view kSteps[] = {
    "join-target-from-browser", "join-from-browser", "join-from-safari", "confirm-browser-prompt",
    "join-from-client", "open-client-join-dialog", "join-by-code-from-client", "read-meeting-identity",
    "connect-meeting-computer-audio", "open-share-picker", "select-target-window",
    "enable-computer-audio", "confirm-share", "verify-sharing"};

// Steps that look for a browser rather than the client, and put their own name in "step".
bool isBrowserStep(std::string_view step) {
  return step == "join-target-from-browser" || step == "join-from-browser" || step == "join-from-safari" ||
         step == "confirm-browser-prompt";
}

// An unrelated application only: neither the meeting client nor a browser runs.
constexpr std::string_view kEmptyDesktop = R"({"applications": [
  {"pid": 700, "bundleId": "com.example.other", "name": "Other",
   "element": {"children": [{"role": "AXWindow", "title": "Other"}]}}]})";

void checkTitles(const std::string& argument) {
  const std::vector<std::string> titles = copyShareTargetTitles(argument);
  if (argument.empty()) {
    fuzz::check(titles.empty(), "an empty argument gave titles", argument);
    return;
  }
  fuzz::check(!titles.empty(), "a non-empty argument gave no title", argument);
  std::vector<std::string> expected;
  const nlohmann::json parsed = nlohmann::json::parse(argument, nullptr, false);
  if (parsed.is_object() && parsed.contains("titles") && parsed["titles"].is_array()) {
    for (const nlohmann::json& entry : parsed["titles"]) {
      if (!entry.is_string()) continue;
      const std::string title = platform::trimWhitespaceAndNewlines(entry.get<std::string>());
      if (!title.empty() && std::find(expected.begin(), expected.end(), title) == expected.end())
        expected.push_back(title);
    }
  }
  if (expected.empty()) expected.push_back(argument);
  fuzz::check(titles == expected, "titles differ from the argument's list", argument);
}

void checkStep(const std::string& step, const std::string& argument, std::string_view input) {
  fuzz::loadWorldOrDie(kEmptyDesktop);
  const nlohmann::ordered_json result = operateShareStep(step, argument);
  fuzz::check(serializeNativeResult(result).has_value(), "the step result does not serialize: " + result.dump(), input);
  fuzz::check(result.value("success", true) == false, "a step succeeded without client or browser", input);
  const auto error = result.find("error");
  fuzz::check(error != result.end() && (*error)["code"].is_string() && (*error)["message"].is_string(),
              "a failed step without an error code and message: " + result.dump(), input);
  const std::string code = (*error)["code"].get<std::string>();
  if (step.empty()) {
    fuzz::check(code == "INVALID_SHARE_STEP" && result["step"] == "", "empty step: " + result.dump(), input);
  } else if (!isBrowserStep(step)) {
    // The client is looked for before the name is judged, so every other name ends here.
    fuzz::check(code == "APP_NOT_RUNNING" && result["step"] == step, "no client: " + result.dump(), input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return -1;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (!fuzz::isValidUtf8(rest)) return -1;
      checkTitles(rest);
      break;
    case 1: {
      const std::string argument = rest.substr(1);
      if (!fuzz::isValidUtf8(argument)) return -1;
      checkStep(std::string(kSteps[static_cast<std::uint8_t>(rest[0]) % std::size(kSteps)]), argument, rest);
      break;
    }
    default: {
      const std::size_t split = rest.find('\0');
      const std::string step = rest.substr(0, split);
      const std::string argument = split == std::string::npos ? "" : rest.substr(split + 1);
      if (!fuzz::isValidUtf8(step) || !fuzz::isValidUtf8(argument)) return -1;
      checkStep(step, argument, rest);
      break;
    }
  }
  return 0;
}
