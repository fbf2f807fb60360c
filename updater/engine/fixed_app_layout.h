#pragma once
// Keeps an installation on the fixed application directory "app" with the verified runtime DLL,
// moving a legacy per-version directory there when that is safe.
#include <string>

#include "frame/state.h"

// Pre-update guard. On true appPath (and after a move also sourceAppPath) points into "app";
// on false exactly one failure has been recorded.
bool ensureFixedAppLayout(UpdateState& state);

struct LaunchChoice {
    std::wstring version;
    std::wstring appPath;
};

// Launch-time variant: moves the chosen legacy version directory to "app" when nothing is there
// yet. Never verifies the DLL, never records a failure; the launch goes on either way.
LaunchChoice adoptLegacyDirectoryForLaunch(const std::wstring& version, const std::wstring& appPath);
