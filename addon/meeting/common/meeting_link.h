// Links to the meeting service's web pages: which meeting links are accepted, their canonical
// form (links are compared only in that form, as strings), and which addresses are meeting
// detail pages. The parsing itself is the platform's URL class (platform/text_api.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "meeting/common/meeting_link_build_settings.h"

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

// The host is the meeting web host or a subdomain of it (case-insensitive); a host that only
// contains it ("meeting.tencent.com.example.net", "xmeeting.tencent.com") is another host.
bool isMeetingWebHostOrSubdomain(std::string_view host);

// How a text shown by a prompt names web sites: every run of address characters is taken as an
// address or a host and compared as a host.
struct MeetingHostMentions {
  bool meetingHost = false;  // some address names the meeting web host (or a subdomain)
  bool otherHost = false;    // some address contains the host's name but is another host
};
void addMeetingHostMentions(std::string_view text, MeetingHostMentions& mentions);
