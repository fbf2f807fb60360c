// Meeting links from the caller and from the browsers' address fields and pages: the validator
// never crashes, what it accepts is a canonical link it accepts again unchanged, and an
// accepted link is always a detail-page address on the web host.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "meeting/common/meeting_link.h"
#include "platform/text_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::optional<std::string> canonical = normalizedTencentDetailURL(text);
  const bool detailAddress = isTencentMeetingDetailAddress(text);
  if (std::optional<UrlComponents> parts = platform::parseUrlComponents(text)) {
    // Whatever parses can be written back and parses again to the same parts.
    const std::optional<std::string> written = platform::urlComponentsString(*parts);
    fuzz::check(written.has_value(), "parsed components do not write back", text);
    const std::optional<UrlComponents> again = platform::parseUrlComponents(*written);
    fuzz::check(again && again->path == parts->path && again->query == parts->query &&
                    again->fragment == parts->fragment && again->host == parts->host,
                "written components parse differently", text);
  }
  if (!canonical) return 0;

  fuzz::check(text.size() <= 4 * kMeetingLinkMaximumLength, "accepted an over-long link", text);
  fuzz::check(canonical->starts_with("https://" + std::string(tencentMeetingWebHost) + "/dm/"),
              "canonical link is not an https link to a detail page on the web host: " + *canonical,
              text);
  fuzz::check(canonical->find('#') == std::string::npos, "canonical link keeps a fragment", text);
  fuzz::check(normalizedTencentDetailURL(*canonical) == canonical,
              "canonicalisation is not idempotent: " + *canonical, text);
  fuzz::check(detailAddress, "an accepted link is not a detail-page address", text);
  fuzz::check(isTencentMeetingDetailAddress(*canonical), "a canonical link is not a detail-page address",
              text);
  return 0;
}
