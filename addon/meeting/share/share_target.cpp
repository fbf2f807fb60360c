#include "meeting/share/share_target.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "frame/access.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "frame/verified_input.h"
#include "platform/text_api.h"

namespace {

constexpr double kViewportInset = 8;
constexpr double kViewportHeader = 80;
constexpr double kViewportFooter = 56;
constexpr double kScrollPointFromBottom = 150;
constexpr int kScrollToTopPoints = 700;
constexpr double kScrollStepReserve = 220;
constexpr int kScrollStepMinimum = 120;
constexpr double kCardTitleMinimumWidth = 40;
constexpr double kCardTitleMaximumWidth = 320;
constexpr double kCardTitleMinimumHeight = 10;
constexpr double kCardTitleMaximumHeight = 60;
constexpr double kClickAreaInset = 8;
constexpr std::int64_t kBeforeCardClickPauseUs = 80000;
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

std::vector<std::string> copyShareTargetTitles(std::string_view argument) {
  if (argument.empty()) return {};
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

namespace {

ElementCondition isCardTitleShowing(std::string_view title) {
  return [title](const AxElement& element) {
    const std::string_view needles[] = {title};
    const std::string identifier = copyStringAttribute(element, "AXIdentifier").value_or("");
    return identifier.find(kSharePickerListIdentifier) != std::string::npos &&
           identifier.find(kSharePickerCardIdentifier) != std::string::npos &&
           identifier.ends_with(kSharePickerCardTitleSuffix) &&
           elementTextEqualsAny(element, needles);
  };
}

}  // namespace

AxElement findSharePickerApplicationTitle(const AxElement& picker, std::string_view title) {
  if (!picker || title.empty()) return {};
  return findFirstElement(picker, isCardTitleShowing(title));
}

UniqueElement findUniqueSharePickerApplicationTitle(const AxElement& picker,
                                                    const std::vector<std::string>& titles) {
  UniqueElement none;
  if (!picker) return none;
  for (const std::string& title : titles) {
    if (title.empty()) continue;
    UniqueElement found = findUniqueElement(picker, isCardTitleShowing(title));
    if (found.matches > 0) {
      found.label = title;
      return found;
    }
    none.complete = none.complete && found.complete;
  }
  return none;
}

VerifiedControl sharePickerControl(const AxElement& picker, ProcessId pid) {
  const std::optional<std::string> title = copyStringAttribute(picker, "AXTitle");
  return VerifiedControl{picker, pid, title.value_or("")};
}

AxElement findSharePickerApplicationTitleForTitles(const AxElement& picker,
                                                   const std::vector<std::string>& titles) {
  for (const std::string& title : titles)
    if (AxElement label = findSharePickerApplicationTitle(picker, title)) return label;
  return {};
}

InputResult scrollSharePickerApplicationList(const VerifiedControl& picker, bool towardsEnd,
                                             bool incremental) {
  if (nativeWorkStopped()) return {};
  AxRect frame;
  if (!readFrame(picker.element, frame) || !largeEnough(frame)) return {};
  performAxAction(picker.element, "AXRaise");
  const int amount =
      incremental ? static_cast<int>(std::max(frame.size.height - kScrollStepReserve,
                                              static_cast<double>(kScrollStepMinimum)))
                  : kScrollToTopPoints;
  const AxPoint point{frame.origin.x + frame.size.width / 2,
                      frame.origin.y + frame.size.height - kScrollPointFromBottom};
  // Positive wheel values move towards the start of the list.
  return scrollVerifiedControl(picker, point, towardsEnd ? -amount : amount);
}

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

std::optional<bool> copyShareTargetStateForTitles(const AxElement& picker,
                                                  const std::vector<std::string>& titles) {
  return copyShareTargetState(findSharePickerApplicationTitleForTitles(picker, titles));
}

std::optional<bool> copyShareTargetState(const AxElement& titleLabel) {
  AxElement current = titleLabel;
  for (int step = 0; current && step < kCardClimb; ++step) {
    const std::string identifier = copyStringAttribute(current, "AXIdentifier").value_or("");
    if (identifier.find(kSharePickerCardIdentifier) == std::string::npos) return std::nullopt;
    if (!elementHasRole(current, "AXStaticText"))
      if (std::optional<bool> selected = copyBooleanAttribute(current, "AXSelected")) return selected;
    current = copyElementAttribute(current, "AXParent");
  }
  return std::nullopt;
}

InputResult clickSharePickerApplicationTitle(const AxElement& picker, const VerifiedControl& title) {
  AxRect pickerFrame;
  AxRect labelFrame;
  if (!readFrame(picker, pickerFrame) || !readFrame(title.element, labelFrame) ||
      !largeEnough(pickerFrame) || !(labelFrame.size.width >= kCardTitleMinimumWidth) ||
      !(labelFrame.size.width <= kCardTitleMaximumWidth) ||
      !(labelFrame.size.height >= kCardTitleMinimumHeight) ||
      !(labelFrame.size.height <= kCardTitleMaximumHeight))
    return {};
  const AxPoint centre = centreOf(labelFrame);
  const AxRect clickArea{
      {pickerFrame.origin.x + kClickAreaInset, pickerFrame.origin.y + kClickAreaInset},
      {pickerFrame.size.width - 2 * kClickAreaInset, pickerFrame.size.height - 2 * kClickAreaInset}};
  if (!rectContains(clickArea, centre)) return {};
  performAxAction(picker, "AXRaise");
  waitForNativeDelay(kBeforeCardClickPauseUs);
  InputResult clicked = clickVerifiedControl(title, centre);
  if (clicked.delivered()) clicked.method = kCardClickMethod;
  return clicked;
}

bool copySharePickerRelativePointFromRight(const AxElement& picker, double dx, double dy,
                                           AxPoint* point) {
  AxRect frame;
  if (point == nullptr || !readFrame(picker, frame) || !largeEnough(frame) || !(dx >= 0) ||
      !(dx <= frame.size.width) || !(dy >= 0) || !(dy <= frame.size.height))
    return false;
  *point = {frame.origin.x + frame.size.width - dx, frame.origin.y + frame.size.height - dy};
  return true;
}
