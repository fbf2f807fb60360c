// Element search: limits, pre-order, web areas, window lookup and ancestry, on simulated trees.
#include <gtest/gtest.h>

#include "frame/access.h"
#include "frame/search.h"
#include "meeting_test_support.h"

namespace {

using namespace meeting_test;

// The match test for every identifier search here. leaves() and nestedChain() place this
// identifier on the one element that a search is expected to reach or to miss.
bool isTarget(const AxElement& element) {
  return copyStringAttribute(element, "AXIdentifier") == "target";
}

// Positions count from 1, so a targetPosition of 0 matches no leaf and gives plain filler, as
// leaves(5000, 0) does further down.
Json leaves(int count, int targetPosition, const std::string& role = "AXStaticText") {
  Json children = Json::array();
  for (int position = 1; position <= count; ++position) {
    Json leaf = {{"role", role}};
    if (position == targetPosition) leaf["identifier"] = "target";
    children.push_back(leaf);
  }
  return children;
}

class ElementSearch : public ::testing::Test {
 protected:
  // The simulated desktop is reached through free functions and outlives a test, so each test
  // clears it for the next one.
  void TearDown() override { simulated::reset(); }
};

TEST_F(ElementSearch, FindFirstElementReachesDepth24ButNot25) {
  // The two depths straddle the limit. The application element is depth 0 and nestedChain(24, ...)
  // nests 24 groups below it, so its last group lies at depth 24.
  for (const auto& [depth, found] : {std::pair{24, true}, std::pair{25, false}}) {
    SCOPED_TRACE(depth);
    // The match sits at `depth` in a tree 30 levels deep.
    Json chain = nestedChain(depth, "target");
    Json* deepest = &chain;
    // A chain of `depth` groups needs depth - 1 steps to its last one, 23 for depth 24. Six more
    // groups are then hung below it, so the target is not a leaf at the end of the tree.
    for (int level = 1; level < depth; ++level) deepest = &(*deepest)["children"][0];
    (*deepest)["children"] = Json::array({nestedChain(30 - depth, "below")});
    loadWorld(singleApplicationWorld(Json::array({chain})));
    EXPECT_EQ(static_cast<bool>(findFirstElement(element("app"), isTarget)), found);
  }
}

TEST_F(ElementSearch, FindFirstElementTestsAtMost5000Elements) {
  // The root counts: of 6000 children only the first 4999 are tested.
  for (const auto& [position, found] :
       {std::pair{4999, true}, std::pair{5000, false}, std::pair{5500, false}}) {
    SCOPED_TRACE(position);
    // Leaf 4999 is the 5000th element once the application element is counted, and leaf 5000 is
    // the 5001st, the first one out of reach.
    loadWorld(singleApplicationWorld(leaves(6000, position)));
    EXPECT_EQ(static_cast<bool>(findFirstElement(element("app"), isTarget)), found);
  }
}

TEST_F(ElementSearch, FindFirstElementIsPreOrderAndSharesItsCounter) {
  loadWorld(singleApplicationWorld(
      {{{"id", "first"}, {"role", "AXGroup"}, {"children", {{{"id", "nested"}, {"identifier", "target"}}}}},
       {{"id", "second"}, {"identifier", "target"}}}));
  // Both "nested" and "second" match. Pre-order enters the children of "first" before going on to
  // its sibling, so "nested" wins; a level-by-level search would return "second".
  EXPECT_TRUE(findFirstElement(element("app"), isTarget) == element("nested"));
  // A shared counter that is nearly spent leaves room for the root and its first child only.
  std::int64_t counter = kFindFirstElementNodeLimit - 2;
  // The application element and "first" use up the two remaining places, so the search ends before
  // "nested" although the tree holds two matches.
  EXPECT_FALSE(findFirstElement(element("app"), isTarget, 0, &counter));
  // The search advances the caller's counter and stops exactly at the limit, which lets several
  // searches share one allowance.
  EXPECT_EQ(counter, kFindFirstElementNodeLimit);
}

TEST_F(ElementSearch, BrowserDialogSearchTestsWebAreasWithoutEnteringThem) {
  struct Case {
    const char* name;
    Json children;
    bool found;
  };
  // The pairs straddle each limit: depth 14 against 15, and element 512 against 513. The
  // application element counts as the first element, so leaf 511 is element 512. A web area can
  // match itself, but what lies inside it is not visited.
  const Case cases[] = {
      {"web area itself", {{{"role", "AXWebArea"}, {"identifier", "target"}}}, true},
      {"inside a web area",
       {{{"role", "AXWebArea"}, {"children", {{{"role", "AXButton"}, {"identifier", "target"}}}}}},
       false},
      {"inside a group",
       {{{"role", "AXGroup"}, {"children", {{{"role", "AXButton"}, {"identifier", "target"}}}}}},
       true},
      {"depth 14", {nestedChain(14, "target")}, true},
      {"depth 15", {nestedChain(15, "target")}, false},
      {"element 512", leaves(600, 511), true},
      {"element 513", leaves(600, 512), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadWorld(singleApplicationWorld(c.children));
    EXPECT_EQ(static_cast<bool>(findBrowserDialogElement(element("app"), isTarget)), c.found);
  }
}

TEST_F(ElementSearch, SearchesStopWithTheOperation) {
  loadWorld(singleApplicationWorld(leaves(3, 3)));
  // A negative budget puts the deadline one millisecond in the past, so the operation is over
  // before either search begins.
  OperationScope stopped(-std::chrono::milliseconds(1));
  // Cleared after the world is set up, so that the count below covers the two searches alone.
  simulated::clearRecords();
  EXPECT_FALSE(findFirstElement(element("app"), isTarget));
  EXPECT_FALSE(findBrowserDialogElement(element("app"), isTarget));
  EXPECT_EQ(simulated::callCounts().value("copyAttributeValue", 0), 0);
}

TEST_F(ElementSearch, ElementDescendsFromComparesTheElementAndElevenAncestors) {
  // top > level-1 > ... > level-12
  Json chain = {{"id", "level-12"}};
  // Built from the inside out: each pass wraps the chain so far, ending with level-1 as the
  // outermost group.
  for (int level = 11; level >= 1; --level)
    chain = {{"id", "level-" + std::to_string(level)}, {"children", {chain}}};
  loadWorld(singleApplicationWorld({{{"id", "top"}, {"children", {chain}}}, {{"id", "sibling"}}}));
  EXPECT_TRUE(elementDescendsFrom(element("top"), element("top")));
  // From level-11, the first ten ancestors are level-10 to level-1 and the eleventh is top. From
  // level-12, top would be the twelfth, one step too far.
  EXPECT_TRUE(elementDescendsFrom(element("level-11"), element("top")));
  EXPECT_FALSE(elementDescendsFrom(element("level-12"), element("top")));
  EXPECT_FALSE(elementDescendsFrom(element("sibling"), element("top")));
  // The relation runs one way: an ancestor does not descend from its own child.
  EXPECT_FALSE(elementDescendsFrom(element("top"), element("level-1")));
}

TEST_F(ElementSearch, CopyWindowContainingAnyTextSearchesEachWindowWithItsOwnBudget) {
  const std::string_view needles[] = {"目标"};
  Json crowded = leaves(5000, 0);
  crowded.push_back({{"title", "目标"}});  // beyond this window's budget
  loadWorld(singleApplicationWorld(
      {{{"id", "crowded"}, {"role", "AXWindow"}, {"children", crowded}},
       {{"id", "second"}, {"role", "AXWindow"}, {"children", {{{"role", "AXButton"}, {"title", "目标"}}}}}}));
  // The first window has more than 5000 elements ahead of its match. The second is found only
  // because its count starts afresh instead of continuing from the first.
  EXPECT_TRUE(copyWindowContainingAnyText(element("app"), needles) == element("second"));
}

TEST_F(ElementSearch, CopyWindowContainingAnyTextFallsBackToTheNearestWindowAncestor) {
  const std::string_view needles[] = {"目标"};
  loadWorld(singleApplicationWorld(
      {{{"id", "listed"}, {"role", "AXWindow"}, {"title", "其他"}},
       {{"id", "sheet-host"},
        {"role", "AXGroup"},
        {"children", {{{"id", "unlisted"}, {"role", "AXWindow"},
                       {"children", {{{"role", "AXGroup"}, {"children", {{{"title", "目标"}}}}}}}}}}}}));
  // The text is not in "listed", and "unlisted" is nested in a group instead of standing directly
  // under the application. The answer is the closest window above the matching element, not the
  // element or the group around it.
  EXPECT_TRUE(copyWindowContainingAnyText(element("app"), needles) == element("unlisted"));
  const std::string_view missing[] = {"不存在"};
  EXPECT_FALSE(copyWindowContainingAnyText(element("app"), missing));
}

}  // namespace
