#pragma once
// Crash points of test builds: the process ends itself abruptly, without any clean-up, right
// before its k-th disk-changing operation, so tests can prove that every interruption of the
// road leaves a state the next run recovers from. Release builds compile all of it away.
//
// TARNIX_TEST_CRASH_AT   k: how many operations remain until the cut (1 = the next one). Each
//                        counted operation lowers it, in this process and in the environment
//                        that programs started afterwards inherit, so one count runs through a
//                        launcher and the updater it starts.
// TARNIX_TEST_CRASH_RECORD  file that receives "<operation>\t<path>\t<program>\n" for the cut.
#include <string>

#if TARNIX_CRASH_POINTS

inline constexpr unsigned crashPointExitCode = 0xC7A5;

void crashPoint(const wchar_t* operation, const std::wstring& path);

// Operations inside the scope do not count (the log's own appends are not part of the road).
struct CrashPointPause {
    CrashPointPause();
    ~CrashPointPause();
    CrashPointPause(const CrashPointPause&) = delete;
    CrashPointPause& operator=(const CrashPointPause&) = delete;
};

#else

inline void crashPoint(const wchar_t*, const std::wstring&) {}

struct CrashPointPause {};

#endif
