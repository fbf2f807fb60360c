// A set of accessibility elements under the platform's element equality (CFEqual/CFHash), so
// two handles to one element count once.
#pragma once

#include <unordered_set>

#include "frame/access.h"

struct ElementHash {
  std::size_t operator()(const AxElement& element) const { return axElementHash(element); }
};

struct ElementEqual {
  bool operator()(const AxElement& a, const AxElement& b) const { return axElementsEqual(a, b); }
};

using ElementSet = std::unordered_set<AxElement, ElementHash, ElementEqual>;
