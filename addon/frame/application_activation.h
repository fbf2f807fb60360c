// Bringing an application to the front, by the accessibility system element, by workspace
// activation requests and by the process manager: the only way work code changes which
// application is in front. Each routine verifies: it reports success only when the application
// was seen frontmost.
#pragma once

#include <optional>

#include "platform/desktop_api.h"

// Asks the application to show its hidden windows (best effort: what follows verifies).
void unhideApplication(ProcessId pid);

// The frontmost application (NSWorkspace) is this process.
bool isFrontmostApplication(ProcessId pid);

bool activateApplication(const std::optional<RunningApplication>& application);

bool focusApplicationViaAccessibility(const AxElement& applicationElement,
                                      const std::optional<RunningApplication>& application);

bool activateApplicationViaProcessManager(const std::optional<RunningApplication>& application);
