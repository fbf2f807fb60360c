// A set of accessibility elements under the platform's element equality (CFEqual/CFHash), so
// two handles to one element count once.
#pragma once

#include <unordered_set>

#include "platform/accessibility_api.h"

struct ElementHash {
  std::size_t operator()(const AxElement& element) const { return platform::elementHash(element); }
};

struct ElementEqual {
  bool operator()(const AxElement& a, const AxElement& b) const {
    return platform::elementsEqual(a, b);
  }
};

using ElementSet = std::unordered_set<AxElement, ElementHash, ElementEqual>;
