/*
 * Looks up which needle a list of texts matches; the result points into the storage behind
 * `needles`, which must outlive it.
 */
#include "frame/text.h"

const std::string_view* findNeedleContained(const std::vector<std::string>& texts,
                                            TextNeedles needles) {
  // An earlier text that matches the last needle wins over a later text that matches the first.
  for (const std::string& text : texts)
    for (const std::string_view& needle : needles)
      if (platform::textContainsCaseInsensitive(text, needle)) return &needle;
  return nullptr;
}

const std::string_view* findNeedleEqualTrimmed(const std::vector<std::string>& texts,
                                               TextNeedles needles) {
  for (const std::string& text : texts) {
    const std::string trimmed = platform::trimWhitespaceAndNewlines(text);
    for (const std::string_view& needle : needles)
      if (platform::textEqualsCaseInsensitive(trimmed, needle)) return &needle;
  }
  return nullptr;
}
