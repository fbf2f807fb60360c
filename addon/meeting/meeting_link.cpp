/*
 * Checks meeting links and rewrites accepted ones into a form that can be compared as strings.
 * Parts are rewritten only after every check has passed. The strict check rejects "/dm/Ab1/info",
 * while the looser address check accepts its path.
 */
#include "meeting/meeting_link.h"

#include "platform/text_api.h"

namespace {

constexpr std::int64_t kHttpsPort = 443;

// Length as the platform's strings count it (UTF-16 code units) for valid UTF-8.
std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;
    if ((byte & 0xF8) == 0xF0) ++units;  // outside the Basic Multilingual Plane: a pair
  }
  return units;
}

bool isWebHost(const std::optional<std::string>& host) {
  return host && platform::lowercaseText(*host) == tencentMeetingWebHost;
}

}  // namespace

std::optional<std::string> normalizedTencentDetailURL(std::string_view link) {
  const std::size_t length = utf16Length(link);
  if (length == 0 || length > kMeetingLinkMaximumLength) return std::nullopt;
  std::optional<UrlComponents> parts = platform::parseUrlComponents(link);
  if (!parts) return std::nullopt;
  if (!parts->scheme || platform::lowercaseText(*parts->scheme) != "https") return std::nullopt;
  if (!isWebHost(parts->host)) return std::nullopt;
  if (parts->user || parts->password) return std::nullopt;
  if (parts->port && *parts->port != kHttpsPort) return std::nullopt;
  if (platform::regularExpressionMatchCount(kMeetingDetailPathPattern, parts->path) != 1)
    return std::nullopt;

  // The path stays as it was, so "/dm/Ab1" and "/dm/Ab1/" are both accepted but remain different
  // links when compared.
  parts->scheme = "https";
  parts->host = std::string(tencentMeetingWebHost);
  parts->port.reset();
  parts->fragment.reset();
  return platform::urlComponentsString(*parts);
}

bool isTencentMeetingDetailAddress(std::string_view address) {
  if (address.empty()) return false;
  const std::optional<UrlComponents> parts = platform::parseUrlComponents(address);
  return parts && isWebHost(parts->host) && parts->path.starts_with(kMeetingDetailPathPrefix);
}
