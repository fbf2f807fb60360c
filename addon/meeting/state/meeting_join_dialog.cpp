/*
 * Recognises the join dialog by walking the accessibility tree for one text field and one button
 * with known identifier endings. The readiness test runs the element look-up once for each
 * control, then climbs from both results to their windows and checks that it is the same window
 * with the expected title.
 */
#include "meeting/state/meeting_join_dialog.h"

#include <vector>

#include "frame/access.h"
#include "meeting/common/meeting_walk.h"

AxElement copyUniqueTencentMeetingJoinDialogElement(const AxElement& root,
                                                    std::string_view identifierSuffix,
                                                    std::string_view role, bool* complete) {
  // An element whose role or identifier could not be read may be a second match: the
  // collection is then as unusable as after an incomplete walk.
  std::vector<AxElement> found;
  bool readsComplete = true;
  const auto read = [&](const AxElement& element, std::string_view attribute) -> std::string {
    AxValue value;
    const AXError error = readAxAttribute(element, attribute, value);
    // An attribute the element lacks is an ordinary non-match, read as empty text; only other
    // errors spoil the result.
    if (error != kAXErrorSuccess && !isAbsentAttribute(error))
      readsComplete = false;
    const std::string* text = value.text();
    return text ? *text : std::string();
  };
  const bool walked = scanIdentityElements(
      root,
      [&](const AxElement& element) {
        if (read(element, "AXRole") == role &&
            read(element, "AXIdentifier").ends_with(identifierSuffix))
          found.push_back(element);
        // The visitor does not stop at a match, so a duplicate is collected too and a size of 2
        // gives null.
        return true;
      },
      nullptr, 0, nullptr, kRoleAndIdentifierAttributes);
  if (complete) *complete = walked && readsComplete;
  return walked && readsComplete && found.size() == 1 ? found.front() : AxElement{};
}

bool tencentMeetingJoinDialogReady(const AxElement& application) {
  const AxElement field = copyUniqueTencentMeetingJoinDialogElement(
      application, kJoinDialogMeetingCodeFieldSuffix, "AXTextField");
  const AxElement button = copyUniqueTencentMeetingJoinDialogElement(
      application, kJoinDialogJoinButtonSuffix, "AXButton");
  if (!field || !button) return false;
  const AxElement fieldWindow = copyAncestorWithRole(field, "AXWindow");
  const AxElement buttonWindow = copyAncestorWithRole(button, "AXWindow");
  // Each look-up covers the whole application, so the two controls could sit in different windows.
  if (!fieldWindow || !buttonWindow || !(fieldWindow == buttonWindow)) return false;
  const std::optional<std::string> title = copyStringAttribute(fieldWindow, "AXTitle");
  return title && *title == kJoinDialogTitle;
}
