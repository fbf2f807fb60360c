// Matching an element's texts against the labels and identifiers callers look for. The
// comparisons themselves are the platform's (platform/text_api.h), so macOS compares exactly
// as its own string class does.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_api.h"

using TextNeedles = std::span<const std::string_view>;

// The first needle that some text contains, case-insensitively, trying each text in order and
// each needle in order for it; null when none does. Empty needles never match.
const std::string_view* findNeedleContained(const std::vector<std::string>& texts,
                                            TextNeedles needles);

// The first needle equal, case-insensitively, to some text with its surrounding whitespace and
// newlines trimmed (texts outer, needles inner); null when none is. Needles are not trimmed.
const std::string_view* findNeedleEqualTrimmed(const std::vector<std::string>& texts,
                                               TextNeedles needles);
