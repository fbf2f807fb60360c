// Choosing what to share in Tencent Meeting's share picker: the card of the application's own
// window is found by its title, scrolled into the visible part of the list, and clicked at the
// centre of its title only after its geometry was verified. The steps are in share_target_steps.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/search.h"
#include "frame/verified_input.h"
#include "meeting/common/step_result.h"
#include "platform/ax_types.h"
#include "platform/desktop_api.h"

// The client's identifiers (with their trailing dots).
inline constexpr std::string_view kSharePickerListIdentifier = "ScreenShareSelectMainWindowListWidget.";
inline constexpr std::string_view kSharePickerCardIdentifier = "ScreenShareMainWindowItemWidget.";
inline constexpr std::string_view kSharePickerCardTitleSuffix = "title_container.title_label";

// Any scroll, card click or fallback point needs a picker at least this large.
inline constexpr double kSharePickerMinimumWidth = 600;
inline constexpr double kSharePickerMinimumHeight = 440;

// The step argument as candidate titles: a plain title, or {"titles": [...]} (trimmed, without
// empty ones and repeats; the whole text when none is left).
std::vector<std::string> copyShareTargetTitles(std::string_view argument);

// The title label of the picker card showing the title (trimmed, case-insensitive), or null.
AxElement findSharePickerApplicationTitle(const AxElement& picker, std::string_view title);

// The label of the first title, in list order, that the picker shows.
AxElement findSharePickerApplicationTitleForTitles(const AxElement& picker,
                                                   const std::vector<std::string>& titles);

// The same from a complete search that counts every card: for the first title (in list order)
// that any card shows, `element` is set only when exactly one card shows it; `label` is that
// title.
UniqueElement findUniqueSharePickerApplicationTitle(const AxElement& picker,
                                                    const std::vector<std::string>& titles);

// One scroll-wheel event over the list, posted to the HID tap: 700 points towards the start, or
// one step of max(height - 220, 120) points (incremental) in either direction; checked at its
// point like any other input to the picker.
InputResult scrollSharePickerApplicationList(const VerifiedControl& picker, bool towardsEnd,
                                             bool incremental);

// The element's centre lies in the list viewport (x + 8, y + 80, width - 16, height - 136);
// `below` tells whether it lies below it. False, with `below` untouched, when a frame is
// unreadable.
bool isElementInsidePickerViewport(const AxElement& picker, const AxElement& element,
                                   bool* below = nullptr);

// "AXSelected" of the nearest non-text element of the target's card that reports it.
std::optional<bool> copyShareTargetStateForTitles(const AxElement& picker,
                                                  const std::vector<std::string>& titles);
std::optional<bool> copyShareTargetState(const AxElement& titleLabel);

// A click (HID tap) at the centre of a card title of plausible size that lies inside the
// picker, checked at that point.
InputResult clickSharePickerApplicationTitle(const AxElement& picker, const VerifiedControl& title);

// (x + width - dx, y + height - dy) of a picker at least 600 x 440.
bool copySharePickerRelativePointFromRight(const AxElement& picker, double dx, double dy,
                                           AxPoint* point);

// The picker as the picker steps verified it: the client's window, by its own title.
VerifiedControl sharePickerControl(const AxElement& picker, ProcessId pid);
