// Element search and text matching. Controls of other applications are found by what they say
// and by their role, never by position in the tree; every search is bounded by a node count and
// a depth and ends as soon as the operation stops, so a pathological tree cannot stall a step.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "frame/text.h"
#include "platform/ax_types.h"

using ElementCondition = std::function<bool(const AxElement&)>;

inline constexpr std::int64_t kFindFirstElementNodeLimit = 5000;
inline constexpr int kFindFirstElementDepthLimit = 24;
inline constexpr std::int64_t kBrowserDialogNodeLimit = 512;
inline constexpr int kBrowserDialogDepthLimit = 14;
inline constexpr int kDescendsFromExaminedLimit = 12;

// Pre-order depth-first search for the first element satisfying the condition (root at depth
// 0). At most 5000 conditions per search (the counter is shared by the whole search; pass one
// to share it further), nothing deeper than 24. No visited set. Null when none is found.
AxElement findFirstElement(const AxElement& root, const ElementCondition& condition,
                           int depth = 0, std::int64_t* counter = nullptr);

// The same with 512 nodes and depth 14, and web areas tested but never entered, so a browser's
// own prompts are found without spending the budget on page content.
AxElement findBrowserDialogElement(const AxElement& root, const ElementCondition& condition,
                                   int depth = 0, std::int64_t* counter = nullptr);

// What a search for the one element a step may act on found. `element` is set only when the
// search was complete and exactly one element matched; `label` is the needle it matched.
struct UniqueElement {
  AxElement element;
  std::size_t matches = 0;  // distinct elements (several handles to one element count once)
  bool complete = true;     // false: a bound was hit, the operation stopped or a list was unread
  std::string label;

  bool ambiguous() const { return matches >= 2; }
};

// Every element within the bounds of findFirstElement is tested; an absent children list is a
// leaf, an unreadable one leaves the search incomplete.
UniqueElement findUniqueElement(const AxElement& root, const ElementCondition& condition);
// Within the bounds of findBrowserDialogElement (web areas tested, never entered).
UniqueElement findUniqueBrowserDialogElement(const AxElement& root, const ElementCondition& condition);
UniqueElement findUniqueElementEqualToAnyText(const AxElement& root, TextNeedles needles);

// "AXTitle", "AXValue", "AXDescription", "AXHelp", "AXIdentifier" in this order: strings as
// they are, numbers as decimal text; other types, failed reads and empty strings are dropped.
std::vector<std::string> copyElementTextValues(const AxElement& element);

// The texts of the attributes, in order, with whether the read was complete: an attribute the
// element lacks is no text; a failed read or a null value leaves the read incomplete; strings
// count as they are, numbers as decimal text when `numbersAsText`; another type in "AXValue" is
// simply not text, in any other attribute it leaves the read incomplete. With `until`, the read
// stops at the first text it holds for, so that text is the last one read.
struct ElementTexts {
  std::vector<std::string> texts;
  bool complete = true;
  bool stopped = false;  // `until` held for texts.back(); later attributes were not read
};
ElementTexts readElementTexts(const AxElement& element,
                              std::initializer_list<std::string_view> attributes,
                              bool numbersAsText,
                              const std::function<bool(const std::string&)>& until = {});

// Some text value contains some needle, case-insensitively; `matched` receives the needle.
bool elementTextContainsAny(const AxElement& element, TextNeedles needles,
                            std::string* matched = nullptr);

// Some text value, trimmed, equals some needle case-insensitively; `matched` receives it.
bool elementTextEqualsAny(const AxElement& element, TextNeedles needles,
                          std::string* matched = nullptr);

AxElement findFirstElementContainingAnyText(const AxElement& root, TextNeedles needles,
                                            std::string* matched = nullptr);
AxElement findFirstElementEqualToAnyText(const AxElement& root, TextNeedles needles,
                                         std::string* matched = nullptr);
bool elementTreeContainsAnyText(const AxElement& root, TextNeedles needles);

// "AXWindows" of an application element; empty on any failure. Entries are as read (callers
// decide what a non-element entry means).
AxArray copyApplicationWindows(const AxElement& application);

// The first window (in window order) whose tree contains a needle, each window searched with
// its own node budget; failing that, the "AXWindow" that holds the first match anywhere in the
// application tree. Null when nothing matches.
AxElement copyWindowContainingAnyText(const AxElement& application, TextNeedles needles);

// The element is the ancestor or one of its 11 nearest ancestors descends from it.
bool elementDescendsFrom(const AxElement& element, const AxElement& ancestor);
