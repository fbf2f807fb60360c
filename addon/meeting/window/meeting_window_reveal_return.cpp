// The home page's return-to-meeting control: found by a complete walk of the home window, or
// when the walk finds none, by hit tests over a grid of the window. An unreadable or ambiguous
// home page gives no control rather than a guess.
#include "meeting/window/meeting_window_reveal_return.h"

#include <algorithm>
#include <vector>

#include "frame/access.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "meeting/state/meeting_details_panel.h"
#include "meeting/common/meeting_walk.h"
#include "frame/access_hit_test.h"
#include "platform/text_api.h"

namespace {

// Collects the elements worth pressing, without duplicates, and returns one only when it is the
// sole candidate. The tree walk and the grid of hit tests pass their nodes through the same
// recogniser and the same climb to a pressable ancestor, and share one match list and one readable
// flag. That flag is only ever cleared, so a single unreadable node on either path ends in a null
// result, as does a second distinct target.
constexpr int kPressTargetClimb = 6;
// Counts the hit element itself, so a hit and at most five of its ancestors are examined.
constexpr int kHitClimb = 6;
// Outer loop x, inner loop y.
constexpr double kGridXFractions[] = {0.2, 0.3, 0.4, 0.5};
// Twelve points in all. For a 1000 by 800 window at (100, 50) the first is (300, 274) and the last
// (600, 466).
constexpr double kGridYFractions[] = {0.28, 0.4, 0.52};
constexpr double kGridMinimumWidth = 500;
constexpr double kGridMinimumHeight = 400;

// Matches compared by element equality, so one control reached twice counts once.
void addMatch(std::vector<AxElement>& matches, const AxElement& element) {
  if (std::none_of(matches.begin(), matches.end(),
                   [&](const AxElement& known) { return known == element; }))
    matches.push_back(element);
}

void record(nlohmann::ordered_json* diagnostics, const char* key, std::size_t count) {
  if (diagnostics) (*diagnostics)[key] = count;
}

}  // namespace

// Never sets `readable` to true: the caller initialises it and can accumulate failures over many
// nodes.
bool isTencentMeetingReturnNode(const AxElement& element, bool& readable) {
  const std::optional<std::string> role = copyStringAttribute(element, "AXRole");
  if (!role) {
    readable = false;
    return false;
  }
  if (*role == "AXWebArea") return false;
  // A label can match although another text of the element failed to read, so a true result still
  // needs the flag checked.
  for (const std::string& text : copyMeetingDetailsTextValues(element, readable))
    if (platform::trimWhitespaceAndNewlines(text) == kReturnToMeetingLabel) return true;
  // A missing identifier becomes an empty string and simply does not match; unlike a missing role,
  // it leaves `readable` alone.
  const std::string identifier =
      platform::lowercaseText(copyStringAttribute(element, "AXIdentifier").value_or(""));
  const bool returning = identifier.find("return") != std::string::npos ||
                         identifier.find("back") != std::string::npos;
  // "MeetingReturnButton" matches; "backButton" does not, for want of "meeting".
  return returning && identifier.find("meeting") != std::string::npos;
}

// A pressable ancestor is returned without a check that it lies in the window, so callers pass
// only nodes known to be inside it.
AxElement copyTencentMeetingReturnPressTarget(const AxElement& node, const AxElement& homeWindow) {
  AxElement current = node;
  for (int step = 0; current && step < kPressTargetClimb && !nativeWorkStopped(); ++step) {
    if (current == homeWindow) break;
    const std::string role = copyStringAttribute(current, "AXRole").value_or("");
    if (role == "AXWebArea") return {};
    // Texts and images are passed over even if they offer AXPress, so that the control around them
    // is preferred.
    if (role != "AXStaticText" && role != "AXImage") {
      const std::vector<std::string> actions = copyActionNames(current);
      if (std::find(actions.begin(), actions.end(), "AXPress") != actions.end()) return current;
    }
    current = copyElementAttribute(current, "AXParent");
  }
  return elementDescendsFrom(node, homeWindow) ? node : AxElement{};
}

AxElement copyTencentMeetingReturnControl(const AxElement& application, const AxElement& homeWindow,
                                          nlohmann::ordered_json* diagnostics) {
  std::vector<AxElement> matches;
  bool readable = true;
  const bool complete = scanIdentityElements(homeWindow, [&](const AxElement& node) {
    if (isTencentMeetingReturnNode(node, readable))
      if (const AxElement target = copyTencentMeetingReturnPressTarget(node, homeWindow))
        addMatch(matches, target);
    return !elementHasRole(node, "AXWebArea");
  });
  record(diagnostics, "returnControlTreeMatches", matches.size());
  // Two targets are already ambiguous and an incomplete walk may have missed one; hit tests could
  // settle neither, so they run only after a clean walk with no match.
  if (!complete || !readable || matches.size() >= 2) return {};
  if (matches.size() == 1) return matches.front();

  AxPoint origin;
  AxSize size;
  // The negated comparisons also reject a NaN size.
  if (!copyElementFrame(homeWindow, origin, size) || !(size.width >= kGridMinimumWidth) ||
      !(size.height >= kGridMinimumHeight))
    return {};
  for (double fx : kGridXFractions) {
    for (double fy : kGridYFractions) {
      if (!prepareAxCall(application)) return {};
      AxElement hit;
      const AXError error = copyElementAtScreenPoint(
          application, {origin.x + size.width * fx, origin.y + size.height * fy}, hit);
      // Nothing at this point is an ordinary miss. Any other error ends the search, since a
      // skipped point could hide a second control.
      if (error == kAXErrorNoValue || error == kAXErrorAttributeUnsupported) continue;
      if (error != kAXErrorSuccess || !hit) return {};
      AxElement current = hit;
      for (int step = 0; current && step < kHitClimb && !nativeWorkStopped(); ++step) {
        if (current == homeWindow) break;
        bool nodeReadable = true;
        if (isTencentMeetingReturnNode(current, nodeReadable) && nodeReadable &&
            elementDescendsFrom(current, homeWindow)) {
          if (const AxElement target = copyTencentMeetingReturnPressTarget(current, homeWindow))
            addMatch(matches, target);
          // Leaves only the climb; the remaining points are still tested so that a second control
          // is noticed.
          break;
        }
        if (!nodeReadable) readable = false;
        current = copyElementAttribute(current, "AXParent");
      }
    }
  }
  record(diagnostics, "returnControlHitTestMatches", matches.size());
  // Work stopped in the middle of a climb may have missed a match, so even a single one is then
  // dropped.
  return readable && matches.size() == 1 && !nativeWorkStopped() ? matches.front() : AxElement{};
}
