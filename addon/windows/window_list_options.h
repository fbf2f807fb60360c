// The options object of listWindows and the application filter it describes.
#pragma once

#include <optional>
#include <string>

#include "windows/window_list_applications.h"

struct WindowListOptions {
  // Filters; an absent or empty one is ignored.
  std::optional<std::string> appId;
  std::optional<std::string> processName;
  std::optional<std::string> executablePath;
  // Off: only window-server windows of layer 0 are considered.
  bool includeToolWindows = false;
};

// Parses the options JSON text. Throws std::invalid_argument with the caller-visible reason
// when the text is absent or not a JSON object, or a filter member is not a string.
WindowListOptions parseWindowListOptions(const std::optional<std::string>& optionsText);

bool matchesWindowListApplication(const WindowListApplication& application,
                                  const WindowListOptions& options);
