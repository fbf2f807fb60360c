#include "frame/search.h"

#include <algorithm>

#include "frame/access.h"
#include "frame/budget.h"

namespace {

// `nodes` is compared before a visit, so a limit of 5000 lets exactly 5000 elements be tested.
// `depth` is inclusive: with 24, an element at depth 24 is tested and its children are not.
struct SearchLimits {
  std::int64_t nodes;
  int depth;
  bool enterWebAreas;
};

// The counter is passed by reference through the recursion, so all branches draw on one budget.
// Null does not tell "no match" from "budget spent" or "stopped"; callers that need the difference
// use collectMatches through findUnique.
AxElement searchFrom(const AxElement& element, const ElementCondition& condition, int depth,
                     std::int64_t& counter, const SearchLimits& limits) {
  if (!element || nativeWorkStopped() || counter >= limits.nodes || depth > limits.depth)
    return {};
  ++counter;
  // Declared outside the block so the list outlives the batch. The batch ends before the recursion
  // starts, so a parent's batch is never open while its children are read.
  AxArray children;
  {
    const AxBatchScope batch(element, kAxElementReadAttributes);
    // Tested before the web area check, so a web area can itself be the match even when its
    // content is not entered.
    if (condition(element)) return element;
    if (!limits.enterWebAreas && elementHasRole(element, "AXWebArea")) return {};
    children = copyChildren(element);
  }
  for (const AxValue& child : children)
    if (AxElement found = searchFrom(elementOf(child), condition, depth + 1, counter, limits))
      return found;
  return {};
}

AxElement search(const AxElement& root, const ElementCondition& condition, int depth,
                 std::int64_t* counter, const SearchLimits& limits) {
  std::int64_t local = 0;
  // Both operands are lvalues of one type, so the reference binds to the caller's counter, not to
  // a copy. A counter that arrives already at the limit gives null without the root being tested.
  return searchFrom(root, condition, depth, counter ? *counter : local, limits);
}

}  // namespace

AxElement findFirstElement(const AxElement& root, const ElementCondition& condition, int depth,
                           std::int64_t* counter) {
  return search(root, condition, depth, counter,
                {kFindFirstElementNodeLimit, kFindFirstElementDepthLimit, true});
}

AxElement findBrowserDialogElement(const AxElement& root, const ElementCondition& condition,
                                   int depth, std::int64_t* counter) {
  return search(root, condition, depth, counter,
                {kBrowserDialogNodeLimit, kBrowserDialogDepthLimit, false});
}

namespace {

void collectMatches(const AxElement& element, const ElementCondition& condition, int depth,
                    std::int64_t& counter, const SearchLimits& limits,
                    std::vector<AxElement>& matches, bool& complete) {
  if (!element) return;
  // Reached only with an element still to visit: a tree of exactly 5000 elements stays complete,
  // one more makes it incomplete.
  if (nativeWorkStopped() || counter >= limits.nodes || depth > limits.depth) {
    complete = false;
    return;
  }
  ++counter;
  AxValue children;
  AXError error = kAXErrorCannotComplete;
  {
    const AxBatchScope batch(element, kAxElementReadAttributes);
    // One element can be reached by several paths, so it is compared with the matches so far. The
    // condition runs first and therefore also runs for repeats, and a repeat's children are walked
    // and counted again.
    if (condition(element) &&
        std::none_of(matches.begin(), matches.end(),
                     [&](const AxElement& known) { return known == element; }))
      matches.push_back(element);
    // `complete` is left alone here: page content counts as outside this search, not as unread.
    if (!limits.enterWebAreas && elementHasRole(element, "AXWebArea")) return;
    error = readAxAttribute(element, "AXChildren", children);
  }
  if (isAbsentAttribute(error)) return;
  // A successful read whose value is not an array also yields a null list and is treated as
  // unread.
  const AxArray* list = error == kAXErrorSuccess ? children.get<AxArray>() : nullptr;
  if (list == nullptr) {
    complete = false;
    return;
  }
  for (const AxValue& child : *list) {
    // An entry that is not an element could hide a match, so it clears `complete`; the call below
    // then returns at its null check.
    if (!elementOf(child)) complete = false;
    collectMatches(elementOf(child), condition, depth + 1, counter, limits, matches, complete);
  }
}

UniqueElement findUnique(const AxElement& root, const ElementCondition& condition,
                         const SearchLimits& limits) {
  UniqueElement found;
  std::vector<AxElement> matches;
  std::int64_t counter = 0;
  collectMatches(root, condition, 0, counter, limits, matches, found.complete);
  found.matches = matches.size();
  // With one match and a bound hit, `matches` is 1 but `element` stays null, since a second match
  // may lie in the part not seen.
  if (found.complete && found.matches == 1) found.element = matches.front();
  return found;
}

}  // namespace

UniqueElement findUniqueElement(const AxElement& root, const ElementCondition& condition) {
  return findUnique(root, condition, {kFindFirstElementNodeLimit, kFindFirstElementDepthLimit, true});
}

UniqueElement findUniqueBrowserDialogElement(const AxElement& root, const ElementCondition& condition) {
  return findUnique(root, condition, {kBrowserDialogNodeLimit, kBrowserDialogDepthLimit, false});
}

UniqueElement findUniqueElementEqualToAnyText(const AxElement& root, TextNeedles needles) {
  std::string label;
  UniqueElement found = findUniqueElement(root, [&](const AxElement& element) {
    std::string matched;
    if (!elementTextEqualsAny(element, needles, &matched)) return false;
    // Keeps the needle of the first matching element in walk order. With several matches it says
    // nothing about the others.
    if (label.empty()) label = matched;
    return true;
  });
  found.label = label;
  return found;
}

std::vector<std::string> copyElementTextValues(const AxElement& element) {
  std::vector<std::string> texts =
      readElementTexts(element, {"AXTitle", "AXValue", "AXDescription", "AXHelp", "AXIdentifier"},
                       true)
          .texts;
  std::erase(texts, std::string());
  return texts;
}

ElementTexts readElementTexts(const AxElement& element,
                              std::initializer_list<std::string_view> attributes,
                              bool numbersAsText,
                              const std::function<bool(const std::string&)>& until) {
  ElementTexts read;
  for (std::string_view attribute : attributes) {
    AxValue value;
    const AXError error = readAxAttribute(element, attribute, value);
    if (isAbsentAttribute(error)) continue;
    if (error != kAXErrorSuccess || value.isNull()) {
      read.complete = false;
      continue;
    }
    if (const std::string* text = value.text()) {
      read.texts.push_back(*text);
    } else if (numbersAsText && value.isNumber()) {
      read.texts.push_back(axNumberText(value));
    } else {
      if (attribute != "AXValue") read.complete = false;
      continue;
    }
    if (until && until(read.texts.back())) {
      read.stopped = true;
      break;
    }
  }
  return read;
}

bool elementTextContainsAny(const AxElement& element, TextNeedles needles, std::string* matched) {
  if (needles.empty()) return false;
  // The texts are a temporary, but the returned pointer refers to the caller's needles and stays
  // valid after it is gone.
  const std::string_view* needle = findNeedleContained(copyElementTextValues(element), needles);
  if (needle == nullptr) return false;
  if (matched) *matched = *needle;
  return true;
}

bool elementTextEqualsAny(const AxElement& element, TextNeedles needles, std::string* matched) {
  if (needles.empty()) return false;
  const std::string_view* needle = findNeedleEqualTrimmed(copyElementTextValues(element), needles);
  if (needle == nullptr) return false;
  if (matched) *matched = *needle;
  return true;
}

namespace {

using TextTest = bool (*)(const AxElement&, TextNeedles, std::string*);

AxElement findFirstElementWithText(const AxElement& root, TextNeedles needles,
                                   std::string* matched, TextTest test) {
  std::string needle;
  AxElement found = findFirstElement(
      root, [&](const AxElement& element) { return test(element, needles, &needle); });
  // Copied only on success, so without a match the caller's string keeps its old content. The walk
  // ends at the first true test, so `needle` belongs to `found`.
  if (found && matched) *matched = needle;
  return found;
}

}  // namespace

AxElement findFirstElementContainingAnyText(const AxElement& root, TextNeedles needles,
                                            std::string* matched) {
  return findFirstElementWithText(root, needles, matched, elementTextContainsAny);
}

AxElement findFirstElementEqualToAnyText(const AxElement& root, TextNeedles needles,
                                         std::string* matched) {
  return findFirstElementWithText(root, needles, matched, elementTextEqualsAny);
}

bool elementTreeContainsAnyText(const AxElement& root, TextNeedles needles) {
  return static_cast<bool>(findFirstElementContainingAnyText(root, needles));
}

AxArray copyApplicationWindows(const AxElement& application) {
  AxValue value;
  if (readAxAttribute(application, "AXWindows", value) != kAXErrorSuccess) return {};
  if (auto* windows = std::get_if<AxArray>(&value.data)) return std::move(*windows);
  return {};
}

AxElement copyWindowContainingAnyText(const AxElement& application, TextNeedles needles) {
  for (const AxValue& entry : copyApplicationWindows(application)) {
    const AxElement window = elementOf(entry);
    if (elementTreeContainsAnyText(window, needles)) return window;
  }
  // This search starts at the application with a fresh budget, so it can also reach matches
  // outside the listed windows.
  const AxElement found = findFirstElementContainingAnyText(application, needles);
  if (!found) return {};
  if (elementHasRole(found, "AXWindow")) return found;
  return copyAncestorWithRole(found, "AXWindow");
}

bool elementDescendsFrom(const AxElement& element, const AxElement& ancestor) {
  AxElement current = element;
  // The element itself is examined first, so 12 rounds cover it and 11 ancestors. A stop or a null
  // parent also ends in false, which therefore does not prove that the element lies elsewhere.
  for (int examined = 0; current && examined < kDescendsFromExaminedLimit && !nativeWorkStopped();
       ++examined) {
    if (current == ancestor) return true;
    current = copyElementAttribute(current, "AXParent");
  }
  return false;
}
