/*
 * Finds the meeting details panel in the accessibility tree and reads the meeting code from it. A
 * filtered walk collects the static texts that carry a field label; the panel is the nearest
 * accepted container above the code label that holds all five. The main window is searched first,
 * then detached windows of fitting size and place. Reading the code walks the panel again and
 * keeps to the row of the code label. Completeness flags travel beside the results, so that
 * callers can tell an absent panel from one that could not be read.
 */
#include "meeting/meeting_details_panel.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "frame/access.h"
#include "frame/budget.h"
#include "frame/search.h"
#include "meeting/meeting_code.h"
#include "meeting/meeting_walk.h"
#include "platform/text_api.h"

namespace {

constexpr std::string_view kFieldLabels[] = {"主题", "会议号", "发起人", "我的名称", "参会时长"};
// AXList is not listed because skipMeetingDetailsSubtree judges lists by their identifier and
// enters only the field list.
constexpr std::string_view kSkippedRoles[] = {"AXWebArea", "AXTextArea", "AXTextField",
                                              "AXOutline", "AXTable"};
// Compared with lower-cased identifiers, so a fragment containing a capital letter would never
// match.
constexpr std::string_view kSkippedIdentifierFragments[] = {"chat", "wemeet://page/home"};
constexpr std::string_view kContainerRoles[] = {"AXGroup", "AXSheet", "AXPopover", "AXWindow"};
// Last identifier components of containers that are the whole main window.
constexpr std::string_view kMainWindowComponents[] = {"mainwidget", "meetingmaincontainer",
                                                      "inmeetinglayoutcontainer"};

// Detached panel windows: their size range and how far they may reach past the main window.
constexpr double kDetachedMinWidth = 300, kDetachedMaxWidth = 600;
constexpr double kDetachedMinHeight = 200, kDetachedMaxHeight = 700;
// Applied on each side: a main window at x 100 with width 1000 admits panels between x 98 and x
// 1102.
constexpr double kDetachedFrameSlack = 2;
constexpr double kRowOverlapRatio = 0.6;

template <std::size_t N>
bool isOneOf(std::string_view value, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// Both errors say that the element simply has no such attribute or value, so they do not count as
// failed reads.
bool isAbsentAttribute(AXError error) {
  return error == kAXErrorAttributeUnsupported || error == kAXErrorNoValue;
}

bool isFieldList(std::string_view role, std::string_view identifier) {
  return role == "AXList" && identifier.find(kMeetingDetailsFieldListFragment) != std::string::npos;
}

// "a.b.mainwidget" gives "mainwidget"; an identifier without a dot comes back whole. The result
// points into the argument's text, which must outlive it.
std::string_view lastIdentifierComponent(std::string_view identifier) {
  const std::size_t dot = identifier.rfind('.');
  return dot == std::string_view::npos ? identifier : identifier.substr(dot + 1);
}

// Besides failed reads, this rejects NaN, infinite, zero and negative extents, which would spoil
// the overlap and containment sums. On false, rect may hold the rejected values.
bool readRect(const AxElement& element, AxRect& rect) {
  if (!copyElementFrame(element, rect.origin, rect.size)) return false;
  return std::isfinite(rect.origin.x) && std::isfinite(rect.origin.y) &&
         std::isfinite(rect.size.width) && std::isfinite(rect.size.height) &&
         rect.size.width > 0 && rect.size.height > 0;
}

bool rectContains(const AxRect& outer, const AxRect& inner) {
  return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y &&
         inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width &&
         inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}

std::optional<std::string> lowercasedIdentifier(const AxElement& element) {
  std::optional<std::string> identifier = copyStringAttribute(element, "AXIdentifier");
  if (!identifier) return std::nullopt;
  return platform::lowercaseText(*identifier);
}

// A code text of the panel: at most 40 characters, all digits, spaces, hyphens, tabs or
// no-break spaces.
bool isMeetingCodeText(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at, ++characters) {
    const char c = text[at];
    if ((c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '\t') continue;
    // A no-break space is the two UTF-8 bytes C2 A0. Both are consumed here but count as one
    // character; C2 followed by anything else is rejected.
    if (c == '\xC2' && at + 1 < text.size() && text[at + 1] == '\xA0') {
      ++at;
      continue;
    }
    return false;
  }
  // A text made only of separators passes too, so the caller still has to check the digits.
  return characters > 0 && characters <= kMeetingCodeTextMaxCharacters;
}

}  // namespace

std::span<const std::string_view> meetingDetailsFieldLabels() { return kFieldLabels; }

std::string normalizedMeetingDetailsLabel(std::string_view text) {
  std::string label = platform::removeWhitespaceAndNewlines(text);
  // Repeats until a pass removes nothing, because the two kinds of colon can alternate: "会议号:："
  // loses the full-width colon in the first pass and the ASCII one only in the second.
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

// Only ever lowers complete, so one flag can span many calls; the caller must start it at true.
// Texts read before or after a failure are still returned.
std::vector<std::string> copyMeetingDetailsTextValues(const AxElement& element, bool& complete) {
  std::vector<std::string> texts;
  for (std::string_view attribute : {"AXTitle", "AXValue", "AXDescription", "AXHelp"}) {
    AxValue value;
    const AXError error = readAxAttribute(element, attribute, value);
    if (isAbsentAttribute(error)) continue;
    if (error != kAXErrorSuccess || value.isNull()) {
      complete = false;
    } else if (const auto* text = value.get<std::string>()) {
      texts.push_back(*text);
    } else if (attribute != "AXValue") {
      // Not reached for AXValue, which may hold a number or another type; the other three
      // attributes are expected to be strings.
      complete = false;
    }
  }
  return texts;
}

// True means that the element and everything below it are to be left out. An unreadable role also
// gives true, lowers complete and leaves the out parameters untouched. An unreadable identifier
// lowers complete too, but the decision then goes on with an empty one.
bool skipMeetingDetailsSubtree(const AxElement& element, bool& complete, std::string* roleOut,
                               std::string* identifierOut) {
  AxValue roleValue;
  const std::string* role = readAxAttribute(element, "AXRole", roleValue) == kAXErrorSuccess
                                ? roleValue.get<std::string>()
                                : nullptr;
  if (role == nullptr) {
    complete = false;
    return true;
  }
  std::string identifier;
  AxValue identifierValue;
  const AXError error = readAxAttribute(element, "AXIdentifier", identifierValue);
  if (error == kAXErrorSuccess) {
    if (const auto* text = identifierValue.get<std::string>())
      identifier = platform::lowercaseText(*text);
  } else if (!isAbsentAttribute(error)) {
    complete = false;
  }
  if (roleOut) *roleOut = *role;
  if (identifierOut) *identifierOut = identifier;

  // Lists are settled before the fragment test, so a field list is entered even if its identifier
  // also contains "chat".
  if (*role == "AXList") return !isFieldList(*role, identifier);
  if (isOneOf(*role, kSkippedRoles)) return true;
  for (std::string_view fragment : kSkippedIdentifierFragments)
    if (identifier.find(fragment) != std::string::npos) return true;
  return false;
}

// Keys come only from kFieldLabels, and a label that was not found has no key, so the map's size
// tells how many fields are present. Unlike the helpers it calls, this overwrites complete instead
// of just lowering it.
std::map<std::string, std::vector<AxElement>> copyMeetingDetailsFields(const AxElement& root,
                                                                       bool& complete) {
  std::map<std::string, std::vector<AxElement>> fields;
  bool readsComplete = true;
  const bool walked = scanIdentityElements(root, [&](const AxElement& element) {
    std::string role;
    if (skipMeetingDetailsSubtree(element, readsComplete, &role)) return false;
    if (role != "AXStaticText") return true;
    // A set, because one element may repeat its label in several attributes. Adding it twice would
    // look like a duplicated field and void the panel.
    std::set<std::string> labels;
    for (const std::string& text : copyMeetingDetailsTextValues(element, readsComplete)) {
      std::string label = normalizedMeetingDetailsLabel(text);
      if (isOneOf(label, kFieldLabels)) labels.insert(std::move(label));
    }
    for (const std::string& label : labels) fields[label].push_back(element);
    return true;
  });
  complete = walked && readsComplete;
  return fields;
}

// Climbs from node through AXParent and applies the walk's filter to each element on the way, the
// container included. A missing parent, the step limit or stopped work gives false.
bool meetingDetailsNodeBelongsToContainer(const AxElement& node, const AxElement& container,
                                          const AxElement& root) {
  AxElement current = node;
  for (int step = 0; step < kMeetingDetailsAncestorSteps && !nativeWorkStopped(); ++step) {
    bool readable = true;
    if (!current || skipMeetingDetailsSubtree(current, readable)) return false;
    // Tested before root, so a container that is also the root is accepted;
    // copyMeetingCodeFromDetailsPanel passes the panel as both.
    if (current == container) return true;
    if (current == root) return false;
    current = copyElementAttribute(current, "AXParent");
  }
  return false;
}

// The value must start at or beyond the label's right edge and overlap it vertically by 60% of the
// smaller height. With heights of 20, tops at 100 and 106 overlap by 14 and reach the needed 12;
// tops at 100 and 110 overlap by 10 and fail. An unreadable frame gives false and lowers complete.
bool meetingDetailsFramesShareRow(const AxElement& label, const AxElement& value,
                                  bool& complete) {
  AxRect labelFrame, valueFrame;
  if (!readRect(label, labelFrame) || !readRect(value, valueFrame)) {
    complete = false;
    return false;
  }
  if (valueFrame.origin.x < labelFrame.origin.x + labelFrame.size.width) return false;
  const double overlap =
      std::min(labelFrame.origin.y + labelFrame.size.height,
               valueFrame.origin.y + valueFrame.size.height) -
      std::max(labelFrame.origin.y, valueFrame.origin.y);
  return overlap >= kRowOverlapRatio * std::min(labelFrame.size.height, valueFrame.size.height);
}

// An empty result has three meanings: no label at all (complete true, partial false), only some of
// the labels (partial true), or a failed read, a repeated label or no fitting container (complete
// false). Both pointers may be null.
AxElement copyTencentMeetingDetailsPanel(const AxElement& root, bool* complete, bool* partial) {
  bool localComplete = true;
  bool& isComplete = complete ? *complete : localComplete;
  if (partial) *partial = false;
  const std::map<std::string, std::vector<AxElement>> fields =
      copyMeetingDetailsFields(root, isComplete);
  if (!isComplete || fields.empty()) return {};
  for (const auto& [label, elements] : fields) {
    if (elements.size() > 1) {
      isComplete = false;
      return {};
    }
  }
  if (fields.size() < std::size(kFieldLabels)) {
    if (partial) *partial = true;
    return {};
  }

  AxElement current = copyElementAttribute(fields.at(std::string(kMeetingCodeFieldLabel)).front(),
                                           "AXParent");
  for (int step = 0; step < kMeetingDetailsAncestorSteps && !nativeWorkStopped(); ++step) {
    std::string role, identifier;
    bool readable = true;
    // The root itself is never taken as the panel, so reaching it means that nothing below it
    // fitted.
    if (!current || current == root || skipMeetingDetailsSubtree(current, readable, &role, &identifier)) {
      isComplete = false;
      return {};
    }
    const bool holdsAllLabels = std::all_of(fields.begin(), fields.end(), [&](const auto& field) {
      return meetingDetailsNodeBelongsToContainer(field.second.front(), current, root);
    });
    if ((isFieldList(role, identifier) || isOneOf(role, kContainerRoles)) && holdsAllLabels &&
        !isOneOf(lastIdentifierComponent(identifier), kMainWindowComponents))
      return current;
    current = copyElementAttribute(current, "AXParent");
  }
  // The step limit or the budget ran out. The labels do exist, so the panel must not be reported
  // as absent.
  isComplete = false;
  return {};
}

// Detached windows are searched only if the main window was read completely and shows no label at
// all; a partial panel there ends the search.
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
  if (lookPartial) {
    if (partial) *partial = true;
    return {};
  }

  AxRect mainFrame;
  if (!readRect(mainWindow, mainFrame)) {
    isComplete = false;
    return {};
  }
  const AxRect grown{{mainFrame.origin.x - kDetachedFrameSlack, mainFrame.origin.y - kDetachedFrameSlack},
                     {mainFrame.size.width + 2 * kDetachedFrameSlack,
                      mainFrame.size.height + 2 * kDetachedFrameSlack}};
  bool allComplete = true;
  std::vector<AxElement> candidates;
  int partialWindows = 0;
  for (const AxValue& entry : copyApplicationWindows(application)) {
    const AxElement window = elementOf(entry);
    AxRect frame;
    if (!window || window == mainWindow || !elementHasRole(window, "AXWindow") ||
        !readRect(window, frame))
      continue;
    if (frame.size.width < kDetachedMinWidth || frame.size.width > kDetachedMaxWidth ||
        frame.size.height < kDetachedMinHeight || frame.size.height > kDetachedMaxHeight ||
        !rectContains(grown, frame))
      continue;
    // Each window gets its own flags, because the panel search overwrites them and a shared flag
    // would forget an earlier window's failure.
    bool windowComplete = true;
    bool windowPartial = false;
    const AxElement panel = copyTencentMeetingDetailsPanel(window, &windowComplete, &windowPartial);
    allComplete = allComplete && windowComplete;
    if (panel) {
      const std::optional<std::string> identifier = lowercasedIdentifier(panel);
      // In a detached window the labels alone are not enough: the container must also carry the
      // field list's identifier, or it is dropped.
      if (identifier && identifier->find(kMeetingDetailsFieldListFragment) != std::string::npos)
        candidates.push_back(panel);
    } else if (windowComplete && windowPartial) {
      ++partialWindows;
    }
  }
  // Two full or two partial panels are ambiguous and make the answer incomplete. One full panel
  // beside one partial panel is returned, with partial false.
  isComplete = allComplete && candidates.size() < 2 && partialWindows < 2;
  if (partial) *partial = isComplete && candidates.empty() && partialWindows == 1;
  return isComplete && candidates.size() == 1 ? candidates.front() : AxElement{};
}

// Nothing with complete true means that the row was read but did not yield exactly one distinct
// code. With complete false, the label, its row or a text could not be read or assigned clearly.
std::optional<std::string> copyMeetingCodeFromDetailsPanel(const AxElement& panel,
                                                           bool* complete) {
  bool localComplete = true;
  bool& isComplete = complete ? *complete : localComplete;
  const std::string codeLabel(kMeetingCodeFieldLabel);
  bool fieldsComplete = true;
  const auto fields = copyMeetingDetailsFields(panel, fieldsComplete);
  const auto codeField = fields.find(codeLabel);
  if (!fieldsComplete || codeField == fields.end() || codeField->second.size() != 1) {
    isComplete = false;
    return std::nullopt;
  }
  const AxElement label = codeField->second.front();

  const AxElement row = copyElementAttribute(label, "AXParent");
  bool readsComplete = true;
  std::string rowRole, rowIdentifier;
  const bool rowSkipped = !row || skipMeetingDetailsSubtree(row, readsComplete, &rowRole, &rowIdentifier);
  // Two layouts are handled: a group of its own around the code field, or labels and values lying
  // directly in the field list, where the row is the whole panel.
  const bool rowIsFieldList = row && row == panel && isFieldList(rowRole, rowIdentifier);
  if (rowSkipped || !(rowRole == "AXGroup" || rowIsFieldList) ||
      !meetingDetailsNodeBelongsToContainer(row, panel, panel)) {
    isComplete = false;
    return std::nullopt;
  }

  // A set of plain digits, so "123 456 789" and "123-456-789" both become 123456789 and count
  // once.
  std::set<std::string> candidates;
  const bool walked = scanIdentityElements(row, [&](const AxElement& element) {
    std::string role;
    if (skipMeetingDetailsSubtree(element, readsComplete, &role)) return false;
    if (role != "AXStaticText") return true;
    if (rowIsFieldList && !(element == label)) {
      const AxElement parent = copyElementAttribute(element, "AXParent");
      if (!parent) {
        readsComplete = false;
        return true;
      }
      // The flat list holds the values of all fields, so position decides: only direct children on
      // the code label's row are considered.
      if (!(parent == row) || !meetingDetailsFramesShareRow(label, element, readsComplete))
        return true;
      for (const auto& [otherLabel, elements] : fields) {
        if (otherLabel == codeLabel) continue;
        // A value that also sits to the right of another label on that row could belong to either,
        // so the read is given up as incomplete.
        for (const AxElement& other : elements)
          if (meetingDetailsFramesShareRow(other, element, readsComplete)) readsComplete = false;
      }
    }
    for (const std::string& text : copyMeetingDetailsTextValues(element, readsComplete)) {
      const std::string trimmed = platform::trimWhitespaceAndNewlines(text);
      const std::string normalized = normalizedMeetingDetailsLabel(trimmed);
      // Another field's label inside the code's row means that digits found there cannot be tied
      // to the code.
      if (normalized != codeLabel && isOneOf(normalized, kFieldLabels)) readsComplete = false;
      if (!isMeetingCodeText(trimmed)) continue;
      std::string digits = digitsOnly(trimmed);
      if (isExactMeetingCode(digits)) candidates.insert(std::move(digits));
    }
    return true;
  });
  isComplete = walked && readsComplete;
  if (!isComplete || candidates.size() != 1) return std::nullopt;
  return *candidates.begin();
}
