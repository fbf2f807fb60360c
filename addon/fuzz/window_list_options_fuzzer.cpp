// listWindows options text, whatever the caller sends: the listing either rejects it with one
// of its two reasons or lists exactly the windows of the unfiltered listing that the filters
// admit, in the same order and with the same window ids.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "frame/result_serialization.h"
#include "fuzz_support.h"
#include "windows/window_listing.h"

namespace {

using Json = nlohmann::ordered_json;

// The order counts: expectedRejection walks these keys from first to last, so for {"processName":
// 1, "appId": 2} it expects the message about appId.
const char* const kFilterKeys[] = {"appId", "processName", "executablePath"};

// Unfiltered listings of the fixture desktop, without and with tool windows.
Json fullListing[2];

// Filters combine with AND, and an absent or empty one admits every window. Call it only with
// options that expectedRejection passes, since get<std::string>() throws on a non-string filter.
bool admits(const Json& options, const Json& entry) {
  for (const char* key : kFilterKeys) {
    auto filter = options.find(key);
    if (filter == options.end() || filter->get<std::string>().empty()) continue;
    auto actual = entry.find(key);
    if (actual == entry.end() || *actual != *filter) return false;
  }
  return true;
}

// An empty return means the options must be accepted. A null member counts as a non-string, so
// {"appId": null} expects a rejection.
std::string expectedRejection(const Json& options) {
  if (!options.is_object()) return "window.list 参数必须是 JSON 对象";
  for (const char* key : kFilterKeys) {
    auto member = options.find(key);
    if (member != options.end() && !member->is_string())
      return std::string("window.list ") + key + " 必须是字符串";
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::loadWorldOrDie(fuzz::readFixture("windows/desktop.json"));
  fullListing[0] = listWindowsWork(std::string("{}"));
  fullListing[1] = listWindowsWork(std::string(R"({"includeToolWindows": true})"));
  // Without at least one window, and more with tool windows included, the comparisons for each
  // input could pass while filtering nothing.
  if (fullListing[0]["windows"].empty() ||
      fullListing[1]["windows"].size() <= fullListing[0]["windows"].size()) {
    std::fprintf(stderr, "the fixture desktop no longer has windows and tool windows to filter\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Json options = Json::parse(text, nullptr, false);
  // Json() is null and so not an object: unparseable text expects the same message as a parsed
  // array or number.
  const std::string rejection = options.is_discarded() ? expectedRejection(Json()) : expectedRejection(options);

  Json result;
  try {
    result = listWindowsWork(text);
  } catch (const std::invalid_argument& error) {
    fuzz::check(!rejection.empty(), std::string("valid options rejected: ") + error.what(), text);
    fuzz::check(rejection == error.what(), std::string("wrong rejection: ") + error.what(), text);
    return 0;
  }
  fuzz::check(rejection.empty(), "malformed options accepted, expected: " + rejection, text);
  fuzz::check(serializeNativeResult(result).has_value(), "the listing does not serialize", text);

  // A boolean counts as it stands and a number is true unless zero, so 0.5 includes tool windows;
  // a string or null leaves them out. The flag then indexes fullListing as 0 or 1.
  bool tools = false;
  if (auto flag = options.find("includeToolWindows"); flag != options.end()) {
    if (flag->is_boolean()) tools = flag->get<bool>();
    else if (flag->is_number()) tools = flag->get<double>() != 0;
  }
  Json expected = Json::array();
  for (const Json& entry : fullListing[tools]["windows"])
    if (admits(options, entry)) expected.push_back(entry);
  // JSON array equality covers order and every field, window ids included.
  fuzz::check(result["windows"] == expected,
              "listing " + result.dump() + " differs from the filtered full listing " + expected.dump(), text);
  return 0;
}
