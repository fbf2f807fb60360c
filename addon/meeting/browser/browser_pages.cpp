#include "meeting/browser/browser_pages.h"

#include <set>

#include "frame/access.h"
#include "frame/application_activation.h"
#include "frame/budget.h"
#include "frame/front_process.h"
#include "frame/search.h"
#include "meeting/common/meeting_code.h"
#include "meeting/common/meeting_link.h"
#include "meeting/common/meeting_walk.h"
#include "platform/text_api.h"

namespace {

// Characters of a page text that may show the meeting code: ASCII digits, space, hyphen-minus,
// tab and the no-break space.
bool consistsOfCodeCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '\t') continue;
    if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// Only decimal digits (the platform's set), whitespace, newlines and hyphen-minus.
bool showsOnlyDigitsAndSeparators(std::string_view trimmed) {
  std::string rest = platform::removeWhitespaceAndNewlines(trimmed);
  std::erase(rest, '-');
  return platform::decimalDigitCharacters(rest) == rest;
}

void addBrowser(std::vector<RunningApplication>& browsers, const RunningApplication& application) {
  for (const RunningApplication& listed : browsers)
    if (listed.pid == application.pid) return;
  browsers.push_back(application);
}

}  // namespace

std::optional<BrowserInfo> tencentMeetingBrowserInfo(const RunningApplication& application) {
  if (!application.bundleIdentifier) return std::nullopt;
  if (*application.bundleIdentifier == kSafariBundleId) return kSafariBrowser;
  if (*application.bundleIdentifier == kChromeBundleId) return kChromeBrowser;
  return std::nullopt;
}

std::vector<RunningApplication> copyRunningTencentMeetingBrowsers() {
  std::vector<RunningApplication> browsers;
  // The browser the user is looking at first, then Chrome before Safari.
  if (const std::optional<ProcessId> frontmostPid = frontmostProcessId())
    if (const std::optional<RunningApplication> frontmost = platform::runningApplicationWithPid(*frontmostPid);
        frontmost && tencentMeetingBrowserInfo(*frontmost))
      browsers.push_back(*frontmost);
  for (const std::string_view bundleId : {kChromeBundleId, kSafariBundleId})
    for (const RunningApplication& application :
         platform::runningApplicationsWithBundleIdentifier(bundleId))
      addBrowser(browsers, application);
  return browsers;
}

bool isTencentMeetingDetailWebArea(const AxElement& element) {
  if (!elementHasRole(element, "AXWebArea")) return false;
  const std::optional<std::string> url = copyURLStringAttribute(element, "AXURL");
  return url && isTencentMeetingDetailAddress(*url);
}

bool webAreaMatchesMeetingTarget(const AxElement& webArea, std::string_view link,
                                 std::string_view code, bool* complete) {
  if (complete) *complete = true;
  if (!elementHasRole(webArea, "AXWebArea")) return false;
  const std::optional<std::string> url = copyURLStringAttribute(webArea, "AXURL");
  const std::optional<std::string> canonical =
      url ? normalizedTencentDetailURL(*url) : std::nullopt;
  if (!canonical || *canonical != link) return false;

  std::set<std::string> codes;
  const bool walked = scanIdentityElements(webArea, [&](const AxElement& element) {
    if (!elementHasRole(element, "AXStaticText")) return true;
    for (const std::string& text : copyElementTextValues(element)) {
      const std::string trimmed = platform::trimWhitespaceAndNewlines(text);
      if (!consistsOfCodeCharacters(trimmed)) continue;
      const std::set<std::string> found = meetingCodesInText(trimmed);
      codes.insert(found.begin(), found.end());
    }
    return true;
  });
  if (complete) *complete = walked;
  // A page that shows two different codes never matches.
  return walked && codes.size() == 1 && *codes.begin() == code;
}

AxElement copyTargetMeetingWebArea(const AxElement& window, std::string_view link,
                                   std::string_view code, bool* complete, int* matchCount) {
  std::vector<AxElement> matches;
  bool pagesComplete = true;
  const bool walked = scanIdentityElements(
      window,
      [&](const AxElement& element) {
        if (!elementHasRole(element, "AXWebArea")) return true;
        bool pageComplete = true;
        if (webAreaMatchesMeetingTarget(element, link, code, &pageComplete))
          matches.push_back(element);
        pagesComplete = pagesComplete && pageComplete;
        return false;
      },
      nullptr, 0, nullptr, kRoleAttributes);
  const bool allComplete = walked && pagesComplete;
  if (complete) *complete = allComplete;
  if (matchCount) *matchCount = static_cast<int>(matches.size());
  return allComplete && matches.size() == 1 ? matches.front() : AxElement{};
}

AxElement copyTencentMeetingWebJoinButton(const AxElement& webArea) {
  if (!isTencentMeetingDetailWebArea(webArea)) return {};
  // Two join buttons on one page leave nothing to press.
  return findUniqueElement(webArea, [](const AxElement& element) {
           return elementHasRole(element, "AXButton") &&
                  elementTextEqualsAny(element, kPageJoinButtonLabels);
         }).element;
}

AxElement copyTencentMeetingWebJoinButtonInWindow(const AxElement& window, bool* pageFound) {
  const AxElement page = findFirstElement(window, isTencentMeetingDetailWebArea);
  if (!page) return {};
  if (pageFound) *pageFound = true;
  return copyTencentMeetingWebJoinButton(page);
}

std::optional<std::string> copyTencentMeetingNumberFromWebArea(const AxElement& webArea) {
  if (!isTencentMeetingDetailWebArea(webArea)) return std::nullopt;
  std::string digits;
  const AxElement text = findFirstElement(webArea, [&](const AxElement& element) {
    if (!elementHasRole(element, "AXStaticText")) return false;
    for (const std::string& value : copyElementTextValues(element)) {
      const std::string trimmed = platform::trimWhitespaceAndNewlines(value);
      if (trimmed.empty() || !showsOnlyDigitsAndSeparators(trimmed)) continue;
      std::string found = digitsOnly(trimmed);
      const std::size_t count = characterCount(found);
      if (count < kMeetingCodeMinimumDigits || count > kMeetingCodeMaximumDigits) continue;
      digits = std::move(found);
      return true;
    }
    return false;
  });
  if (!text) return std::nullopt;
  return digits;
}

AxElement copyReadyChromeTencentMeetingWebJoinButton(const std::optional<RunningApplication>& chrome,
                                                     const AxElement& window,
                                                     nlohmann::ordered_json& diagnostics) {
  if (!chrome || !window) return {};
  diagnostics["phase"] = "waiting-for-foreground";
  std::optional<NativeClock::time_point> stableSince;
  AxElement result;

  waitForNativeCondition(kChromeReadyWaitMs, kChromeReadyPollMs, [&] {
    const bool frontmost = isFrontmostApplication(chrome->pid);
    diagnostics["frontmost"] = frontmost;
    if (!frontmost) {
      stableSince.reset();
      diagnostics["phase"] = "waiting-for-foreground";
      return false;
    }

    const AxElement focused =
        copyElementAttribute(createAxApplicationElement(chrome->pid), "AXFocusedWindow");
    const bool sameWindow = focused && focused == window;
    bool pageFound = false;
    AxElement button;
    bool frameReadable = false;
    std::optional<bool> enabled;
    if (sameWindow) {
      button = copyTencentMeetingWebJoinButtonInWindow(focused, &pageFound);
      if (button) {
        enabled = copyBooleanAttribute(button, "AXEnabled");
        AxPoint origin;
        AxSize size;
        frameReadable = copyElementFrame(button, origin, size) && size.width > 0 && size.height > 0;
      }
    }
    diagnostics["sameWindow"] = sameWindow;
    diagnostics["pageFound"] = pageFound;
    diagnostics["buttonFound"] = static_cast<bool>(button);
    diagnostics["buttonEnabled"] = enabled.value_or(false);
    diagnostics["buttonFrameReadable"] = frameReadable;

    const bool ready = sameWindow && pageFound && enabled.value_or(false) && frameReadable;
    if (!ready) {
      stableSince.reset();
      diagnostics["phase"] = "waiting-for-refreshed-button";
      return false;
    }
    const NativeClock::time_point now = NativeClock::now();
    if (!stableSince) {
      stableSince = now;
      diagnostics["phase"] = "waiting-for-input-stability";
      return false;
    }
    if (now - *stableSince < std::chrono::milliseconds(kChromeReadyStabilityMs)) return false;
    result = button;
    diagnostics["phase"] = "ready";
    return true;
  });
  return result;
}
