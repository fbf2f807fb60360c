// Recognising the open-app prompt of each browser and binding a Safari prompt to its page.
#include "meeting/browser/browser_prompt.h"

#include <string>
#include <vector>

#include "frame/access.h"
#include "frame/search.h"
#include "meeting/browser/browser_pages.h"
#include "meeting/common/meeting_link.h"
#include "meeting/common/meeting_walk.h"

namespace {

bool stringAttributeIs(const AxElement& element, std::string_view attribute,
                       std::string_view expected) {
  const std::optional<std::string> text = copyStringAttribute(element, attribute);
  return text && *text == expected;
}

bool titleContainsChromePromptTitle(const AxElement& element) {
  const std::optional<std::string> title = copyStringAttribute(element, "AXTitle");
  if (!title) return false;
  for (const std::string_view needle : kChromePromptTitles)
    if (title->find(needle) != std::string::npos) return true;
  return false;
}

// Chrome's origin line: "https://", a host, " 想打开此应用"; the host must be the meeting web
// host or one of its subdomains.
bool isChromePromptSourceLine(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme)) return false;
  text.remove_prefix(kScheme.size());
  const std::size_t end = text.find(kChromePromptSourceSuffix);
  return end != std::string_view::npos && isMeetingWebHostOrSubdomain(text.substr(0, end));
}

// The prompt speaks for the meeting web site: some text in it names that host, and none names a
// look-alike of it.
bool promptNamesOnlyMeetingHost(const AxElement& prompt) {
  MeetingHostMentions mentions;
  findFirstElement(prompt, [&](const AxElement& element) {
    for (const std::string& text : copyElementTextValues(element)) addMeetingHostMentions(text, mentions);
    return false;
  });
  return mentions.meetingHost && !mentions.otherHost;
}

AxElement promptInWindow(const AxElement& window, std::string_view browserId, bool requireSource,
                         AxElement* windowOutput, bool* readComplete) {
  AxElement prompt = copyTencentMeetingOpenPromptInWindow(window, browserId, requireSource);
  if (prompt) {
    if (windowOutput) *windowOutput = window;
    if (readComplete) *readComplete = true;
  }
  return prompt;
}

bool isSafariPrompt(const AxElement& element) {
  return elementHasRole(element, "AXGroup") && stringAttributeIs(element, "AXSubrole", "AXDialog") &&
         stringAttributeIs(element, "AXIdentifier", kSafariPromptIdentifier) &&
         elementTextContainsAny(element, kSafariPromptTexts);
}

ElementCondition isChromePrompt(bool requireSource) {
  return [requireSource](const AxElement& element) {
    if (!elementHasRole(element, "AXGroup") && !elementHasRole(element, "AXWindow")) return false;
    if (!titleContainsChromePromptTitle(element)) return false;
    return !requireSource || hasChromeTencentMeetingPromptSource(element);
  };
}

// Every prompt of the window, from a search that says whether it saw the whole window.
UniqueElement findPromptsInWindow(const AxElement& window, std::string_view browserId,
                                  bool requireSource) {
  if (browserId == "safari") return findUniqueElement(window, isSafariPrompt);
  if (browserId == "chrome") return findUniqueBrowserDialogElement(window, isChromePrompt(requireSource));
  return {};
}

}  // namespace

AxElement copySafariTencentMeetingOpenPromptInWindow(const AxElement& window) {
  return findFirstElement(window, isSafariPrompt);
}

AxElement copyChromeTencentMeetingOpenPromptInWindow(const AxElement& window, bool requireSource) {
  return findBrowserDialogElement(window, isChromePrompt(requireSource));
}

AxElement copyTencentMeetingOpenPromptInWindow(const AxElement& window, std::string_view browserId,
                                               bool requireSource) {
  if (browserId == "safari") return copySafariTencentMeetingOpenPromptInWindow(window);
  if (browserId == "chrome") return copyChromeTencentMeetingOpenPromptInWindow(window, requireSource);
  return {};
}

AxElement copyTencentMeetingOpenPromptInApplication(const AxElement& browser,
                                                    std::string_view browserId, AxElement* window,
                                                    bool requireSource, bool* readComplete) {
  if (window) *window = {};
  if (readComplete) *readComplete = false;
  ProcessId browserPid = 0;
  if (!browser || readAxElementPid(browser, browserPid) != kAXErrorSuccess) return {};

  const AxElement focusedApplication =
      copyElementAttribute(createAxSystemWideElement(), "AXFocusedApplication");
  ProcessId focusedPid = 0;
  if (focusedApplication && readAxElementPid(focusedApplication, focusedPid) == kAXErrorSuccess &&
      focusedPid == browserPid) {
    const AxElement focusedWindow = copyElementAttribute(focusedApplication, "AXFocusedWindow");
    if (AxElement prompt = promptInWindow(focusedWindow, browserId, requireSource, window, readComplete))
      return prompt;
  }
  if (AxElement prompt = promptInWindow(copyElementAttribute(browser, "AXFocusedWindow"), browserId,
                                        requireSource, window, readComplete))
    return prompt;

  AxValue windows;
  if (readAxAttribute(browser, "AXWindows", windows) != kAXErrorSuccess) return {};
  const AxArray* list = windows.get<AxArray>();
  if (list == nullptr) return {};
  for (const AxValue& entry : *list)
    if (AxElement prompt = promptInWindow(elementOf(entry), browserId, requireSource, window, nullptr)) {
      if (readComplete) *readComplete = true;
      return prompt;
    }
  // "No prompt" only from windows read whole.
  bool complete = true;
  for (const AxValue& entry : *list)
    complete = complete && findPromptsInWindow(elementOf(entry), browserId, requireSource).complete;
  if (readComplete) *readComplete = complete;
  return {};
}

bool hasChromeTencentMeetingPromptSource(const AxElement& prompt) {
  return static_cast<bool>(findBrowserDialogElement(prompt, [&](const AxElement& element) {
    return readElementTexts(element, {"AXValue", "AXTitle"}, true, isChromePromptSourceLine)
        .stopped;
  }));
}

AxElement copySafariTencentMeetingAllowButton(const AxElement& prompt) {
  // The sheet names the site it speaks for; a prompt of another site has no allow button here.
  if (!prompt || !promptNamesOnlyMeetingHost(prompt)) return {};
  return findUniqueElement(prompt, [](const AxElement& element) {
           return elementHasRole(element, "AXButton") &&
                  elementTextEqualsAny(element, kSafariAllowButtonLabels);
         }).element;
}

AxElement copyChromeTencentMeetingOpenButton(const AxElement& prompt) {
  if (!prompt || !hasChromeTencentMeetingPromptSource(prompt)) return {};
  return findUniqueBrowserDialogElement(prompt, [](const AxElement& element) {
           if (!elementHasRole(element, "AXButton")) return false;
           return readElementTexts(element, {"AXTitle", "AXValue", "AXDescription"}, true,
                                   [](const std::string& text) {
                                     return text == kChromeOpenButtonLabel;
                                   })
               .stopped;
         }).element;
}

std::string copyTencentMeetingOpenButtonLabel(std::string_view browserId) {
  return std::string(browserId == "safari" ? kSafariAllowButtonLabels[0] : kChromeOpenButtonLabel);
}

int countTencentMeetingOpenPrompts(const AxElement& browser, std::string_view browserId,
                                   bool requireSource) {
  std::size_t count = 0;
  for (const AxValue& entry : copyApplicationWindows(browser))
    count += findPromptsInWindow(elementOf(entry), browserId, requireSource).matches;
  return static_cast<int>(count);
}

AxElement copyTencentMeetingOpenButton(const AxElement& prompt, std::string_view browserId) {
  if (browserId == "safari") return copySafariTencentMeetingAllowButton(prompt);
  if (browserId == "chrome") return copyChromeTencentMeetingOpenButton(prompt);
  return {};
}

bool safariWindowMatchesTargetAddress(const AxElement& window, std::string_view link) {
  const std::optional<std::string> canonical = normalizedTencentDetailURL(link);
  if (!canonical || !window || !elementHasRole(window, "AXWindow")) return false;

  bool unreadable = false;
  bool toolbarsComplete = true;
  std::vector<std::string> addresses;
  const auto roleOf = [&](const AxElement& element) -> std::optional<std::string> {
    AxValue role;
    if (readAxAttribute(element, "AXRole", role) != kAXErrorSuccess) return std::nullopt;
    const std::string* text = role.get<std::string>();
    return text ? std::optional<std::string>(*text) : std::nullopt;
  };

  const IdentityVisitor inner = [&](const AxElement& element) {
    const std::optional<std::string> role = roleOf(element);
    if (!role) {
      unreadable = true;
      return false;
    }
    if (*role == "AXWebArea") return false;
    if (*role != "AXTextField") return true;
    const std::optional<std::string> identifier = copyStringAttribute(element, "AXIdentifier");
    if (!identifier) {
      unreadable = true;
      return false;
    }
    if (*identifier == kSafariAddressFieldIdentifier) {
      const std::optional<std::string> value = copyStringAttribute(element, "AXValue");
      addresses.push_back(value ? normalizedTencentDetailURL(*value).value_or("") : std::string());
    }
    return true;
  };
  const bool outerComplete = scanIdentityElements(window, [&](const AxElement& element) {
    const std::optional<std::string> role = roleOf(element);
    if (!role) {
      unreadable = true;
      return false;
    }
    if (*role == "AXWebArea") return false;
    if (*role == "AXToolbar") {
      toolbarsComplete = scanIdentityElements(element, inner) && toolbarsComplete;
      return false;
    }
    return true;
  });
  return outerComplete && toolbarsComplete && !unreadable && addresses.size() == 1 &&
         addresses.front() == *canonical;
}

bool safariPromptMatchesMeetingTarget(const AxElement& prompt, const AxElement& window,
                                      std::string_view link, std::string_view code) {
  if (!prompt || !window || !normalizedTencentDetailURL(link)) return false;
  return copySafariTencentMeetingAllowButton(prompt) && safariWindowShowsMeetingTarget(window, link, code);
}

bool safariWindowShowsMeetingTarget(const AxElement& window, std::string_view link,
                                    std::string_view code) {
  // The address alone can show the target while the page shows another meeting.
  return safariWindowMatchesTargetAddress(window, link) &&
         static_cast<bool>(copyTargetMeetingWebArea(window, link, code));
}
