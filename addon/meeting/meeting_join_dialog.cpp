/*
 * Locates the parts of the join dialog and decides whether it is ready for input. The lookup
 * accepts a role and identifier suffix only if exactly one element matches in a completed walk.
 * The readiness check needs the code field and the join button, both in one window with the exact
 * dialog title.
 */
#include "meeting/meeting_join_dialog.h"

#include <vector>

#include "frame/access.h"
#include "meeting/meeting_walk.h"

AxElement copyUniqueTencentMeetingJoinDialogElement(const AxElement& root,
                                                    std::string_view identifierSuffix,
                                                    std::string_view role, bool* complete) {
  std::vector<AxElement> found;
  const bool walked = scanIdentityElements(root, [&](const AxElement& element) {
    if (elementHasRole(element, role)) {
      const std::optional<std::string> identifier = copyStringAttribute(element, "AXIdentifier");
      if (identifier && identifier->ends_with(identifierSuffix)) found.push_back(element);
    }
    return true;
  });
  if (complete) *complete = walked;
  // Zero matches, several matches and an unfinished walk all give an empty element; complete
  // separates only the last case.
  return walked && found.size() == 1 ? found.front() : AxElement{};
}

bool tencentMeetingJoinDialogReady(const AxElement& application) {
  const AxElement field = copyUniqueTencentMeetingJoinDialogElement(
      application, kJoinDialogMeetingCodeFieldSuffix, "AXTextField");
  const AxElement button = copyUniqueTencentMeetingJoinDialogElement(
      application, kJoinDialogJoinButtonSuffix, "AXButton");
  if (!field || !button) return false;
  const AxElement fieldWindow = copyAncestorWithRole(field, "AXWindow");
  const AxElement buttonWindow = copyAncestorWithRole(button, "AXWindow");
  // Stops a field and a button from two different windows from passing as one dialog.
  if (!fieldWindow || !buttonWindow || !(fieldWindow == buttonWindow)) return false;
  const std::optional<std::string> title = copyStringAttribute(fieldWindow, "AXTitle");
  return title && *title == kJoinDialogTitle;
}
