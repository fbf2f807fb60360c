// Matching an accessibility window to its window-server window.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "windows/window_server.h"

namespace {

// The process and the layer are plain parameters, so an entry built here has both set; a test that
// needs a missing layer resets it afterwards.
WindowServerWindow serverWindow(std::optional<std::int64_t> number, ProcessId pid, std::int64_t layer,
                                std::optional<std::string> name, std::optional<AxRect> bounds) {
  WindowServerWindow window;
  window.number = number;
  window.ownerPid = pid;
  window.layer = layer;
  window.name = std::move(name);
  window.bounds = bounds;
  return window;
}

AxRect rect(double x, double y, double width, double height) { return AxRect{{x, y}, {width, height}}; }

// The order of the entries is part of the tests, because the first suitable one wins. The entry
// without a number comes first and would take the "Doc" cases if it were considered. Windows 3 and
// 7 share a frame and differ in title, window 4 equals window 1 except for its process, and window
// 6 is the only one on a layer other than 0.
const std::vector<WindowServerWindow> kServerWindows = {
    serverWindow(std::nullopt, 7, 0, "Doc", rect(100, 100, 400, 300)),  // no number: never matched
    serverWindow(1, 7, 0, "Doc", rect(100, 100, 400, 300)),
    serverWindow(2, 7, 0, "Doc", rect(103, 100, 400, 300)),
    serverWindow(3, 7, 0, "Other", rect(500, 100, 400, 300)),
    serverWindow(4, 8, 0, "Doc", rect(100, 100, 400, 300)),
    serverWindow(6, 7, 3, "Panel", rect(900, 100, 200, 300)),
    serverWindow(7, 7, 0, "Late", rect(500, 100, 400, 300)),
    serverWindow(8, 7, 0, "Nameless frame", std::nullopt),
    serverWindow(9, 7, 0, "", rect(0, 0, 50, 50)),
};

// An expected value of nullopt means that no window may match; `claimed` holds the numbers of
// windows that are already taken.
struct MatchCase {
  const char* name;
  ProcessId pid;
  std::optional<std::string> title;
  std::optional<AxRect> bounds;
  std::set<std::int64_t> claimed;
  bool toolWindows;
  std::optional<std::int64_t> expected;
};

// With bounds, the frame has to fit within one point and the title only decides between fitting
// windows. "Late" at x 500 meets window 3 first, by frame alone, yet gets 7, where the title fits
// too; "Renamed" fits neither title and falls back to 3, or to 7 once 3 is claimed. At x 106 "Doc"
// is 6 points from window 1 and 3 from window 2, so nothing matches. Without bounds, a title that
// is not empty is enough.
const MatchCase kMatchCases[] = {
    {"title and frame", 7, "Doc", rect(100, 100, 400, 300), {}, false, 1},
    {"moved by half a point", 7, "Doc", rect(100.5, 99.5, 400, 300.5), {}, false, 1},
    {"exactly one point off", 7, "Doc", rect(101, 99, 399, 301), {}, false, 1},
    {"just over one point off, same title", 7, "Doc", rect(101.01, 100, 400, 300), {}, false, std::nullopt},
    {"three points off matches the window at that frame", 7, "Doc", rect(103, 100, 400, 300), {}, false, 2},
    {"six points off, same title: no match", 7, "Doc", rect(106, 100, 400, 300), {}, false, std::nullopt},
    {"different title: first frame match as fallback", 7, "Renamed", rect(500, 100, 400, 300), {}, false, 3},
    {"title and frame beat an earlier frame-only fallback", 7, "Late", rect(500, 100, 400, 300), {}, false, 7},
    {"no title, frame only", 7, std::nullopt, rect(500, 100, 400, 300), {}, false, 3},
    {"no bounds: title only", 7, "Other", std::nullopt, {}, false, 3},
    {"no bounds: the first window with the title", 7, "Doc", std::nullopt, {}, false, 1},
    {"no bounds, window-server entry without bounds", 7, "Nameless frame", std::nullopt, {}, false, 8},
    {"bounds present: a title alone does not match", 7, "Nameless frame", rect(1, 1, 10, 10), {}, false, std::nullopt},
    {"no bounds, no title", 7, std::nullopt, std::nullopt, {}, false, std::nullopt},
    {"empty titles never match", 7, "", std::nullopt, {}, false, std::nullopt},
    {"claimed windows are skipped", 7, "Renamed", rect(500, 100, 400, 300), {3}, false, 7},
    {"claimed: the same-title window elsewhere does not stand in", 7, "Doc", rect(100, 100, 400, 300), {1}, false, std::nullopt},
    {"another process's window is never matched", 8, "Doc", rect(100, 100, 400, 300), {}, false, 4},
    {"unknown process", 9, "Doc", rect(100, 100, 400, 300), {}, false, std::nullopt},
    {"tool window off", 7, "Panel", rect(900, 100, 200, 300), {}, false, std::nullopt},
    {"tool window on", 7, "Panel", rect(900, 100, 200, 300), {}, true, 6},
};

TEST(MatchServerWindow, CasesOfTheMatchingRules) {
  for (const MatchCase& c : kMatchCases) {
    const WindowServerWindow* match =
        matchServerWindow(c.pid, c.title, c.bounds, kServerWindows, c.claimed, c.toolWindows);
    // A null match becomes nullopt, so rows with and without an expected window go through the
    // same comparison.
    const std::optional<std::int64_t> number = match ? match->number : std::nullopt;
    EXPECT_EQ(number, c.expected) << c.name;
  }
}

// The limit of 1 is included and the order of the arguments does not matter. The last line guards
// against comparing magnitudes: -1 and 0.5 are 1.5 apart, although their absolute values differ by
// only 0.5.
TEST(MatchServerWindow, NearlyEqualIsWithinOnePoint) {
  EXPECT_TRUE(nearlyEqual(1, 2));
  EXPECT_TRUE(nearlyEqual(-1, -2));
  EXPECT_TRUE(nearlyEqual(2, 1));
  EXPECT_FALSE(nearlyEqual(1, 2.000001));
  EXPECT_FALSE(nearlyEqual(-1, 0.5));
}

// The layer is cleared after construction to get an entry that reports none. It passes even with
// tool windows off, whereas layer 3 passes only with them on.
TEST(MatchServerWindow, MissingLayerCountsAsLayerZero) {
  WindowServerWindow window = serverWindow(1, 7, 0, "Doc", rect(0, 0, 10, 10));
  window.layer.reset();
  EXPECT_TRUE(serverWindowLayerAllowed(window, false));
  window.layer = 3;
  EXPECT_FALSE(serverWindowLayerAllowed(window, false));
  EXPECT_TRUE(serverWindowLayerAllowed(window, true));
}

}  // namespace
