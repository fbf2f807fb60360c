// The module's own threads for native operations. Operations sleep in polls for seconds, so
// they must never sit on the host's async-work pool, which the host's file, DNS, crypto and
// zlib work shares. At most kNativeOperationThreads run at once; further jobs wait their turn
// in the order they came.
#pragma once

#include <cstddef>
#include <functional>

inline constexpr int kNativeOperationThreads = 4;

// The stack each thread gets: what libuv's workers had, so deep traversals and the regex
// engine fit as before (a secondary thread's default on macOS is only 512 KiB).
inline constexpr std::size_t kNativeOperationThreadStackBytes = 8u << 20;

// Queues the job. False when no thread could be started to run it (the job is dropped).
// Threads are started as needed up to the bound, are never joined and never keep the process
// alive; the module is pinned in memory from the first start on, so a host that unloads it
// while a thread is still winding down an operation cannot pull the code from under it.
bool runOnOperationThread(std::function<void()> job);
