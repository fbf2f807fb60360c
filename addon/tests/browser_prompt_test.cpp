// The browsers' open-app prompts as the steps read them: "no prompt" only from windows read
// whole, every prompt counted, and a Safari allow button only in a sheet that names the meeting
// host alone and holds one such button.
#include <gtest/gtest.h>

#include <string>

#include "meeting/browser/browser_prompt.h"
#include "meeting/common/meeting_link.h"
#include "meeting_test_support.h"
#include "platform/platform.h"

namespace {

using namespace meeting_test;

constexpr ProcessId kSafari = 5100;

Json sheet(const std::string& id, const std::string& text, int allowButtons = 1) {
  Json children = {{{"role", "AXStaticText"}, {"value", text}}};
  for (int n = 0; n < allowButtons; ++n)
    children.push_back({{"id", id + "-allow-" + std::to_string(n)}, {"role", "AXButton"}, {"title", "允许"},
                        {"actions", {"AXPress"}}});
  return {{"id", id}, {"role", "AXGroup"}, {"subrole", "AXDialog"}, {"identifier", "AXSafariModalDialog"},
          {"description", "允许此网站打开“腾讯会议”吗？"}, {"children", children}};
}

Json window(const std::string& id, Json children = Json::array()) {
  return {{"id", id}, {"role", "AXWindow"}, {"children", std::move(children)}};
}

Json safari(Json windows) {
  return {{"applications", {{{"pid", kSafari}, {"bundleId", "com.apple.Safari"},
                             {"element", {{"id", "safari"}, {"children", std::move(windows)}}}}}},
          {"frontmost", kSafari}};
}

const std::string kSiteText = "“" + std::string(tencentMeetingWebHost) + "”想要打开“腾讯会议”。";

class BrowserPrompt : public ::testing::Test {
 protected:
  void TearDown() override { simulated::reset(); }
  static AxElement app() { return platform::createApplicationElement(kSafari); }
};

TEST_F(BrowserPrompt, NoPromptIsKnownOnlyFromWindowsReadWhole) {
  loadWorld(safari({window("page-window", {{{"id", "page"}, {"role", "AXGroup"}}}), window("other-window")}));
  bool complete = false;
  EXPECT_FALSE(copyTencentMeetingOpenPromptInApplication(app(), "safari", nullptr, true, &complete));
  EXPECT_TRUE(complete);

  std::string error;
  ASSERT_TRUE(simulated::injectFault(R"({"element": "page", "attribute": "AXChildren", "error": -25204, "count": -1})", &error));
  EXPECT_FALSE(copyTencentMeetingOpenPromptInApplication(app(), "safari", nullptr, true, &complete));
  EXPECT_FALSE(complete);
}

TEST_F(BrowserPrompt, EveryPromptOfEveryWindowIsCounted) {
  loadWorld(safari({window("first", {sheet("one", kSiteText)}), window("second", {sheet("two", kSiteText)}),
                    window("third")}));
  EXPECT_EQ(countTencentMeetingOpenPrompts(app(), "safari", true), 2);
}

TEST_F(BrowserPrompt, TheAllowButtonNeedsTheMeetingHostAloneAndOneButton) {
  const std::string host(tencentMeetingWebHost);
  struct Case {
    const char* name;
    Json prompt;
    bool found;
  };
  const Case cases[] = {
      {"the meeting host", sheet("s", kSiteText), true},
      {"a subdomain of it", sheet("s", "“www." + host + "”想要打开“腾讯会议”。"), true},
      {"a host that ends with it plus more", sheet("s", "“" + host + ".example.net”想要打开“腾讯会议”。"), false},
      {"a host that has it as a suffix of a longer label", sheet("s", "“fake" + host + "”想要打开“腾讯会议”。"), false},
      {"another site", sheet("s", "“news.example.com”想要打开“腾讯会议”。"), false},
      {"two allow buttons", sheet("s", kSiteText, 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadWorld(safari({window("w", {c.prompt})}));
    EXPECT_EQ(static_cast<bool>(copySafariTencentMeetingAllowButton(element("s"))), c.found);
  }
}

}  // namespace
