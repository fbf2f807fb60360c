// Window geometry: the usable area of a window's screen in accessibility coordinates, frame
// comparison and frame dictionaries.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/simulated/control.h"
#include "windows/window_frames.h"

namespace {

using Json = nlohmann::ordered_json;

// Primary 1440 x 900 with menu bar and Dock; a second screen to the right and higher; a third
// below and to the left of the primary one (screen coordinates: origin bottom left, y up).
constexpr const char* kThreeScreens = R"({"screens": [
  {"frame": [0, 0, 1440, 900], "visibleFrame": [0, 70, 1440, 805]},
  {"frame": [1440, 100, 1280, 1024], "visibleFrame": [1440, 100, 1280, 1000]},
  {"frame": [-1920, -1080, 1920, 1080], "visibleFrame": [-1920, -1080, 1920, 1055]}
]})";

// Both rectangles are in accessibility coordinates, where y grows downwards from the top edge of
// the primary screen, so they cannot be compared directly with the numbers in kThreeScreens.
struct ScreenCase {
  const char* name;
  AxRect window;  // accessibility coordinates
  AxRect usable;
};

// The expected y is the primary screen's height minus the top of the visible frame: 900 - (70 +
// 805) = 25 for the primary, 900 - (100 + 1000) = -200 for the second and 900 - (-1080 + 1055) =
// 925 for the third. The left edge belongs to a screen: a window at x 1340, 200 wide, has its
// centre at 1440 and counts as on the second screen, while one at 1339 has it at 1439 and stays on
// the primary.
const ScreenCase kScreenCases[] = {
    {"centred on the primary screen", {{100, 100}, {800, 600}}, {{0, 25}, {1440, 805}}},
    {"on the second screen, above the primary's top", {{1600, -100}, {400, 300}}, {{1440, -200}, {1280, 1000}}},
    {"centre on the second screen's left edge", {{1340, 100}, {200, 200}}, {{1440, -200}, {1280, 1000}}},
    {"centre just left of that edge", {{1339, 100}, {200, 200}}, {{0, 25}, {1440, 805}}},
    {"on the third screen, below the primary", {{-1000, 1000}, {400, 300}}, {{-1920, 925}, {1920, 1055}}},
    {"centre on no screen: the primary", {{5000, 5000}, {10, 10}}, {{0, 25}, {1440, 805}}},
    {"window mostly off its screen: the centre decides", {{1400, 400}, {100, 100}}, {{1440, -200}, {1280, 1000}}},
};

class WindowFrames : public ::testing::Test {
 protected:
  // The simulated world outlives a single test, so it is reset here to keep these screens out of
  // later ones.
  void TearDown() override { simulated::reset(); }
};

TEST_F(WindowFrames, UsableFrameOfTheScreenUnderTheWindowCentre) {
  std::string error;
  ASSERT_TRUE(simulated::loadWorld(kThreeScreens, &error)) << error;
  for (const ScreenCase& c : kScreenCases) {
    AxRect usable;
    ASSERT_TRUE(copyMaximumWindowFrame(c.window.origin, c.window.size, usable)) << c.name;
    EXPECT_EQ(usable, c.usable) << c.name << ": " << usable.origin.x << "," << usable.origin.y << " "
                                << usable.size.width << "x" << usable.size.height;
  }
}

TEST_F(WindowFrames, NoUsableFrameWithoutScreensOrWithAnEmptyVisibleFrame) {
  AxRect usable;
  ASSERT_TRUE(simulated::loadWorld(R"({"screens": []})"));
  EXPECT_FALSE(copyMaximumWindowFrame({0, 0}, {100, 100}, usable));
  // The screen itself has an area here, but its visible frame has height 0, which must be refused
  // just like having no screen at all.
  ASSERT_TRUE(simulated::loadWorld(R"({"screens": [{"frame": [0, 0, 800, 600], "visibleFrame": [0, 0, 800, 0]}]})"));
  EXPECT_FALSE(copyMaximumWindowFrame({0, 0}, {100, 100}, usable));
}

// The tolerance includes its limit and applies to each number alone: 12, 18, 302 and 198 are all
// exactly 2 away from the base and still match together, while 12.01 in x is enough to fail.
TEST(WindowFrameComparison, EachSideWithinTwoPoints) {
  const AxRect base{{10, 20}, {300, 200}};
  EXPECT_TRUE(windowFramesMatch(base, base));
  EXPECT_TRUE(windowFramesMatch(base, {{12, 18}, {302, 198}}));
  EXPECT_FALSE(windowFramesMatch(base, {{12.01, 20}, {300, 200}}));
  EXPECT_FALSE(windowFramesMatch(base, {{10, 17.99}, {300, 200}}));
  EXPECT_FALSE(windowFramesMatch(base, {{10, 20}, {302.01, 200}}));
  EXPECT_FALSE(windowFramesMatch(base, {{10, 20}, {300, 197.5}}));
}

TEST(WindowFrameDictionary, RoundTripAndValidity) {
  const Json frame = windowFrameDictionary({1.5, -2}, {300, 200});
  // Comparing the text pins the key order, which ordered_json keeps as inserted, and shows that
  // whole numbers are stored as doubles, since -2 prints as -2.0.
  EXPECT_EQ(frame.dump(), R"({"x":1.5,"y":-2.0,"width":300.0,"height":200.0})");
  AxPoint origin;
  AxSize size;
  ASSERT_TRUE(copyWindowFrameDictionary(frame, origin, size));
  EXPECT_EQ(origin, (AxPoint{1.5, -2}));
  EXPECT_EQ(size, (AxSize{300, 200}));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // Each entry breaks one rule: not an object, a key missing, a number given as text, a number
  // that is not finite, or a side that is zero or negative. Only the size has to be positive; the
  // round trip above accepts a y of -2.
  const Json invalid[] = {
      Json::array({1, 2, 3, 4}),
      Json{{"x", 0}, {"y", 0}, {"width", 10}},
      Json{{"x", "0"}, {"y", 0}, {"width", 10}, {"height", 10}},
      Json{{"x", nan}, {"y", 0}, {"width", 10}, {"height", 10}},
      Json{{"x", 0}, {"y", infinity}, {"width", 10}, {"height", 10}},
      Json{{"x", 0}, {"y", 0}, {"width", 0}, {"height", 10}},
      Json{{"x", 0}, {"y", 0}, {"width", 10}, {"height", -1}},
      Json(nullptr),
  };
  // The JSON library prints NaN and infinity as null, so a failure message for those two entries
  // shows null in place of the number.
  for (const Json& dictionary : invalid)
    EXPECT_FALSE(copyWindowFrameDictionary(dictionary, origin, size)) << dictionary.dump();
}

}  // namespace
