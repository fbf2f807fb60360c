#include "meeting/common/meeting_link.h"

#include <optional>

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

namespace {

bool isAddressCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view(".-_~@:/%?#=&+").find(c) != std::string_view::npos;
}

bool isHostName(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '-' && c != '.') return false;
    if (c == '.' && host[i + 1] == '.') return false;
  }
  return true;
}

// The host of an address or bare host name: without scheme, path, query, fragment and port;
// nothing when it carries user information (whose visible part is not the site at all).
std::optional<std::string> hostOfAddress(std::string_view address) {
  if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos)
    address.remove_prefix(scheme + 3);
  address = address.substr(0, address.find_first_of("/?#"));
  if (address.find('@') != std::string_view::npos) return std::nullopt;
  address = address.substr(0, address.find(':'));
  while (!address.empty() && address.back() == '.') address.remove_suffix(1);
  return platform::lowercaseText(address);
}

}  // namespace

bool isMeetingWebHostOrSubdomain(std::string_view host) {
  const std::string lower = platform::lowercaseText(host);
  if (!isHostName(lower)) return false;
  return lower == tencentMeetingWebHost ||
         (lower.size() > tencentMeetingWebHost.size() &&
          lower.ends_with(tencentMeetingWebHost) &&
          lower[lower.size() - tencentMeetingWebHost.size() - 1] == '.');
}

void addMeetingHostMentions(std::string_view text, MeetingHostMentions& mentions) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (!isAddressCharacter(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && isAddressCharacter(text[end])) ++end;
    const std::string_view address = text.substr(at, end - at);
    at = end;
    if (!platform::textContainsCaseInsensitive(address, tencentMeetingWebHost)) continue;
    const std::optional<std::string> host = hostOfAddress(address);
    if (host && isMeetingWebHostOrSubdomain(*host)) mentions.meetingHost = true;
    else mentions.otherHost = true;
  }
}
