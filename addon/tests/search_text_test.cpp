// Text values and the two text tests, on simulated elements.
#include <gtest/gtest.h>

#include <vector>

#include "frame/search.h"
#include "meeting_test_support.h"

namespace {

using namespace meeting_test;

class TextMatching : public ::testing::Test {
 protected:
  // subject() and the tests load worlds into the shared simulated desktop, so it is emptied after
  // each test.
  void TearDown() override { simulated::reset(); }

  // The element built from `definition` (id "subject").
  static AxElement subject(Json definition) {
    // Sets the id whatever the definition holds. Each call loads a new world in place of the last,
    // so use the returned element before calling this again.
    definition["id"] = "subject";
    loadWorld(singleApplicationWorld({definition}));
    return element("subject");
  }
};

TEST_F(TextMatching, TextValuesAreTheFiveTextAttributesInOrder) {
  // The attributes are given out of order on purpose: the result must follow the reader's own
  // order of title, value, description, help and identifier. Numbers become text, 12 as "12" and
  // 2.5 as "2.5".
  const AxElement e = subject({{"identifier", "id"}, {"help", "help"}, {"description", 2.5},
                               {"value", 12}, {"title", "title"}});
  EXPECT_EQ(copyElementTextValues(e),
            (std::vector<std::string>{"title", "12", "2.5", "help", "id"}));
  // Booleans, elements and empty strings contribute nothing.
  EXPECT_EQ(copyElementTextValues(subject({{"title", ""}, {"value", true}, {"description",
                                            {{"type", "element"}, {"ref", "app"}}}})),
            std::vector<std::string>{});
}

TEST_F(TextMatching, AReadUntilATextReadsNothingAfterIt) {
  const AxElement e = subject({{"title", "title"}, {"value", 12}, {"description", "label"},
                               {"help", "help"}, {"identifier", "id"}});
  struct Case {
    std::string_view until;
    std::vector<std::string> texts, attributesRead;
  };
  for (const Case& c :
       {Case{"label", {"title", "12", "label"}, {"AXTitle", "AXValue", "AXDescription"}},
        Case{"12", {"title", "12"}, {"AXTitle", "AXValue"}},
        Case{"absent", {"title", "12", "label", "help", "id"},
             {"AXTitle", "AXValue", "AXDescription", "AXHelp", "AXIdentifier"}}}) {
    simulated::clearRecords();
    const ElementTexts read =
        readElementTexts(e, {"AXTitle", "AXValue", "AXDescription", "AXHelp", "AXIdentifier"},
                         true, [&](const std::string& text) { return text == c.until; });
    EXPECT_EQ(read.stopped, c.until != "absent") << c.until;
    EXPECT_EQ(read.texts, c.texts) << c.until;
    std::vector<std::string> attributesRead;
    for (const Json& call : simulated::callLog())
      if (call["call"] == "copyAttributeValue") attributesRead.push_back(call["name"]);
    EXPECT_EQ(attributesRead, c.attributesRead) << c.until;
  }
}

TEST_F(TextMatching, ContainsAndEqualsTables) {
  struct Case {
    const char* name;
    Json definition;
    std::vector<std::string_view> needles;
    bool contains;
    bool equals;
    const char* matched;  // by whichever test holds; the contains test when both do
  };
  // Texts are trimmed but needles are not, so a needle with a leading space misses the same title
  // without one. Letter case is ignored within ASCII and within full-width letters, but the two
  // widths never match each other. With the texts "abc" and "xyz", the needle "abc" is reported
  // although "xyz" is listed first, because the title is tried against every needle before the
  // value.
  const Case cases[] = {
      {"number value", {{"value", 12}}, {"12"}, true, true, "12"},
      {"boolean value", {{"value", true}}, {"true", "1"}, false, false, ""},
      {"trimmed title", {{"title", " 共享屏幕\n"}}, {"共享屏幕"}, true, true, "共享屏幕"},
      {"ideographic space trimmed", {{"title", "\u3000共享屏幕\u3000"}}, {"共享屏幕"}, true, true,
       "共享屏幕"},
      {"needle keeps its space", {{"title", "共享屏幕"}}, {" 共享屏幕"}, false, false, ""},
      {"mixed case contains", {{"description", "Share Screen Now"}}, {"screen"}, true, false,
       "screen"},
      {"mixed case equals", {{"description", "Share Screen Now"}}, {"SHARE SCREEN NOW"}, true,
       true, "SHARE SCREEN NOW"},
      {"full-width differs from ASCII", {{"title", "ＳＨＡＲＥ"}}, {"share"}, false, false, ""},
      {"full-width letters in any case", {{"title", "ＳＨＡＲＥ"}}, {"ｓｈａｒｅ"}, true, true,
       "ｓｈａｒｅ"},
      {"full-width parenthesis differs", {{"title", "成员（3）"}}, {"成员("}, false, false, ""},
      {"texts outer, needles inner", {{"title", "abc"}, {"value", "xyz"}}, {"xyz", "abc"}, true,
       true, "abc"},
      {"empty needle", {{"title", "abc"}}, {""}, false, false, ""},
      {"no needles", {{"title", "abc"}}, {}, false, false, ""},
      {"no texts", {{"role", "AXGroup"}}, {"AXGroup"}, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AxElement e = subject(c.definition);
    // A marker instead of an empty string, so that a failed test which wrote to its output would
    // be noticed.
    std::string contained = "untouched";
    std::string equal = "untouched";
    EXPECT_EQ(elementTextContainsAny(e, c.needles, &contained), c.contains);
    EXPECT_EQ(elementTextEqualsAny(e, c.needles, &equal), c.equals);
    // The reported text is the needle as the caller wrote it, not the element's text: "Share
    // Screen Now" matched by "SHARE SCREEN NOW" reports the latter.
    EXPECT_EQ(contained, c.contains ? c.matched : "untouched");
    EXPECT_EQ(equal, c.equals ? c.matched : "untouched");
  }
}

TEST_F(TextMatching, TreeSearchesReportTheMatchedNeedle) {
  loadWorld(singleApplicationWorld(
      {{{"id", "a"}, {"title", "开启视频"}}, {{"id", "b"}, {"title", "  静音 "}}}));
  const std::string_view needles[] = {"静音", "视频"};
  std::string matched;
  // Tree order decides before needle order: "a" comes first and contains the second needle, so the
  // first needle, found only in "b", is not the one reported.
  EXPECT_TRUE(findFirstElementContainingAnyText(element("app"), needles, &matched) == element("a"));
  EXPECT_EQ(matched, "视频");
  // Equality passes over "a", whose title is longer than the needle, and accepts "b" once its
  // surrounding spaces are trimmed.
  EXPECT_TRUE(findFirstElementEqualToAnyText(element("app"), needles, &matched) == element("b"));
  EXPECT_EQ(matched, "静音");
  const std::string_view missing[] = {"聊天"};
  EXPECT_FALSE(findFirstElementContainingAnyText(element("app"), missing, &matched));
  // A search without a match leaves the output as it was, so this is still the needle from the
  // previous search. Callers must look at the returned element first.
  EXPECT_EQ(matched, "静音");
  EXPECT_TRUE(elementTreeContainsAnyText(element("app"), needles));
  EXPECT_FALSE(elementTreeContainsAnyText(element("app"), missing));
}

}  // namespace
