/*
 * Reads the wanted window titles from a step's argument and finds, scrolls to, checks and clicks
 * the matching card in the share picker. The titles drive the search through the picker's
 * accessibility elements; the title label found there is tested against the visible part of the
 * list and then clicked at its centre. The functions share no state: frames are read anew on each
 * call, so a caller must look the label up again after scrolling. Scrolling and clicking act at
 * screen positions computed from the picker's frame and are refused when that frame is unreadable
 * or too small.
 */
#include "meeting/share_target.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "frame/access.h"
#include "frame/budget.h"
#include "frame/input.h"
#include "frame/search.h"
#include "platform/input_api.h"
#include "platform/text_api.h"

namespace {

// The inset trims the left and right sides, header and footer the top and bottom;
// isElementInsidePickerViewport shows the result in numbers.
constexpr double kViewportInset = 8;
constexpr double kViewportHeader = 80;
constexpr double kViewportFooter = 56;
constexpr double kScrollPointFromBottom = 150;
constexpr int kScrollToTopPoints = 700;
constexpr double kScrollStepReserve = 220;
constexpr int kScrollStepMinimum = 120;
// Limits for a plausible title label. A label outside 40 to 320 by 10 to 60 is not clicked.
constexpr double kCardTitleMinimumWidth = 40;
constexpr double kCardTitleMaximumWidth = 320;
constexpr double kCardTitleMinimumHeight = 10;
constexpr double kCardTitleMaximumHeight = 60;
constexpr double kClickAreaInset = 8;
constexpr std::int64_t kBeforeCardClickPauseUs = 80000;
// Counts the title label itself as the first step, so at most five of its ancestors are examined.
constexpr int kCardClimb = 6;

constexpr std::string_view kCardClickMethod = "verified application-card HID click";

bool readFrame(const AxElement& element, AxRect& frame) {
  return copyElementFrame(element, frame.origin, frame.size);
}

bool largeEnough(const AxRect& picker) {
  return picker.size.width >= kSharePickerMinimumWidth &&
         picker.size.height >= kSharePickerMinimumHeight;
}

// CGRectContainsPoint: the minimum edges belong to the rectangle, the maximum ones do not.
bool rectContains(const AxRect& rect, AxPoint point) {
  return point.x >= rect.origin.x && point.x < rect.origin.x + rect.size.width &&
         point.y >= rect.origin.y && point.y < rect.origin.y + rect.size.height;
}

AxPoint centreOf(const AxRect& rect) {
  return {rect.origin.x + rect.size.width / 2, rect.origin.y + rect.size.height / 2};
}

}  // namespace

// An object with a "titles" array yields its trimmed, distinct, non-empty strings in their order:
// {"titles": [" A ", "A", 5, ""]} gives just "A". Any other non-empty argument, including an
// object whose list ends up empty, is taken whole and untrimmed as one title.
std::vector<std::string> copyShareTargetTitles(std::string_view argument) {
  if (argument.empty()) return {};
  // With exceptions turned off, text that is not JSON gives a discarded value, which lets a plain
  // window title pass through to the last line.
  const nlohmann::json parsed = nlohmann::json::parse(argument, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    auto titles = parsed.find("titles");
    if (titles != parsed.end() && titles->is_array()) {
      std::vector<std::string> list;
      for (const nlohmann::json& entry : *titles) {
        if (!entry.is_string()) continue;
        std::string title = platform::trimWhitespaceAndNewlines(entry.get<std::string>());
        if (!title.empty() && std::find(list.begin(), list.end(), title) == list.end())
          list.push_back(std::move(title));
      }
      if (!list.empty()) return list;
    }
  }
  return {std::string(argument)};
}

// Both identifier parts and the title suffix must be present as well as the text, so the same
// words elsewhere in the picker do not match. The first match wins; duplicates are not noticed.
AxElement findSharePickerApplicationTitle(const AxElement& picker, std::string_view title) {
  if (!picker || title.empty()) return {};
  const std::string_view needles[] = {title};
  return findFirstElement(picker, [&](const AxElement& element) {
    const std::string identifier = copyStringAttribute(element, "AXIdentifier").value_or("");
    return identifier.find(kSharePickerListIdentifier) != std::string::npos &&
           identifier.find(kSharePickerCardIdentifier) != std::string::npos &&
           identifier.ends_with(kSharePickerCardTitleSuffix) &&
           elementTextEqualsAny(element, needles);
  });
}

// Walks the picker once per title, so an earlier title wins even if a later one stands higher in
// the list.
AxElement findSharePickerApplicationTitleForTitles(const AxElement& picker,
                                                   const std::vector<std::string>& titles) {
  for (const std::string& title : titles)
    if (AxElement label = findSharePickerApplicationTitle(picker, title)) return label;
  return {};
}

// Returns true once the event is posted, which does not prove that the list moved.
bool scrollSharePickerApplicationList(const AxElement& picker, bool towardsEnd, bool incremental) {
  if (nativeWorkStopped()) return false;
  AxRect frame;
  if (!readFrame(picker, frame) || !largeEnough(frame)) return false;
  performAxAction(picker, "AXRaise");
  // A step is shorter than the picker, so that successive views overlap: a height of 600 scrolls
  // 380, and heights below 340 get the minimum of 120. The jump ignores the height.
  const int amount =
      incremental ? static_cast<int>(std::max(frame.size.height - kScrollStepReserve,
                                              static_cast<double>(kScrollStepMinimum)))
                  : kScrollToTopPoints;
  // Positive wheel values move towards the start of the list.
  const InputEvent event =
      platform::createScrollWheelEvent(kCGScrollEventUnitPixel, towardsEnd ? -amount : amount);
  if (!event) return false;
  // Aims at the horizontal middle, 150 above the bottom edge: a picker at (100, 100) of 800 by 600
  // gives (500, 550).
  platform::setEventLocation(event, {frame.origin.x + frame.size.width / 2,
                                     frame.origin.y + frame.size.height - kScrollPointFromBottom});
  // Clears the modifier flags, so that a key held down at the moment does not change what the
  // scroll means.
  platform::setEventFlags(event, 0);
  if (nativeWorkStopped()) return false;
  platform::postEvent(kCGHIDEventTap, event);
  return true;
}

// For a picker at (0, 0) of 800 by 600 the viewport runs from 8 to 792 across and from 80 to 544
// down. A centre at (400, 560) is outside and below; one at (400, 60) is outside and not below. If
// a frame cannot be read, below is left untouched, so callers set it beforehand.
bool isElementInsidePickerViewport(const AxElement& picker, const AxElement& element, bool* below) {
  AxRect pickerFrame;
  AxRect elementFrame;
  if (!readFrame(picker, pickerFrame) || !readFrame(element, elementFrame)) return false;
  const AxRect viewport{
      {pickerFrame.origin.x + kViewportInset, pickerFrame.origin.y + kViewportHeader},
      {pickerFrame.size.width - 2 * kViewportInset,
       pickerFrame.size.height - kViewportHeader - kViewportFooter}};
  const AxPoint centre = centreOf(elementFrame);
  if (below) *below = viewport.origin.y + viewport.size.height < centre.y;
  return rectContains(viewport, centre);
}

// Climbs from the title label to the first element that is not static text and reports AXSelected.
// No value means unknown, which callers must keep apart from false.
std::optional<bool> copyShareTargetStateForTitles(const AxElement& picker,
                                                  const std::vector<std::string>& titles) {
  AxElement current = findSharePickerApplicationTitleForTitles(picker, titles);
  for (int step = 0; current && step < kCardClimb; ++step) {
    const std::string identifier = copyStringAttribute(current, "AXIdentifier").value_or("");
    // An ancestor without the card identifier lies outside the card, and its selection would say
    // nothing about this window.
    if (identifier.find(kSharePickerCardIdentifier) == std::string::npos) return std::nullopt;
    if (!elementHasRole(current, "AXStaticText"))
      if (std::optional<bool> selected = copyBooleanAttribute(current, "AXSelected")) return selected;
    current = copyElementAttribute(current, "AXParent");
  }
  return std::nullopt;
}

// The label's centre must also lie at least 8 inside the picker's edges. method is written only
// after a successful click and may be null.
bool clickSharePickerApplicationTitle(const AxElement& picker, const AxElement& titleLabel,
                                      std::string* method) {
  AxRect pickerFrame;
  AxRect labelFrame;
  if (!readFrame(picker, pickerFrame) || !readFrame(titleLabel, labelFrame) ||
      !largeEnough(pickerFrame) || !(labelFrame.size.width >= kCardTitleMinimumWidth) ||
      !(labelFrame.size.width <= kCardTitleMaximumWidth) ||
      !(labelFrame.size.height >= kCardTitleMinimumHeight) ||
      !(labelFrame.size.height <= kCardTitleMaximumHeight))
    return false;
  const AxPoint centre = centreOf(labelFrame);
  const AxRect clickArea{
      {pickerFrame.origin.x + kClickAreaInset, pickerFrame.origin.y + kClickAreaInset},
      {pickerFrame.size.width - 2 * kClickAreaInset, pickerFrame.size.height - 2 * kClickAreaInset}};
  if (!rectContains(clickArea, centre)) return false;
  performAxAction(picker, "AXRaise");
  waitForNativeDelay(kBeforeCardClickPauseUs);
  const bool clicked = clickScreenPoint(centre);
  if (clicked && method) *method = kCardClickMethod;
  return clicked;
}

// Offsets count left and up from the bottom right corner: 61 and 28 in a picker at (200, 100) of
// 800 by 600 give (939, 672). Offsets that would leave the picker are refused.
bool copySharePickerRelativePointFromRight(const AxElement& picker, double dx, double dy,
                                           AxPoint* point) {
  AxRect frame;
  if (point == nullptr || !readFrame(picker, frame) || !largeEnough(frame) || !(dx >= 0) ||
      !(dx <= frame.size.width) || !(dy >= 0) || !(dy <= frame.size.height))
    return false;
  *point = {frame.origin.x + frame.size.width - dx, frame.origin.y + frame.size.height - dy};
  return true;
}
