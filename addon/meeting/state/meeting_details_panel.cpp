#include "meeting/state/meeting_details_panel.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "frame/access.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "meeting/common/meeting_code.h"
#include "meeting/common/meeting_walk.h"
#include "platform/text_api.h"

namespace {

// The size of this array is also the number of distinct labels a full panel must show, so an added
// entry makes a panel without it count as partial.
constexpr std::string_view kFieldLabels[] = {"主题", "会议号", "发起人", "我的名称", "参会时长"};
// AXList is left out because the field list itself has that role; skipMeetingDetailsSubtree judges
// lists by identifier before it looks here.
constexpr std::string_view kSkippedRoles[] = {"AXWebArea", "AXTextArea", "AXTextField",
                                              "AXOutline", "AXTable"};
constexpr std::string_view kSkippedIdentifierFragments[] = {"chat", "wemeet://page/home"};
constexpr std::string_view kContainerRoles[] = {"AXGroup", "AXSheet", "AXPopover", "AXWindow"};
// Last identifier components of containers that are the whole main window.
constexpr std::string_view kMainWindowComponents[] = {"mainwidget", "meetingmaincontainer",
                                                      "inmeetinglayoutcontainer"};

// Detached panel windows: their size range and how far they may reach past the main window.
constexpr double kDetachedMinWidth = 300, kDetachedMaxWidth = 600;
constexpr double kDetachedMinHeight = 200, kDetachedMaxHeight = 700;
constexpr double kDetachedFrameSlack = 2;
constexpr double kRowOverlapRatio = 0.6;

template <std::size_t N>
bool isOneOf(std::string_view value, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// The fragment is matched case-sensitively, so the identifier must already be lower-cased, as
// skipMeetingDetailsSubtree hands it out.
bool isFieldList(std::string_view role, std::string_view identifier) {
  return role == "AXList" && identifier.find(kMeetingDetailsFieldListFragment) != std::string::npos;
}

// Gives the text after the last dot, or the whole identifier without one: "a.b.mainwidget" gives
// "mainwidget". The field list's own identifier has "mainwidget" as an inner component, so a plain
// substring test against the main window names would refuse the panel.
std::string_view lastIdentifierComponent(std::string_view identifier) {
  const std::size_t dot = identifier.rfind('.');
  return dot == std::string_view::npos ? identifier : identifier.substr(dot + 1);
}

// A zero, negative or non-finite size is refused, so the edge sums and overlap ratios built on the
// rectangle stay meaningful.
bool readRect(const AxElement& element, AxRect& rect) {
  if (!copyElementFrame(element, rect.origin, rect.size)) return false;
  return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) &&
         std::isfinite(rect.size.width) && std::isfinite(rect.size.height) &&
         rect.size.width > 0 && rect.size.height > 0;
}

// readRect, telling a frame the element does not have (false) from one that could not be read
// (false, and `complete` cleared).
bool readRectCompletely(const AxElement& element, AxRect& rect, bool& complete) {
  const AxBatchScope batch(element, kAxFrameAttributes);
  AxValue position, size;
  const AXError positionError = readAxAttribute(element, "AXPosition", position);
  const AXError sizeError = readAxAttribute(element, "AXSize", size);
  for (const AXError error : {positionError, sizeError})
    if (error != kAXErrorSuccess && !isAbsentAttribute(error)) {
      complete = false;
      return false;
    }
  const auto* origin = position.get<AxPoint>();
  const auto* extent = size.get<AxSize>();
  if (origin == nullptr || extent == nullptr) return false;
  rect = AxRect{*origin, *extent};
  return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) &&
         std::isfinite(rect.size.width) && std::isfinite(rect.size.height) &&
         rect.size.width > 0 && rect.size.height > 0;
}

// Touching edges count as inside.
bool rectContains(const AxRect& outer, const AxRect& inner) {
  return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y &&
         inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width &&
         inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}

// The lower-cased "AXIdentifier" ("" when the element has none); a failed read clears
// `complete`.
std::string lowercasedIdentifier(const AxElement& element, bool& complete) {
  AxValue value;
  const AXError error = readAxAttribute(element, "AXIdentifier", value);
  if (error != kAXErrorSuccess) {
    if (!isAbsentAttribute(error)) complete = false;
    return {};
  }
  const std::string* text = value.text();
  return text ? platform::lowercaseText(*text) : std::string();
}

// The element's role; a failed read or a role that is not text clears `complete`.
std::string readRole(const AxElement& element, bool& complete) {
  AxValue value;
  const std::string* role =
      readAxAttribute(element, "AXRole", value) == kAXErrorSuccess ? value.text() : nullptr;
  if (role == nullptr) {
    complete = false;
    return {};
  }
  return *role;
}

// A code text of the panel: at most 40 characters, all digits, spaces, hyphens, tabs or
// no-break spaces.
bool isMeetingCodeText(std::string_view text) {
  // Counts shown characters, not bytes, so "123 456 789" is 11 with either kind of space. A text
  // of blanks alone passes too; the caller still tests the digits with isExactMeetingCode.
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at, ++characters) {
    const char c = text[at];
    if ((c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '\t') continue;
    // A no-break space is the two bytes C2 A0 in UTF-8. The extra step consumes the second byte
    // while the loop counts one character.
    if (c == '\xC2' && at + 1 < text.size() && text[at + 1] == '\xA0') {
      ++at;
      continue;
    }
    return false;
  }
  return characters > 0 && characters <= kMeetingCodeTextMaxCharacters;
}

}  // namespace

std::span<const std::string_view> meetingDetailsFieldLabels() { return kFieldLabels; }

std::string normalizedMeetingDetailsLabel(std::string_view text) {
  std::string label = platform::removeWhitespaceAndNewlines(text);
  // Passes repeat until one removes nothing, because the two colon forms can be stacked: "会议号:："
  // loses "：" in the first pass and ":" in the second. A lone colon leaves an empty label.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view colon : {std::string_view(":"), std::string_view("：")}) {
      if (label.starts_with(colon)) {
        label.erase(0, colon.size());
        trimmed = true;
      }
      if (label.ends_with(colon)) {
        label.erase(label.size() - colon.size());
        trimmed = true;
      }
    }
  }
  return label;
}

std::vector<std::string> copyMeetingDetailsTextValues(const AxElement& element, bool& complete) {
  ElementTexts read =
      readElementTexts(element, {"AXTitle", "AXValue", "AXDescription", "AXHelp"}, false);
  if (!read.complete) complete = false;
  return std::move(read.texts);
}

bool skipMeetingDetailsSubtree(const AxElement& element, bool& complete, std::string* roleOut,
                               std::string* identifierOut) {
  AxValue roleValue;
  const std::string* role = readAxAttribute(element, "AXRole", roleValue) == kAXErrorSuccess
                                ? roleValue.get<std::string>()
                                : nullptr;
  // The out parameters stay untouched on this path, so a caller must look at the return value or
  // complete before using them.
  if (role == nullptr) {
    complete = false;
    return true;
  }
  std::string identifier;
  AxValue identifierValue;
  const AXError error = readAxAttribute(element, "AXIdentifier", identifierValue);
  if (error == kAXErrorSuccess) {
    if (const std::string* text = identifierValue.text())
      identifier = platform::lowercaseText(*text);
  } else if (!isAbsentAttribute(error)) {
    // The identifier stays empty and the role decides alone. A group may then be entered although
    // it could be a chat area, which is why complete has to be cleared.
    complete = false;
  }
  if (roleOut) *roleOut = *role;
  if (identifierOut) *identifierOut = identifier;

  // Lists are settled here by identifier alone; the role table and the chat and home page
  // fragments below are not consulted for them.
  if (*role == "AXList") return !isFieldList(*role, identifier);
  if (isOneOf(*role, kSkippedRoles)) return true;
  for (std::string_view fragment : kSkippedIdentifierFragments)
    if (identifier.find(fragment) != std::string::npos) return true;
  return false;
}

std::map<std::string, std::vector<AxElement>> copyMeetingDetailsFields(const AxElement& root,
                                                                       bool& complete) {
  std::map<std::string, std::vector<AxElement>> fields;
  bool readsComplete = true;
  const bool walked = scanIdentityElements(root, [&](const AxElement& element) {
    std::string role;
    if (skipMeetingDetailsSubtree(element, readsComplete, &role)) return false;
    if (role != "AXStaticText") return true;
    // One element can show the same label in both its title and its value. The set enters it once
    // per label; a second entry would look like a duplicated label and make the panel search give
    // up.
    std::set<std::string> labels;
    for (const std::string& text : copyMeetingDetailsTextValues(element, readsComplete)) {
      std::string label = normalizedMeetingDetailsLabel(text);
      if (isOneOf(label, kFieldLabels)) labels.insert(std::move(label));
    }
    for (const std::string& label : labels) fields[label].push_back(element);
    return true;
  });
  // Assigned, not combined with the earlier value, so a caller that needs to keep a previous
  // failure must pass a separate flag.
  complete = walked && readsComplete;
  return fields;
}

AxElement copyMeetingDetailsParent(const AxElement& element, bool& complete) {
  AxValue value;
  const AXError error = readAxAttribute(element, "AXParent", value);
  if (isAbsentAttribute(error)) return {};
  const AxElement parent = elementOf(value);
  if (error != kAXErrorSuccess || !parent) complete = false;
  return error == kAXErrorSuccess ? parent : AxElement{};
}

bool meetingDetailsNodeBelongsToContainer(const AxElement& node, const AxElement& container,
                                          const AxElement& root, bool* complete) {
  bool readable = true;
  bool belongs = false;
  AxElement current = node;
  for (int step = 0; step < kMeetingDetailsAncestorSteps && current && !nativeWorkStopped(); ++step) {
    // The order of the tests matters. A skipped element ends the climb even if it is the
    // container, and the container is compared before the root, so a call with the same element as
    // both can still succeed.
    if (skipMeetingDetailsSubtree(current, readable) || !readable) break;
    if (current == container) {
      belongs = true;
      break;
    }
    if (current == root) break;
    current = copyMeetingDetailsParent(current, readable);
    if (!readable) break;
  }
  if (!readable && complete) *complete = false;
  return belongs;
}

bool meetingDetailsFramesShareRow(const AxElement& label, const AxElement& value,
                                  bool& complete) {
  AxRect labelFrame, valueFrame;
  if (!readRect(label, labelFrame) || !readRect(value, valueFrame)) {
    complete = false;
    return false;
  }
  // A value that begins exactly at the label's right edge still counts as beside it.
  if (valueFrame.origin.x < labelFrame.origin.x + labelFrame.size.width) return false;
  const double overlap =
      std::min(labelFrame.origin.y + labelFrame.size.height,
               valueFrame.origin.y + valueFrame.size.height) -
      std::max(labelFrame.origin.y, valueFrame.origin.y);
  // Example: a label from y 100 to 120 and a value from 106 to 126 overlap by 14, and 0.6 of the
  // smaller height 20 is 12, so they share a row. A value starting at 110 overlaps by 10 and does
  // not. Frames apart vertically give a negative overlap and fail as well.
  return overlap >= kRowOverlapRatio * std::min(labelFrame.size.height, valueFrame.size.height);
}

AxElement copyTencentMeetingDetailsPanel(const AxElement& root, bool* complete, bool* partial) {
  bool localComplete = true;
  bool& isComplete = complete ? *complete : localComplete;
  if (partial) *partial = false;
  const std::map<std::string, std::vector<AxElement>> fields =
      copyMeetingDetailsFields(root, isComplete);
  // No label at all after a complete walk is a firm answer: complete stays true, which lets the
  // application search go on to detached windows.
  if (!isComplete || fields.empty()) return {};
  for (const auto& [label, elements] : fields) {
    // With a label shown twice there is no telling which copy belongs to the panel, so this is
    // reported as an incomplete look and not as a missing panel.
    if (elements.size() > 1) {
      isComplete = false;
      return {};
    }
  }
  // The keys are distinct known labels, so comparing the counts is enough to know that none is
  // missing.
  if (fields.size() < std::size(kFieldLabels)) {
    if (partial) *partial = true;
    return {};
  }

  // An ancestor whose role or identifier did not read could be the whole main window or a chat
  // area: the search ends there rather than judging it by what it lacks.
  bool readable = true;
  // The lookup cannot throw, since the size check above proved that each label is present.
  AxElement current =
      copyMeetingDetailsParent(fields.at(std::string(kMeetingCodeFieldLabel)).front(), readable);
  // Climbs from the code label's parent outwards, so the first container that fits is the tightest
  // one around the labels.
  for (int step = 0; step < kMeetingDetailsAncestorSteps && readable && !nativeWorkStopped(); ++step) {
    std::string role, identifier;
    if (!current || current == root || skipMeetingDetailsSubtree(current, readable, &role, &identifier) ||
        !readable)
      break;
    // Each label is traced upwards to the current ancestor. An unreadable element on one of these
    // paths ends the whole search below, because the false it produces is no evidence that the
    // label lies elsewhere.
    const bool holdsAllLabels = std::all_of(fields.begin(), fields.end(), [&](const auto& field) {
      return meetingDetailsNodeBelongsToContainer(field.second.front(), current, root, &readable);
    });
    if (!readable) break;
    if ((isFieldList(role, identifier) || isOneOf(role, kContainerRoles)) && holdsAllLabels &&
        !isOneOf(lastIdentifierComponent(identifier), kMainWindowComponents))
      return current;
    current = copyMeetingDetailsParent(current, readable);
  }
  // All labels were seen but no fitting container was reached, so the look is inconclusive. A
  // climb cut short by an unreadable ancestor or by stopped work ends here too.
  isComplete = false;
  return {};
}

AxElement copyTencentMeetingDetailsPanelFromApplication(const AxElement& application,
                                                        const AxElement& mainWindow,
                                                        bool* complete, bool* partial) {
  bool localComplete = true;
  bool& isComplete = complete ? *complete : localComplete;
  if (partial) *partial = false;

  bool lookPartial = false;
  if (AxElement panel = copyTencentMeetingDetailsPanel(mainWindow, &isComplete, &lookPartial))
    return panel;
  if (!isComplete) return {};
  // Some labels in the main window settle the look as partial; a detached window is not consulted
  // while the panel may still be appearing here.
  if (lookPartial) {
    if (partial) *partial = true;
    return {};
  }

  AxRect mainFrame;
  // The main window's frame is needed to place detached windows, so without it none of them can be
  // judged.
  if (!readRect(mainWindow, mainFrame)) {
    isComplete = false;
    return {};
  }
  // A window that could not be read might be the panel's own window: it leaves the look
  // incomplete instead of being passed over.
  AxValue windowsValue;
  const AxArray* windows = readAxAttribute(application, "AXWindows", windowsValue) == kAXErrorSuccess
                               ? windowsValue.get<AxArray>()
                               : nullptr;
  if (windows == nullptr) {
    isComplete = false;
    return {};
  }
  // Grows the main frame by the slack on each side: with a main window starting at x 100, a
  // detached one may start at 98 but not at 97.
  const AxRect grown{{mainFrame.origin.x - kDetachedFrameSlack, mainFrame.origin.y - kDetachedFrameSlack},
                     {mainFrame.size.width + 2 * kDetachedFrameSlack,
                      mainFrame.size.height + 2 * kDetachedFrameSlack}};
  bool allComplete = true;
  std::vector<AxElement> candidates;
  int partialWindows = 0;
  for (const AxValue& entry : *windows) {
    const AxElement window = elementOf(entry);
    if (!window) {
      allComplete = false;
      continue;
    }
    AxRect frame;
    // The main window is passed over before any read, so it cannot clear allComplete here, and a
    // frame is read only for entries whose role is AXWindow.
    if (window == mainWindow || readRole(window, allComplete) != "AXWindow" ||
        !readRectCompletely(window, frame, allComplete))
      continue;
    // Windows of the wrong size or place are dropped before their tree is walked, so an unreadable
    // element inside one does not spoil the look.
    if (frame.size.width < kDetachedMinWidth || frame.size.width > kDetachedMaxWidth ||
        frame.size.height < kDetachedMinHeight || frame.size.height > kDetachedMaxHeight ||
        !rectContains(grown, frame))
      continue;
    bool windowComplete = true;
    bool windowPartial = false;
    const AxElement panel = copyTencentMeetingDetailsPanel(window, &windowComplete, &windowPartial);
    allComplete = allComplete && windowComplete;
    if (panel) {
      // Stricter than the main window look: a detached window counts only if the container found
      // is the field list itself, not a group or sheet that happens to hold all the labels.
      if (lowercasedIdentifier(panel, allComplete).find(kMeetingDetailsFieldListFragment) !=
          std::string::npos)
        candidates.push_back(panel);
    } else if (windowComplete && windowPartial) {
      ++partialWindows;
    }
  }
  // Two panels, or two partly drawn ones, are ambiguous and make the look incomplete. One full
  // panel beside one partial window is still accepted, and partial then stays false.
  isComplete = allComplete && candidates.size() < 2 && partialWindows < 2;
  if (partial) *partial = isComplete && candidates.empty() && partialWindows == 1;
  return isComplete && candidates.size() == 1 ? candidates.front() : AxElement{};
}

std::optional<std::string> copyMeetingCodeFromDetailsPanel(const AxElement& panel,
                                                           bool* complete) {
  bool localComplete = true;
  bool& isComplete = complete ? *complete : localComplete;
  const std::string codeLabel(kMeetingCodeFieldLabel);
  bool fieldsComplete = true;
  const auto fields = copyMeetingDetailsFields(panel, fieldsComplete);
  const auto codeField = fields.find(codeLabel);
  // A missing code label is a failed read here, not an absence, because a panel is accepted only
  // when it holds that label.
  if (!fieldsComplete || codeField == fields.end() || codeField->second.size() != 1) {
    isComplete = false;
    return std::nullopt;
  }
  const AxElement label = codeField->second.front();

  bool readsComplete = true;
  const AxElement row = copyMeetingDetailsParent(label, readsComplete);
  std::string rowRole, rowIdentifier;
  const bool rowSkipped = !row || skipMeetingDetailsSubtree(row, readsComplete, &rowRole, &rowIdentifier);
  // Two layouts are handled. Either the code label sits in a group of its own, or it is a direct
  // child of the field list; then the "row" is the whole panel and holds every field, so values
  // have to be matched by their frames.
  const bool rowIsFieldList = row && row == panel && isFieldList(rowRole, rowIdentifier);
  if (rowSkipped || !readsComplete || !(rowRole == "AXGroup" || rowIsFieldList) ||
      !meetingDetailsNodeBelongsToContainer(row, panel, panel, &readsComplete)) {
    isComplete = false;
    return std::nullopt;
  }

  std::set<std::string> candidates;
  const bool walked = scanIdentityElements(row, [&](const AxElement& element) {
    std::string role;
    if (skipMeetingDetailsSubtree(element, readsComplete, &role)) return false;
    if (role != "AXStaticText") return true;
    // In the flat layout only direct children of the list on the label's own line may supply the
    // code; the rest are passed over without ending the walk.
    if (rowIsFieldList && !(element == label)) {
      const AxElement parent = copyMeetingDetailsParent(element, readsComplete);
      if (!parent) {
        readsComplete = false;
        return true;
      }
      if (!(parent == row) || !meetingDetailsFramesShareRow(label, element, readsComplete))
        return true;
      // A value that also lines up with another field's label cannot be assigned to the code with
      // certainty, so the whole read is refused.
      for (const auto& [otherLabel, elements] : fields) {
        if (otherLabel == codeLabel) continue;
        for (const AxElement& other : elements)
          if (meetingDetailsFramesShareRow(other, element, readsComplete)) readsComplete = false;
      }
    }
    for (const std::string& text : copyMeetingDetailsTextValues(element, readsComplete)) {
      const std::string trimmed = platform::trimWhitespaceAndNewlines(text);
      const std::string normalized = normalizedMeetingDetailsLabel(trimmed);
      // Another field's label inside the row shows that the row does not belong to the code alone.
      if (normalized != codeLabel && isOneOf(normalized, kFieldLabels)) readsComplete = false;
      // The code label itself comes through here as well and drops out, since its characters are
      // not digits or separators.
      if (!isMeetingCodeText(trimmed)) continue;
      std::string digits = digitsOnly(trimmed);
      // The set holds bare digits, so "123 456 789" in the title and "123-456-789" in the value of
      // one element count as a single candidate.
      if (isExactMeetingCode(digits)) candidates.insert(std::move(digits));
    }
    return true;
  });
  isComplete = walked && readsComplete;
  // A complete read that shows no code or two different codes also gives nothing, while complete
  // stays true.
  if (!isComplete || candidates.size() != 1) return std::nullopt;
  return *candidates.begin();
}
