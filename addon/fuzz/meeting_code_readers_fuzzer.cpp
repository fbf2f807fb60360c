// The meeting code as the client's own texts carry it, on the simulated client: the first
// byte picks where the fuzzed text is shown, the rest is the text.
//   0: the value of the "会议号" row of the meeting details panel
//   1: the in-meeting top bar's code text (the fallback reader)
//   2: the join dialog's code field while it shows "会议号无效" (the meeting state's joinFailure)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "frame/result_serialization.h"
#include "fuzz_support.h"
#include "meeting/common/meeting_code.h"
#include "meeting/state/meeting_details_panel.h"
#include "meeting/state/meeting_identity.h"
#include "meeting/state/meeting_state.h"
#include "platform/accessibility_api.h"
#include "platform/text_api.h"

namespace {

std::string detailsWorld;
std::string inMeetingWorld;
std::string invalidCodeWorld;

bool isFieldLabel(std::string_view text) {
  const std::string label = normalizedMeetingDetailsLabel(text);
  const auto labels = meetingDetailsFieldLabels();
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// What the details row must give for a value text: its digits when the trimmed text is a
// code text (at most 40 characters of digits, spaces, hyphens, tabs and no-break spaces)
// holding an exact code; nothing for another field's label or anything else.
std::optional<std::string> expectedPanelCode(const std::string& text) {
  if (isFieldLabel(text)) return std::nullopt;
  const std::string trimmed = platform::trimWhitespaceAndNewlines(text);
  std::size_t characters = 0;
  for (std::size_t at = 0; at < trimmed.size(); ++at, ++characters) {
    const char c = trimmed[at];
    if ((c >= '0' && c <= '9') || c == ' ' || c == '-' || c == '\t') continue;
    if (trimmed.compare(at, 2, "\xC2\xA0") == 0) {
      ++at;
      continue;
    }
    return std::nullopt;
  }
  if (characters == 0 || characters > 40) return std::nullopt;
  const std::string digits = digitsOnly(trimmed);
  if (!isExactMeetingCode(digits)) return std::nullopt;
  return digits;
}

std::string describe(const std::optional<std::string>& code) { return code ? *code : "(none)"; }

void checkDetailsPanel(const std::string& text) {
  fuzz::loadWorldOrDie(detailsWorld);
  fuzz::setElementText("details-code-value", "AXValue", text);
  bool complete = false;
  const std::optional<std::string> code =
      copyMeetingCodeFromDetailsPanel(simulated::element("details-panel"), &complete);
  const std::optional<std::string> expected = expectedPanelCode(text);
  fuzz::check(code == expected, "details row gave " + describe(code) + ", expected " + describe(expected), text);
  fuzz::check(complete || !code, "details row answered from an incomplete read", text);
}

void checkTopBar(const std::string& text) {
  fuzz::loadWorldOrDie(inMeetingWorld);
  fuzz::setElementText("top-bar-code", "AXValue", text);
  const std::optional<std::string> code = copyActualTencentMeetingCode(simulated::element("meeting-app"));
  // A label text makes the window look like a half-drawn details panel: then no guess at all.
  std::optional<std::string> expected;
  const std::set<std::string> codes = meetingCodesInText(text);
  if (!isFieldLabel(text) && codes.size() == 1) expected = *codes.begin();
  fuzz::check(code == expected, "top bar gave " + describe(code) + ", expected " + describe(expected), text);
}

void checkJoinDialog(const std::string& text) {
  fuzz::loadWorldOrDie(invalidCodeWorld);
  fuzz::setElementText("join-code-field", "AXValue", text);
  const nlohmann::ordered_json state = inspectTencentMeeting();
  fuzz::check(serializeNativeResult(state).has_value(), "the meeting state does not serialize", text);
  const std::string digits = digitsOnly(text);
  const auto failure = state.find("joinFailure");
  if (failure != state.end()) {
    fuzz::check(isExactMeetingCode(digits) && (*failure)["meetingCode"] == digits,
                "joinFailure " + failure->dump() + " for the field's digits " + digits, text);
  } else {
    fuzz::check(!isExactMeetingCode(digits) || state.value("inMeeting", false),
                "no joinFailure for the exact code " + digits + " in " + state.dump(), text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  detailsWorld = fuzz::readFixture("meeting/details_panel.json");
  inMeetingWorld = fuzz::readFixture("meeting/in_meeting.json");
  invalidCodeWorld = fuzz::readFixture("meeting/join_dialog_invalid_code.json");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The platform hands over Unicode strings only.
  if (!fuzz::isValidUtf8(text)) return -1;
  switch (data[0] % 3) {
    case 0: checkDetailsPanel(text); break;
    case 1: checkTopBar(text); break;
    default: checkJoinDialog(text); break;
  }
  return 0;
}
