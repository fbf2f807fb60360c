// Meeting links: which links are accepted, their canonical form, and detail-page addresses.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "meeting/common/meeting_link.h"

namespace {

// The rest is appended as it stands, so it can begin with a port, as in ":8443/dm/AbC123", as well
// as with a path. Using the configured host keeps the tables valid whichever host the build sets.
std::string onHost(std::string_view rest) {
  return "https://" + std::string(tencentMeetingWebHost) + std::string(rest);
}

// Links match in any case, but their canonical form carries this constant's own spelling, so the
// constant itself has to be lower case.
TEST(MeetingLink, TheWebHostIsALowerCaseBuildSetting) {
  EXPECT_FALSE(tencentMeetingWebHost.empty());
  for (const char c : tencentMeetingWebHost) EXPECT_FALSE(c >= 'A' && c <= 'Z');
}

TEST(MeetingLink, AcceptedLinksAndTheirCanonicalForm) {
  // Taking 32 from a letter a to z gives its ASCII capital; dots, digits and hyphens stay as they
  // are.
  const std::string upperHost = [] {
    std::string host(tencentMeetingWebHost);
    for (char& c : host) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return host;
  }();
  // No value stands for a refused link. An empty port (":/dm") counts as the default one and is
  // dropped, while a trailing slash and an empty query ("?") are kept, so links to the same id can
  // have different canonical forms.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {onHost("/dm/AbC123"), onHost("/dm/AbC123")},
      {onHost("/dm/AbC123/"), onHost("/dm/AbC123/")},
      // Scheme and host in any case, port 443 and a fragment: all normalised away.
      {"HTTPS://" + upperHost + ":443/dm/AbC123#share", onHost("/dm/AbC123")},
      {"hTTps://" + upperHost + "/dm/x9", onHost("/dm/x9")},
      // The query stays as it is.
      {onHost("/dm/AbC123?from=mail&lang=zh"), onHost("/dm/AbC123?from=mail&lang=zh")},
      {onHost("/dm/AbC123?"), onHost("/dm/AbC123?")},
      {onHost(":/dm/AbC123"), onHost("/dm/AbC123")},
      // Refused: another port, user information, the plain scheme, other hosts.
      {onHost(":8443/dm/AbC123"), std::nullopt},
      {onHost(":80/dm/AbC123"), std::nullopt},
      {"https://user@" + std::string(tencentMeetingWebHost) + "/dm/AbC123", std::nullopt},
      {"https://user:secret@" + std::string(tencentMeetingWebHost) + "/dm/AbC123", std::nullopt},
      {"https://@" + std::string(tencentMeetingWebHost) + "/dm/AbC123", std::nullopt},
      {"http://" + std::string(tencentMeetingWebHost) + "/dm/AbC123", std::nullopt},
      {"https://evil.example/dm/AbC123", std::nullopt},
      {"https://" + std::string(tencentMeetingWebHost) + ".evil.example/dm/AbC123", std::nullopt},
      {"https://evil.example/?u=" + onHost("/dm/AbC123"), std::nullopt},
      {"//" + std::string(tencentMeetingWebHost) + "/dm/AbC123", std::nullopt},
      // Refused paths: no id, a second segment, percent-encoding, other characters.
      {onHost("/dm/"), std::nullopt},
      {onHost("/dm"), std::nullopt},
      {onHost("/dm/AbC123/join"), std::nullopt},
      {onHost("/dm/AbC%31"), std::nullopt},
      {onHost("/dm/Ab-C123"), std::nullopt},
      {onHost("/dm//AbC123"), std::nullopt},
      {onHost("/DM/AbC123"), std::nullopt},
      {onHost("/x/dm/AbC123"), std::nullopt},
      // Not URLs at all.
      {onHost("/dm/AbC 123"), std::nullopt},
      {onHost("/dm/AbC123%zz"), std::nullopt},
      {onHost("/dm/会议"), std::nullopt},
      {"https://[::1/dm/AbC123", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [link, canonical] : cases)
    EXPECT_EQ(normalizedTencentDetailURL(link), canonical) << link;
}

TEST(MeetingLink, LengthLimitIsFourThousandNinetySixCharacters) {
  const std::string prefix = onHost("/dm/");
  // The host's length depends on the build, so the id is padded to fill what the prefix leaves:
  // together they are exactly 4096 characters, and one more "a" makes 4097.
  const std::string longest = prefix + std::string(kMeetingLinkMaximumLength - prefix.size(), 'a');
  ASSERT_EQ(longest.size(), 4096u);
  EXPECT_EQ(normalizedTencentDetailURL(longest), longest);
  EXPECT_EQ(normalizedTencentDetailURL(longest + "a"), std::nullopt);
  // The query counts too.
  EXPECT_EQ(normalizedTencentDetailURL(onHost("/dm/a?") + std::string(4096, 'q')), std::nullopt);
}

// Normalising a canonical link again must change nothing, so it does not matter whether a link has
// been through the function before. The first input loses its capitals, port and fragment in the
// first pass; the second keeps its trailing slash through both.
TEST(MeetingLink, CanonicalFormIsStable) {
  for (const std::string& link :
       {"HTTPS://" + std::string(tencentMeetingWebHost) + ":443/dm/AbC123?x=1#y", onHost("/dm/Z/")}) {
    const std::optional<std::string> once = normalizedTencentDetailURL(link);
    ASSERT_TRUE(once) << link;
    EXPECT_EQ(normalizedTencentDetailURL(*once), once) << link;
  }
}

// This check is looser than normalizedTencentDetailURL: plain http, port 8080 and a deeper path
// such as /dm/AbC123/join pass here and are refused there. A true result therefore does not mean
// that the address is an acceptable link.
TEST(MeetingLink, DetailPageAddresses) {
  const std::pair<std::string, bool> cases[] = {
      {onHost("/dm/AbC123"), true},
      {onHost("/dm/AbC123/join?x=1"), true},  // any page under /dm/ of the web host
      {"HTTP://" + std::string(tencentMeetingWebHost) + ":8080/dm/x", true},
      {onHost("/dm"), false},
      {onHost("/other/AbC123"), false},
      {"https://evil.example/dm/AbC123", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& [address, detail] : cases)
    EXPECT_EQ(isTencentMeetingDetailAddress(address), detail) << address;
}

TEST(MeetingLink, HostsAreComparedAsHostsNeverAsSubstrings) {
  const std::string host(tencentMeetingWebHost);
  // Matching goes by whole labels. "x" + host ends with the right text but has no dot before it,
  // and "." + host or "a.." + host contains an empty label.
  const std::pair<std::string, bool> hosts[] = {
      {host, true},
      {"WWW." + host, true},
      {"a.b." + host, true},
      {host + ".example.net", false},
      {"x" + host, false},
      {"." + host, false},
      {"a.." + host, false},
      {"", false},
  };
  for (const auto& [candidate, accepted] : hosts)
    EXPECT_EQ(isMeetingWebHostOrSubdomain(candidate), accepted) << candidate;

  struct Case {
    std::string text;
    bool meetingHost;
    bool otherHost;
  };
  // A foreign host alone does not set otherHost: "news.example.com" leaves both flags false. It is
  // set where the meeting host's name is part of something else: the start of a longer host, the
  // tail of "fake" + host, or the user part before "@evil.example".
  const Case texts[] = {
      {"“" + host + "”想要打开“腾讯会议”。", true, false},
      {"https://" + host + " 想打开此应用。", true, false},
      {"https://" + host + ":443/dm/x", true, false},
      {"“www." + host + "”", true, false},
      {"“" + host + ".example.net”想要打开“腾讯会议”。", false, true},
      {"“fake" + host + "”", false, true},
      {"https://" + host + "@evil.example/", false, true},
      {"“news.example.com”想要打开“腾讯会议”。", false, false},
  };
  for (const Case& c : texts) {
    MeetingHostMentions mentions;
    addMeetingHostMentions(c.text, mentions);
    EXPECT_EQ(mentions.meetingHost, c.meetingHost) << c.text;
    EXPECT_EQ(mentions.otherHost, c.otherHost) << c.text;
  }
}

}  // namespace
