#pragma once
// Test builds only: the file calls of frame/file_calls count themselves by kind, so tests and
// the apply benchmark can say how many calls a road makes per file. A release build counts
// nothing.
#include <cstdint>

#if TARNIX_CRASH_POINTS

struct FileCallCounts {
    std::uint64_t open = 0, close = 0, query = 0, attributes = 0, move = 0, remove = 0, create = 0, link = 0,
                  copy = 0, enumerate = 0;
    std::uint64_t total() const {
        return open + close + query + attributes + move + remove + create + link + copy + enumerate;
    }
};

// The calls of this process so far.
extern FileCallCounts fileCallsCounted;
#define TARNIX_COUNT(kind) ++fileCallsCounted.kind

FileCallCounts fileCallCounts();
void resetFileCallCounts();

#else

#define TARNIX_COUNT(kind) ((void)0)

#endif
