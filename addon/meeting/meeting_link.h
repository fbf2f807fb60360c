// Links to the meeting service's web pages: which meeting links are accepted, their canonical
// form (links are compared only in that form, as strings), and which addresses are meeting
// detail pages. The parsing itself is the platform's URL class (platform/text_api.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "meeting/meeting_link_build_settings.h"

// The meeting web host, a build setting (TARNIX_MEETING_WEB_HOST), lower case.
inline constexpr std::string_view tencentMeetingWebHost = buildMeetingWebHost;

inline constexpr std::size_t kMeetingLinkMaximumLength = 4096;
inline constexpr std::string_view kMeetingDetailPathPattern = "^/dm/[A-Za-z0-9]+/?$";
inline constexpr std::string_view kMeetingDetailPathPrefix = "/dm/";

// The canonical meeting link: 1 to 4096 characters, scheme "https", the meeting web host, no
// user or password, port absent or 443, and a percent-encoded path matching the detail-page
// pattern exactly once. Canonical form: scheme "https", the web host, no port, no fragment;
// path and query unchanged. Nothing for any other link.
std::optional<std::string> normalizedTencentDetailURL(std::string_view link);

// An address of a detail page: non-empty, parses, the web host (in lower case) and a path that
// starts with "/dm/". Looser than a meeting link: any page of a meeting counts.
bool isTencentMeetingDetailAddress(std::string_view address);
