// Which application is in front, as the system knows it at this moment, from any thread.
// NSWorkspace's frontmostApplication (and NSRunningApplication's "active") change only when the
// host's main run loop turns, which a worker thread cannot count on; the Process Manager is
// asked afresh on every call.
#pragma once

#include <optional>

#include "platform/ax_types.h"

// The front process's pid; nothing when no application is in front. Only when the Process
// Manager gives no answer at all is the workspace's view taken instead.
std::optional<ProcessId> frontmostProcessId();
