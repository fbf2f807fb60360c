// Finding the "会议详情" entry of the main window: the one button in its tree, else the one
// button that hit tests along the title bar reach, else one verified title-bar position.
#include "meeting/details/meeting_details_reader_entry.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "frame/access.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "meeting/common/element_set.h"
#include "meeting/state/meeting_details_panel.h"
#include "meeting/common/meeting_walk.h"
#include "frame/access_hit_test.h"
#include "platform/text_api.h"

namespace {

constexpr std::string_view kFallbackHitRoles[] = {"AXWindow", "AXGroup", "AXStaticText", "AXImage"};

bool includesEntryLabel(const std::vector<std::string>& texts) {
  return std::find(texts.begin(), texts.end(), kMeetingDetailsEntryLabel) != texts.end();
}

// The main window's frame when it is large enough for a title-bar search.
bool readTitleBarFrame(const AxElement& mainWindow, AxRect& frame) {
  if (!copyElementFrame(mainWindow, frame.origin, frame.size)) return false;
  return std::isfinite(frame.origin.x) && std::isfinite(frame.origin.y) &&
         frame.size.width >= kMeetingDetailsTitleBarMinimumWidth &&
         frame.size.height >= kMeetingDetailsTitleBarMinimumHeight;
}

// A string attribute that must read unless the element lacks it ("" then).
std::string readOptionalString(const AxElement& element, std::string_view attribute,
                               bool& complete) {
  AxValue value;
  const AXError error = readAxAttribute(element, attribute, value);
  if (isAbsentAttribute(error)) return {};
  const std::string* text = value.text();
  if (error != kAXErrorSuccess || text == nullptr) {
    complete = false;
    return {};
  }
  return *text;
}

}  // namespace

AxElement copyMeetingDetailsOpenButton(const AxElement& mainWindow, bool& complete) {
  std::vector<AxElement> buttons;
  bool readsComplete = true;
  const bool walked = scanIdentityElements(mainWindow, [&](const AxElement& element) {
    std::string role;
    if (skipMeetingDetailsSubtree(element, readsComplete, &role)) return false;
    if (role == "AXButton" && includesEntryLabel(copyMeetingDetailsTextValues(element, readsComplete)))
      buttons.push_back(element);
    return true;
  });
  complete = walked && readsComplete && buttons.size() < 2;
  return complete && buttons.size() == 1 ? buttons.front() : AxElement{};
}

AxElement copyMeetingDetailsOpenButtonByHitTest(const AxElement& application,
                                                const AxElement& mainWindow, bool* completeOutput) {
  bool complete = true;
  const auto finish = [&](AxElement button) {
    if (completeOutput) *completeOutput = complete;
    return button;
  };
  AxRect frame;
  if (!readTitleBarFrame(mainWindow, frame)) return finish({});
  ElementSet buttons;
  for (const double offsetX : kMeetingDetailsHitTestOffsetsX) {
    AxElement hit;
    const AXError error = copyElementAtScreenPoint(
        application, {frame.origin.x + offsetX, frame.origin.y + kMeetingDetailsTitleBarOffsetY}, hit);
    if (error == kAXErrorNoValue || error == kAXErrorAttributeUnsupported ||
        (error == kAXErrorSuccess && !hit))
      continue;
    if (error != kAXErrorSuccess) {
      complete = false;
      return finish({});
    }

    AxElement current = hit;
    for (int examined = 0; examined < kMeetingDetailsHitTestExaminedElements && current &&
                           !nativeWorkStopped();
         ++examined) {
      std::string role;
      if (current == mainWindow || skipMeetingDetailsSubtree(current, complete, &role)) break;
      if (role == "AXButton" && includesEntryLabel(copyMeetingDetailsTextValues(current, complete)) &&
          meetingDetailsNodeBelongsToContainer(current, mainWindow, mainWindow, &complete)) {
        buttons.insert(current);
        break;
      }
      current = copyMeetingDetailsParent(current, complete);
    }
  }
  if (!complete || buttons.size() != 1 || nativeWorkStopped()) return finish({});
  return finish(*buttons.begin());
}

bool copyTencentMeetingDetailsFallbackClickPoint(const AxElement& application,
                                                 const AxElement& mainWindow, AxPoint& point,
                                                 nlohmann::ordered_json& diagnostics,
                                                 AxElement* accepted) {
  AxRect frame;
  if (!readTitleBarFrame(mainWindow, frame)) return false;
  const AxPoint candidate{frame.origin.x + kMeetingDetailsFallbackOffsetX,
                          frame.origin.y + kMeetingDetailsTitleBarOffsetY};
  AxElement hit;
  const AXError error = copyElementAtScreenPoint(application, candidate, hit);
  diagnostics["fallbackHitError"] = error;
  if (error != kAXErrorSuccess || !hit) return false;

  bool complete = true;
  const std::string role = readOptionalString(hit, "AXRole", complete);
  const std::string identifier = readOptionalString(hit, "AXIdentifier", complete);
  const std::vector<std::string> texts = copyMeetingDetailsTextValues(hit, complete);
  const bool belongs = elementDescendsFrom(hit, mainWindow);
  diagnostics["fallbackHitRole"] = role;
  diagnostics["fallbackHitIdentifier"] = identifier;
  diagnostics["fallbackHitTexts"] = texts;
  diagnostics["fallbackHitBelongsToMeetingWindow"] = belongs;

  const bool allowedRole = std::find(std::begin(kFallbackHitRoles), std::end(kFallbackHitRoles),
                                     role) != std::end(kFallbackHitRoles);
  // The entry itself or blank title-bar area, never another labelled control.
  const bool entryOrBlank =
      includesEntryLabel(texts) || std::all_of(texts.begin(), texts.end(), [](const std::string& text) {
        return platform::trimWhitespaceAndNewlines(text).empty();
      });
  if (!complete || !belongs || !allowedRole || !entryOrBlank || nativeWorkStopped()) return false;
  point = candidate;
  if (accepted) *accepted = hit;
  return true;
}
