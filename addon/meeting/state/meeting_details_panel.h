// The meeting details panel ("会议详情"): a small list of labelled fields, the primary source of
// the meeting code. Every reader here answers only from a complete read with exactly one
// candidate; a half-drawn, duplicated or ambiguous panel gives nothing.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax_types.h"

// The field labels, in the panel's order; the code sits in the row of "会议号".
std::span<const std::string_view> meetingDetailsFieldLabels();
inline constexpr std::string_view kMeetingCodeFieldLabel = "会议号";

// Fragment of the lower-cased identifier of the panel's field list (role "AXList").
inline constexpr std::string_view kMeetingDetailsFieldListFragment =
    "qapplication.meetinginfowidget.mainwidget.meeting_info_list_";

inline constexpr int kMeetingDetailsAncestorSteps = 24;
inline constexpr std::size_t kMeetingCodeTextMaxCharacters = 40;

// The text without any whitespace or newline, then without ":" and "：" at either end.
std::string normalizedMeetingDetailsLabel(std::string_view text);

// "AXTitle", "AXValue", "AXDescription", "AXHelp": strings only. A read that fails for another
// reason than a missing attribute, or gives no or a non-string value (other than for
// "AXValue"), clears `complete`.
std::vector<std::string> copyMeetingDetailsTextValues(const AxElement& element, bool& complete);

// Whether the element's subtree can never be part of the panel (web areas, text areas and
// fields, outlines, tables, lists other than the field list, chat and home page subtrees, and
// anything whose role cannot be read, which also clears `complete`). `role` and `identifier`
// (lower-cased; empty when absent) receive what was read.
bool skipMeetingDetailsSubtree(const AxElement& element, bool& complete,
                               std::string* role = nullptr, std::string* identifier = nullptr);

// Label text (normalized) -> the static texts showing it, from a walk of the root that does not
// enter skipped subtrees. `complete` is false when the walk or a text read was incomplete.
std::map<std::string, std::vector<AxElement>> copyMeetingDetailsFields(const AxElement& root,
                                                                       bool& complete);

// The element's "AXParent": null at the top (no parent attribute or value); a read that failed
// otherwise, or gave something other than an element, also clears `complete`.
AxElement copyMeetingDetailsParent(const AxElement& element, bool& complete);

// The node or one of its 24 nearest ancestors is the container, without passing the root or a
// skipped or unreadable element on the way. An element or parent that could not be read makes
// the answer false and clears `complete`: it proves neither belonging nor its absence.
bool meetingDetailsNodeBelongsToContainer(const AxElement& node, const AxElement& container,
                                          const AxElement& root, bool* complete = nullptr);

// The value starts at or right of the label's right edge and overlaps it vertically by at
// least 0.6 of the smaller height. A frame that does not read as finite and non-empty clears
// `complete`.
bool meetingDetailsFramesShareRow(const AxElement& label, const AxElement& value,
                                  bool& complete);

// The panel under the root: the nearest ancestor of the "会议号" label that is the field list
// or a container holding all five labels, and not the whole main window. `partial` is set when
// only some of the labels show (the panel is still being drawn, or something else shows them).
AxElement copyTencentMeetingDetailsPanel(const AxElement& root, bool* complete,
                                         bool* partial = nullptr);

// The panel in the main window, or else in exactly one detached panel window lying over it.
AxElement copyTencentMeetingDetailsPanelFromApplication(const AxElement& application,
                                                        const AxElement& mainWindow,
                                                        bool* complete, bool* partial = nullptr);

// The single code shown in the "会议号" row of the panel.
std::optional<std::string> copyMeetingCodeFromDetailsPanel(const AxElement& panel,
                                                           bool* complete = nullptr);
