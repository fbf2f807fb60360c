#include "frame/file_call_counts.h"

#if !TARNIX_CRASH_POINTS
#error "the file call counts belong to test builds only"
#endif

FileCallCounts fileCallsCounted;

FileCallCounts fileCallCounts() {
    return fileCallsCounted;
}

void resetFileCallCounts() {
    fileCallsCounted = {};
}
